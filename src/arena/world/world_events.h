// Things that happen in the world and that the server logs or a viewer shows.
#pragma once

#include <string>

#include "arena/world/geometry.h"
#include "arena/world/munition.h"
#include "arena/world/robot_state.h"

enum class WorldEventKind {
  MatchStarted,
  RobotEntered,
  Taunt,           // text: the taunt
  RobotHit,        // robot: hit, other: shooter, munition, position
  RobotDestroyed,  // robot: victim, other: killer (0: none), text: cause
  MatchEnded,
};

struct WorldEvent {
  WorldEventKind kind = WorldEventKind::MatchStarted;
  double time = 0.0;  // simulated seconds since the world began
  RobotId robot = 0;
  RobotId other = 0;
  MunitionId munition = 0;
  Vec2 position;
  std::string text;
};
