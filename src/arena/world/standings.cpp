// Ranking the robots of a match.
#include "arena/world/standings.h"

#include <algorithm>

std::vector<Standing> rankStandings(const std::vector<Robot>& robots, int64_t nowTick,
                                    int tickRate) {
  std::vector<Standing> table;
  for (const Robot& r : robots) {
    if (!r.entered) continue;
    Standing s;
    s.id = r.id;
    s.name = r.name;
    s.owner = r.owner;
    s.kills = r.kills;
    s.alive = r.phase == RobotPhase::InSimulation;
    s.health = s.alive ? r.health : 0.0;
    const int64_t last = s.alive ? nowTick : r.endTick;
    s.timeSurvived = static_cast<double>(last - r.enterTick) / tickRate;
    table.push_back(std::move(s));
  }
  std::sort(table.begin(), table.end(), [](const Standing& a, const Standing& b) {
    if (a.alive != b.alive) return a.alive;
    if (!a.alive && a.timeSurvived != b.timeSurvived) return a.timeSurvived > b.timeSurvived;
    if (a.kills != b.kills) return a.kills > b.kills;
    if (a.health != b.health) return a.health > b.health;
    return a.id < b.id;
  });
  for (size_t i = 0; i < table.size(); ++i) table[i].place = static_cast<int>(i) + 1;
  return table;
}
