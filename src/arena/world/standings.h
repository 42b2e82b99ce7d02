// The match table: who placed where, with kills, health left and time
// survived.
#pragma once

#include <string>
#include <vector>

#include "arena/world/robot_state.h"

struct Standing {
  int place = 0;
  RobotId id = 0;
  std::string name;
  std::string owner;
  int32_t kills = 0;
  double health = 0.0;
  double timeSurvived = 0.0;  // seconds
  bool alive = false;
};

// Ranks the robots that entered the match: robots still on the field first
// (more kills, then more health), then destroyed ones by time survived (longer
// first), then kills; the robot id breaks every tie. `nowTick` is the tick at
// which survivors' time is measured.
std::vector<Standing> rankStandings(const std::vector<Robot>& robots, int64_t nowTick,
                                    int tickRate);
