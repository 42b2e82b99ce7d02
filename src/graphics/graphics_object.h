// The `graphics` script object: draws and removes debugging shapes on the
// server's display through the graphics link.
#pragma once

#include <jsapi.h>

// Defines `graphics` on the global object. Prints what failed and returns
// null when it cannot; start-up goes on without it.
[[nodiscard]] JSObject* defineGraphicsObject(JSContext* cx, JS::HandleObject global);
