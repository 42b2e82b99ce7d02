// The `robot` object on the global object: the script's handle on the
// player's robot, with its functions and state properties.
#pragma once

#include <jsapi.h>

// Defines `robot` (read-only, permanent) on the global object with its
// functions and properties. Prints one message and returns null on failure.
[[nodiscard]] JSObject* defineRobotObject(JSContext* cx, JS::HandleObject global);
