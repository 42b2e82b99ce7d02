// The `graphics` script object: draws and removes debugging shapes on the
// server's display through the graphics link.
#pragma once

#include <jsapi.h>

// False until a graphics.connect returns normally; never cleared. While false
// every drawing function returns 0 without looking at its arguments.
extern bool graphicsConnected;

// Defines `graphics` on the global object. Prints what failed and returns
// null when it cannot; start-up goes on without it.
JSObject* defineGraphicsObject(JSContext* cx, JS::HandleObject global);
