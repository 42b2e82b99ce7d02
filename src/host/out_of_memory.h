// Running out of memory is a script error, not a crash: the engine turns a
// failed allocation into an "out of memory" exception, and this watch notes
// where the script was when it happened and ends the run (quitRequested), so
// a robot over its memory limit stops with one clear line and status 0
// instead of failing again at every timer step.
#pragma once

#include <jsapi.h>

// Installs the engine's out-of-memory callback on `cx`.
void watchOutOfMemory(JSContext* cx);

// When `exception` is the engine's out-of-memory value and the watch saw it
// happen, prints "FILE:LINE: out of memory" for the script line that was
// running and returns true.
bool reportOutOfMemory(JSContext* cx, JS::HandleValue exception);
