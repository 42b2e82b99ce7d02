// A munition in flight.
#pragma once

#include <cstdint>

#include "arena/world/geometry.h"
#include "arena/world/robot_state.h"

using MunitionId = int32_t;

// Record of one shot: its velocity is direction times speed, so direction must keep length 1.
struct Munition {
  MunitionId id = 0;
  RobotId shooter = 0;
  Vec2 position;
  Vec2 direction;  // unit vector
  double speed = 0.0;
  double rangeLeft = 0.0;
  double damage = 0.0;
};
