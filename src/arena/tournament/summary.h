// What the ranking table shows beside the ratings: per robot, matches
// played, wins and draws, mean place, kills, mean survival, how often it
// never entered and how its client ended each time; and the head-to-head
// win matrix.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "arena/tournament/match_record.h"

struct RobotSummary {
  int matches = 0;  // matches with a result that it was scheduled in
  int wins = 0;     // placed first alone
  int draws = 0;    // shared first place
  double meanPlace = 0.0;
  int kills = 0;
  double meanSurvival = 0.0;  // seconds, over the matches it entered
  int crashes = 0;
  int thinkingLimitStops = 0;
  int absences = 0;  // matches its robot never entered
  // How its client ended, per kind, in the order of outcomeKinds(); every
  // kind is listed, most with 0.
  std::vector<std::pair<std::string, int>> outcomes;
  int outcome(const std::string& kind) const;
};

// The kinds of a client's end that the tables count: the match's own names
// (resultName), all but "running"; a results file naming another kind adds
// it after these.
std::vector<std::string> outcomeKinds();

struct WinMatrix {
  // wins[i][j]: matches in which i placed ahead of j; draws[i][j]: level.
  std::vector<std::vector<int>> wins;
  std::vector<std::vector<int>> draws;
  // (wins + draws / 2) / meetings, or negative when i and j never met.
  double share(int i, int j) const;
};

// Failed matches (nobody entered) count for the clients' ends only.
std::vector<RobotSummary> summarise(int robotCount, const std::vector<MatchRecord>& records);
WinMatrix winMatrix(int robotCount, const std::vector<MatchRecord>& records);
