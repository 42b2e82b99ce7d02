// The SensedRobot and SensedMunition script classes: what the robot's sensor
// reports, one record per object in a reserved slot.
#pragma once

#include <jsapi.h>

#include "link/sensed_records.h"

// Register the classes on the global object. Each returns the prototype, or null.
[[nodiscard]] JSObject* initSensedRobotClass(JSContext* cx, JS::HandleObject global);
[[nodiscard]] JSObject* initSensedMunitionClass(JSContext* cx, JS::HandleObject global);

// A new object of the record's class holding a copy of `record`; null with an
// exception pending when the engine cannot make it.
[[nodiscard]] JSObject* newSensedObject(JSContext* cx, const SensedRobot_t& record);
[[nodiscard]] JSObject* newSensedObject(JSContext* cx, const SensedMunition_t& record);

// Rewrites the record of an object made by newSensedObject.
void rewriteSensedObject(JSContext* cx, JS::HandleObject obj, const SensedRobot_t& record);
void rewriteSensedObject(JSContext* cx, JS::HandleObject obj, const SensedMunition_t& record);
