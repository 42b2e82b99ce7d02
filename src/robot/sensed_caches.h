// The sensed-object properties of `robot` (sensedRobots, sensedMunitions,
// killer) and the two caches that give every id one object for the run.
#pragma once

#include <jsapi.h>

bool getSensedRobots(JSContext* cx, unsigned argc, JS::Value* vp);
bool getSensedMunitions(JSContext* cx, unsigned argc, JS::Value* vp);
bool getKiller(JSContext* cx, unsigned argc, JS::Value* vp);

// Drops the caches and their roots; must run before the context is destroyed.
void releaseSensedCaches();
