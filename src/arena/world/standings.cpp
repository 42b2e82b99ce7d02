// Ranking the robots of a match.
#include "arena/world/standings.h"

#include <algorithm>

#include "arena/world/ranking_rule.h"

std::vector<Standing> rankStandings(const std::vector<Robot>& robots, int64_t nowTick,
                                    int tickRate) {
  std::vector<Standing> table;
  for (const Robot& r : robots) {
    if (!r.entered) continue;
    Standing s;
    s.id = r.id;
    s.slot = r.slot;
    s.name = r.name;
    s.owner = r.owner;
    s.kills = r.kills;
    s.alive = r.phase == RobotPhase::InSimulation;
    s.health = s.alive ? r.health : 0.0;
    const int64_t last = s.alive ? nowTick : r.endTick;
    s.timeSurvived = static_cast<double>(last - r.enterTick) / tickRate;
    table.push_back(std::move(s));
  }
  std::sort(table.begin(), table.end(), ranksAbove);
  for (size_t i = 0; i + 1 < table.size(); ++i) {
    table[i].aheadBy = decidingKey(table[i], table[i + 1]);
  }
  // Standard competition ranking: a draw shares a place, and the next robot
  // places as if the draw had not been (1, 1, 3).
  for (size_t i = 0; i < table.size(); ++i) {
    table[i].place =
        i > 0 && sharePlace(table[i - 1], table[i]) ? table[i - 1].place : static_cast<int>(i) + 1;
  }
  return table;
}
