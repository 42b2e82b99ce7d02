// Loading and running the library script and the player's script files, and
// the event loop that follows the last one.
#pragma once

#include <jsapi.h>

// Compiles and runs librobot.js from the working directory (an installed
// client without one there runs its installed copy).
[[nodiscard]] bool loadLibraryScript(JSContext* cx);

// Runs one script file (plain or encoded). After a successful last file the
// event loop runs here until a quit is requested.
bool runScriptFile(JSContext* cx, const char* fileName, bool isLast);

// Timer steps with a 2 ms pause between them until quitRequested is set.
void runEventLoop(JSContext* cx);
