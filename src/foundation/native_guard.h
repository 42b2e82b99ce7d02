// The boundary between natives and the engine: no C++ exception may unwind
// through engine frames. Every native table entry goes through guardNative.
// Also the one name for a native's silent stop.
#pragma once

#include <jsapi.h>

#include "foundation/script_failure.h"

// Runs Native; a C++ exception that escapes it becomes a script Error with the
// exception's text (an allocation failure becomes the engine's out-of-memory).
template <JSNative Native>
bool guardNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  try {
    return Native(cx, argc, vp);
  } catch (...) {
    reportCaughtFailure(cx, "internal error");
  }
  return false;
}

// What a native returns to stop the script with nothing pending: the engine
// unwinds every frame and the run reports no error. A call with the wrong
// number of arguments ends this way.
[[nodiscard]] constexpr bool silentStop() {
  return false;
}
