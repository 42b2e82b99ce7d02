// The keys of the ranking rule, first to last.
#include "arena/world/ranking_rule.h"

#include "arena/world/standings.h"

namespace {

template <typename T>
int moreFirst(T a, T b) {
  return a > b ? -1 : (a < b ? 1 : 0);
}

int byAlive(const Standing& a, const Standing& b) {
  return moreFirst(a.alive, b.alive);
}
// Only robots that were both destroyed compare by how long they lasted: every
// survivor lasted the whole match.
int bySurvived(const Standing& a, const Standing& b) {
  if (a.alive || b.alive) return 0;
  return moreFirst(a.timeSurvived, b.timeSurvived);
}
int byKills(const Standing& a, const Standing& b) {
  return moreFirst(a.kills, b.kills);
}
int byHealth(const Standing& a, const Standing& b) {
  return moreFirst(a.health, b.health);
}
int byId(const Standing& a, const Standing& b) {
  return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
}

// The keys that place a robot. Robots equal on all of them share a place: a
// draw, listed in id order only so that the table reads the same every time.
const RankingKey kKeys[] = {
    {"alive", "robots still on the field at the end place above destroyed ones", byAlive},
    {"survived", "of two destroyed robots, the one that survived longer places higher", bySurvived},
    {"kills", "then more kills", byKills},
    {"health", "then more health left (0 for a destroyed robot)", byHealth},
};

}  // namespace

bool ranksAbove(const Standing& a, const Standing& b) {
  for (const RankingKey& key : kKeys) {
    if (int order = key.compare(a, b)) return order < 0;
  }
  return byId(a, b) < 0;
}

bool sharePlace(const Standing& a, const Standing& b) {
  for (const RankingKey& key : kKeys) {
    if (key.compare(a, b) != 0) return false;
  }
  return true;
}

const char* decidingKey(const Standing& a, const Standing& b) {
  for (const RankingKey& key : kKeys) {
    if (key.compare(a, b) != 0) return key.name;
  }
  return kDrawKey;
}

std::string rankingRuleText() {
  std::string text;
  int number = 1;
  for (const RankingKey& key : kKeys) {
    text += "  " + std::to_string(number++) + ". " + key.name + ": " + key.rule + "\n";
  }
  text += std::string("  equal on all of these: a draw; they share the place (\"") + kDrawKey +
          "\"), listed by id\n";
  return text;
}
