// The match table: who placed where, with kills, health left and time
// survived.
#pragma once

#include <string>
#include <vector>

#include "arena/world/robot_state.h"

struct Standing {
  int place = 0;
  RobotId id = 0;
  int32_t slot = 0;  // the match runner's slot of its client; 0: none
  std::string name;
  std::string owner;
  int32_t kills = 0;
  double health = 0.0;
  double timeSurvived = 0.0;  // seconds
  bool alive = false;
  // The ranking key that placed this robot above the next one ("-" for the
  // last, "draw" when they share the place), so a table shows why the order
  // is what it is.
  std::string aheadBy = "-";
};

// Ranks the robots that entered the match by the ranking rule
// (ranking_rule.h), robots that draw sharing a place, and notes for each the
// key that placed it above the next. `nowTick` is the tick at which survivors' time is measured.
std::vector<Standing> rankStandings(const std::vector<Robot>& robots, int64_t nowTick,
                                    int tickRate);
