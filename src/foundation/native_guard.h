// The boundary between natives and the engine: no C++ exception may unwind
// through engine frames. Every native table entry goes through guardNative.
#pragma once

#include <jsapi.h>

#include <exception>
#include <new>

// Runs Native; a C++ exception that escapes it becomes a script Error with the
// exception's text (an allocation failure becomes the engine's out-of-memory).
template <JSNative Native>
bool guardNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  try {
    return Native(cx, argc, vp);
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
  } catch (const std::exception& e) {
    JS_ReportErrorUTF8(cx, "%s", e.what());
  } catch (...) {
    JS_ReportErrorASCII(cx, "internal error");
  }
  return false;
}
