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

const RankingKey kKeys[] = {
    {"alive", "robots still on the field at the end place above destroyed ones", byAlive},
    {"survived", "of two destroyed robots, the one that survived longer places higher", bySurvived},
    {"kills", "then more kills", byKills},
    {"health", "then more health left (0 for a destroyed robot)", byHealth},
    {"id", "then the robot created first (the lower id)", byId},
};

}  // namespace

bool ranksAbove(const Standing& a, const Standing& b) {
  for (const RankingKey& key : kKeys) {
    if (int order = key.compare(a, b)) return order < 0;
  }
  return false;
}

const char* decidingKey(const Standing& a, const Standing& b) {
  for (const RankingKey& key : kKeys) {
    if (key.compare(a, b) != 0) return key.name;
  }
  return "-";
}

std::string rankingRuleText() {
  std::string text;
  int number = 1;
  for (const RankingKey& key : kKeys) {
    text += "  " + std::to_string(number++) + ". " + key.name + ": " + key.rule + "\n";
  }
  return text;
}
