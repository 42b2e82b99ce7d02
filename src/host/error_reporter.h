// The one place where engine errors and warnings reach the console, as
// "FILE:LINE: MESSAGE".
#pragma once

#include <jsapi.h>

void reportError(const char* fileName, unsigned line, const char* message);

// Reports the pending exception, if any, and clears it. Returns false when no
// exception was pending: the run was stopped silently by a native, which
// prints nothing.
bool reportPendingException(JSContext* cx);

// Installed with JS::SetWarningReporter so warnings take the same road.
void reportWarning(JSContext* cx, JSErrorReport* report);
