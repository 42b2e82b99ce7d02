// The two ways a robot native meets a failure of the robot link, each in one
// place: the link-failure rule (flags set, failure discarded, neutral result)
// and the script exception (an Error whose message is the failure's text).
#pragma once

#include <jsapi.h>

#include <exception>
#include <new>

#include "foundation/process_flags.h"

// Runs `exchange`; any failure at all sets robotDead and quitRequested and is
// discarded, so the script goes on and the event loop ends at its next check.
// Returns whether the exchange completed.
template <class Exchange>
bool underLinkFailureRule(Exchange&& exchange) noexcept {
  try {
    exchange();
    return true;
  } catch (...) {
    robotDead = 1;
    quitRequested = true;
    return false;
  }
}

// Sets a pending Error whose message is exactly `text`.
void reportFailureText(JSContext* cx, const char* text);

// Runs `exchange`; a failure becomes a pending script Error carrying the
// failure's text, and false is returned. The flags stay as they are.
template <class Exchange>
[[nodiscard]] bool failureAsScriptError(JSContext* cx, Exchange&& exchange) {
  try {
    exchange();
    return true;
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
  } catch (const std::exception& e) {
    reportFailureText(cx, e.what());
  } catch (...) {
    reportFailureText(cx, "Unknown failure");
  }
  return false;
}
