// The `robot` object's state properties: money, field size, kills, health,
// energy, position, orientation, sensor, throttle, turret, weapon charge, the
// sensed objects and whether the robot is dead.
#pragma once

#include <jsapi.h>

extern const JSPropertySpec robotProperties[];
