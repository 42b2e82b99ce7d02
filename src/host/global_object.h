// The global object: standard classes, the global functions and the
// replaced Date.now.
#pragma once

#include <jsapi.h>

// Creates the global object, enters its realm and starts the clock. Prints one
// message and returns null on failure.
[[nodiscard]] JSObject* createGlobalObject(JSContext* cx);
