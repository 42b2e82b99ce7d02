// The sensed-object properties of `robot` (sensedRobots, sensedMunitions,
// killer), over the run context's two caches that give every id one object
// for the run.
#pragma once

#include <jsapi.h>

bool getSensedRobots(JSContext* cx, unsigned argc, JS::Value* vp);
bool getSensedMunitions(JSContext* cx, unsigned argc, JS::Value* vp);
bool getKiller(JSContext* cx, unsigned argc, JS::Value* vp);
