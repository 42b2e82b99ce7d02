// The ranking rule of a match, in one place: the ordered keys that decide
// which of two robots places higher. The standings sort by it, the tables
// name the key that put each robot above the next, and the help text is
// written from it.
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

// True when `a` places above `b`.
bool ranksAbove(const Standing& a, const Standing& b);

// The name of the first key that tells `a` and `b` apart.
const char* decidingKey(const Standing& a, const Standing& b);

// The rule as numbered lines, for --help and the guide.
std::string rankingRuleText();
