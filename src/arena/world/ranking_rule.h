// The ranking rule of a match, in one place: the ordered keys that decide
// which of two robots places higher, and when two share a place (a draw).
// The standings sort by it, the tables name the key that put each robot
// above the next, and the help text is written from it.
#pragma once

#include <string>

struct Standing;

struct RankingKey {
  const char* name;  // short name shown in the standings ("kills")
  const char* rule;  // the key in words, for the help text
  // Negative when `a` places above `b` by this key, positive when below,
  // zero when this key does not tell them apart.
  int (*compare)(const Standing& a, const Standing& b);
};

// True when `a` is listed above `b`: by the keys, then, between robots that
// share a place, by id (the robot created first).
bool ranksAbove(const Standing& a, const Standing& b);

// True when no key tells `a` and `b` apart: a draw, one place for both.
bool sharePlace(const Standing& a, const Standing& b);

// What the standings show for a draw where they name the deciding key.
constexpr const char* kDrawKey = "draw";

// The name of the first key that tells `a` and `b` apart; kDrawKey when none
// does.
const char* decidingKey(const Standing& a, const Standing& b);

// The rule as numbered lines, for --help and the guide.
std::string rankingRuleText();
