// What the ranking table shows beside the ratings: per robot, matches
// played, wins, mean place, kills, mean survival, crashes and thinking-limit
// stops; and the head-to-head win matrix.
#pragma once

#include <vector>

#include "arena/tournament/match_record.h"

struct RobotSummary {
  int matches = 0;  // matches with a result that it was scheduled in
  int wins = 0;     // placed first (alone or shared)
  double meanPlace = 0.0;
  int kills = 0;
  double meanSurvival = 0.0;  // seconds, over the matches it entered
  int crashes = 0;
  int thinkingLimitStops = 0;
  int absences = 0;  // matches its robot never entered
};

struct WinMatrix {
  // wins[i][j]: matches in which i placed ahead of j; draws[i][j]: level.
  std::vector<std::vector<int>> wins;
  std::vector<std::vector<int>> draws;
  // (wins + draws / 2) / meetings, or negative when i and j never met.
  double share(int i, int j) const;
};

// Failed matches (nobody entered) count for crashes and absences only.
std::vector<RobotSummary> summarise(int robotCount, const std::vector<MatchRecord>& records);
WinMatrix winMatrix(int robotCount, const std::vector<MatchRecord>& records);
