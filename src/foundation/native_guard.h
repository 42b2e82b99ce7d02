// The boundary between natives and the engine: no C++ exception may unwind
// through engine frames. Every native table entry goes through guardNative.
// Also the one name for a native's silent stop, and the argument-count
// checks that lead to it.
#pragma once

#include <jsapi.h>

#include <string>

#include "foundation/diagnostics.h"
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

// Whether a native that takes exactly `count` arguments was given them. When
// not, it returns silentStop(); in the diagnostics mode a line has said so.
[[nodiscard]] inline bool argumentCountIs(JSContext* cx, const JS::CallArgs& args, unsigned count) {
  if (args.length() == count) return true;
  reportStoppedCall(cx, args, std::to_string(count) + (count == 1 ? " argument" : " arguments"));
  return false;
}

// The same for a native that takes at least `count` arguments.
[[nodiscard]] inline bool argumentCountAtLeast(JSContext* cx, const JS::CallArgs& args,
                                               unsigned count) {
  if (args.length() >= count) return true;
  reportStoppedCall(cx, args, "at least " + std::to_string(count) + " arguments");
  return false;
}
