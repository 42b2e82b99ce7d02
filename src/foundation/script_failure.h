// The one catch ladder of the client: a C++ failure caught at a native's
// edge becomes a pending script exception, always the same way. The native
// guard and the link-failure boundary both use it.
#pragma once

#include <jsapi.h>

// Sets a pending Error whose message is exactly `text`, decoded as UTF-8
// when it is valid UTF-8 and byte for byte otherwise.
void reportFailureText(JSContext* cx, const char* text);

// Only inside a catch block: the exception being handled becomes a pending
// script exception. An allocation failure is the engine's out-of-memory, a
// std::exception an Error with its text, anything else an Error reading
// `unknownText`.
void reportCaughtFailure(JSContext* cx, const char* unknownText);
