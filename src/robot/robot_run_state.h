// What the robot object keeps for one run: the last throttle and orientation
// it sent, and the script objects of the robots and munitions it has
// reported. The run holds it (RunContext_t::robotState); natives reach it
// through robotRunState.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "host/run_context.h"

// One script object per sensed id; an entry without an object means the same
// as no entry. Each object is rooted while it is in the cache.
using SensedCache = std::unordered_map<int32_t, std::unique_ptr<JS::PersistentRooted<JSObject*>>>;

struct RobotRunState {
  // The last throttle and orientation sent; small changes are not sent again.
  // Before the first orientation is sent the client counts 9999 as the last,
  // so an orientation within the tolerance of it is not sent.
  double lastThrottle = 0.0;
  double lastOrientation = 9999.0;
  SensedCache sensedRobots;
  SensedCache sensedMunitions;
};

// The run's robot state, made on first use.
inline RobotRunState& robotRunState(RunContext_t& run) {
  if (run.robotState.get() == nullptr) {
    run.robotState.set(new RobotRunState, [](RobotRunState* state) { delete state; });
  }
  return *run.robotState.get();
}
