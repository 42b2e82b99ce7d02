// Which lines of a client's output report an error: the client's error
// reporter writes "file.js:LINE: message", librobot.js's timers write
// "librobot: NAME failed: ...", and a script that cannot be read or a library
// that fails has its own fixed line. The runner keeps the last such line to
// say why a client stopped.
#pragma once

#include <string>

// True for a line in one of those forms.
bool isErrorLine(const std::string& line);

// True for an error line that says the engine ran out of memory.
bool reportsOutOfMemory(const std::string& line);
