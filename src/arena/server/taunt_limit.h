// How many taunts of each robot the server logs itself: those of robots that
// no match client answers for (robots started by hand), whose taunts no
// output limit of a client counts. At most so many in each second per robot;
// the rest are counted, and one notice a second says how many went, so a
// robot taunting in a loop neither floods the log nor hides that it did.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "arena/world/robot_state.h"

class TauntLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TauntLimit(int perSecond) : perSecond_(perSecond) {}

  // Whether the robot's taunt at `now` is logged.
  bool admit(RobotId robot, Clock::time_point now);
  // The robots whose second with dropped taunts has ended by `now`, with how
  // many were dropped in it; each count is handed out once.
  std::vector<std::pair<RobotId, uint64_t>> takeNotices(Clock::time_point now);

  int perSecond() const { return perSecond_; }

 private:
  struct Window {
    Clock::time_point start;
    int logged = 0;
    uint64_t dropped = 0;
  };

  int perSecond_;
  std::map<RobotId, Window> windows_;
};
