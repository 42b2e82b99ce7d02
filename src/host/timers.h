// One-shot and repeating timers in the manner of a web page, and the one step
// of the event loop that runs the due ones.
#pragma once

#include <jsapi.h>

#include <optional>

bool setTimeoutNative(JSContext* cx, unsigned argc, JS::Value* vp);
bool setIntervalNative(JSContext* cx, unsigned argc, JS::Value* vp);
// Serves both clearTimeout and clearInterval: either cancels a timer of either kind.
bool clearTimerNative(JSContext* cx, unsigned argc, JS::Value* vp);

// Calls every due timer once, in the order the timers were set, then drops the
// entries of finished and cleared timers.
void runDueTimers(JSContext* cx);

// The earliest due time of a pending timer; none when no timer is pending.
std::optional<double> earliestDueTime();

// Releases every pending timer and its roots; must run before the context goes.
void releaseAllTimers();
