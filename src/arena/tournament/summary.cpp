// Per-robot figures and the win matrix.
#include "arena/tournament/summary.h"

#include <algorithm>

#include "arena/match/client_outcome.h"

// Folds match records into one row per robot and into head-to-head counts. Both passes take each
// match's places from placesOf, then add up by robot index, skipping indices outside the robot
// count. Failed matches still feed the counts of client ends but no placing figures. Means are
// divided only after all records are read.
std::vector<std::string> outcomeKinds() {
  std::vector<std::string> kinds;
  for (ClientResult result : kClientResults) {
    if (result != ClientResult::Running) kinds.push_back(resultName(result));
  }
  return kinds;
}

int RobotSummary::outcome(const std::string& kind) const {
  for (const auto& [name, count] : outcomes) {
    if (name == kind) return count;
  }
  return 0;
}

namespace {

// An unlisted kind is appended with count 1, so kinds seeded by summarise keep their order and new
// ones follow. An empty kind counts as no end at all.
void countOutcome(RobotSummary& row, const std::string& kind) {
  if (kind.empty()) return;
  for (auto& [name, count] : row.outcomes) {
    if (name == kind) {
      count += 1;
      return;
    }
  }
  row.outcomes.emplace_back(kind, 1);
}

}  // namespace

std::vector<RobotSummary> summarise(int robotCount, const std::vector<MatchRecord>& records) {
  std::vector<RobotSummary> rows(robotCount);
  for (RobotSummary& row : rows) {
    for (const std::string& kind : outcomeKinds()) row.outcomes.emplace_back(kind, 0);
  }
  std::vector<double> placeSum(robotCount, 0.0);
  std::vector<double> survivalSum(robotCount, 0.0);
  std::vector<int> entered(robotCount, 0);
  for (const MatchRecord& record : records) {
    MatchPlaces places = placesOf(record);
    // Two or more slots at place 1 make that match a draw for each of them, not a win.
    const auto firsts = std::count_if(record.slots.begin(), record.slots.end(),
                                      [](const SlotResult& s) { return s.placed && s.place == 1; });
    for (size_t s = 0; s < record.slots.size(); ++s) {
      const SlotResult& slot = record.slots[s];
      if (slot.robot < 0 || slot.robot >= robotCount) continue;
      RobotSummary& row = rows[slot.robot];
      row.crashes += slot.crashed ? 1 : 0;
      row.thinkingLimitStops += slot.overThinkingLimit ? 1 : 0;
      countOutcome(row, slot.result);
      // Crashes, thinking-limit stops and client ends are already counted above. Everything below
      // needs a result.
      if (record.failed) continue;
      row.matches += 1;
      // An absent robot still adds its place here, so absences weigh on the mean place but not on
      // kills or survival.
      placeSum[slot.robot] += places.places[s];
      if (!slot.placed) {
        row.absences += 1;
        continue;
      }
      if (slot.place == 1) (firsts > 1 ? row.draws : row.wins) += 1;
      row.kills += slot.kills;
      survivalSum[slot.robot] += slot.survived;
      entered[slot.robot] += 1;
    }
  }
  for (int i = 0; i < robotCount; ++i) {
    if (rows[i].matches > 0) rows[i].meanPlace = placeSum[i] / rows[i].matches;
    // Divided by matches entered, not matches played. A robot with none keeps the default 0.
    if (entered[i] > 0) rows[i].meanSurvival = survivalSum[i] / entered[i];
  }
  return rows;
}

WinMatrix winMatrix(int robotCount, const std::vector<MatchRecord>& records) {
  WinMatrix matrix;
  matrix.wins.assign(robotCount, std::vector<int>(robotCount, 0));
  matrix.draws.assign(robotCount, std::vector<int>(robotCount, 0));
  for (const MatchRecord& record : records) {
    if (record.failed) continue;
    MatchPlaces places = placesOf(record);
    for (size_t a = 0; a < places.robots.size(); ++a) {
      for (size_t b = 0; b < places.robots.size(); ++b) {
        int i = places.robots[a];
        int j = places.robots[b];
        // Also skips two slots held by the same robot, which would otherwise score against itself.
        if (a == b || i == j || i < 0 || j < 0 || i >= robotCount || j >= robotCount) continue;
        if (places.places[a] < places.places[b]) matrix.wins[i][j] += 1;
        // The loops visit each pair of slots in both orders, so draws[i][j] and draws[j][i] grow
        // together.
        if (places.places[a] == places.places[b]) matrix.draws[i][j] += 1;
      }
    }
  }
  return matrix;
}

// Draws are symmetric, so one cell is enough; adding both would count each draw twice. With 3
// wins, 1 loss and 2 draws the share is (3 + 1) / 6, about 0.67.
double WinMatrix::share(int i, int j) const {
  int meetings = wins[i][j] + wins[j][i] + draws[i][j];
  if (meetings == 0) return -1.0;
  return (wins[i][j] + 0.5 * draws[i][j]) / meetings;
}
