// The two flags of a run. Both start false and are only ever set:
// quitRequested ends the event loop, robotDead records that the robot link failed.
#pragma once

#include <cstdint>

struct RunFlags {
  bool quitRequested = false;
  int32_t robotDead = 0;
};
