// The two ways a native meets a failure of its link, each in one place: the
// link-failure rule (flags set, failure discarded, neutral result) and the
// script exception (an Error whose message is the failure's text).
#pragma once

#include <jsapi.h>

#include "foundation/run_flags.h"
#include "foundation/script_failure.h"

// Runs `exchange`; any failure at all sets robotDead and quitRequested and is
// discarded, so the script goes on and the event loop ends at its next check.
// Returns whether the exchange completed.
template <class Exchange>
bool underLinkFailureRule(RunFlags& flags, Exchange&& exchange) noexcept {
  try {
    exchange();
    return true;
  } catch (...) {
    flags.robotDead = 1;
    flags.quitRequested = true;
    return false;
  }
}

// Runs `exchange`; a failure becomes a pending script Error carrying the
// failure's text, and false is returned. The flags stay as they are.
template <class Exchange>
[[nodiscard]] bool failureAsScriptError(JSContext* cx, Exchange&& exchange) {
  try {
    exchange();
    return true;
  } catch (...) {
    reportCaughtFailure(cx, "Unknown failure");
  }
  return false;
}
