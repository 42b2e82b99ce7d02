// Error-line shapes of the client and its library.
#include "arena/match/error_lines.h"

#include <cctype>

namespace {

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// "NAME.js:DIGITS: MESSAGE" or "(unknown):DIGITS: MESSAGE", where the
// message is no warning.
bool isReporterLine(const std::string& line) {
  for (size_t colon = line.find(':'); colon != std::string::npos;
       colon = line.find(':', colon + 1)) {
    const std::string file = line.substr(0, colon);
    const bool named =
        (file.size() > 3 && file.compare(file.size() - 3, 3, ".js") == 0) || file == "(unknown)";
    if (!named) continue;
    size_t at = colon + 1;
    const size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == digits) continue;
    // A warning (the diagnostics mode's, the engine's) stops nothing.
    if (line.compare(at, 2, ": ") == 0 && at + 2 < line.size()) {
      return line.compare(at + 2, 9, "warning: ") != 0;
    }
  }
  return false;
}

}  // namespace

bool isErrorLine(const std::string& line) {
  if (startsWith(line, "librobot: ") && line.find(" failed: ") != std::string::npos) return true;
  if (startsWith(line, "Unable to open script file '")) return true;
  if (startsWith(line, "Error in library script ")) return true;
  if (startsWith(line, "Compile error in library script ")) return true;
  return isReporterLine(line);
}

bool reportsOutOfMemory(const std::string& line) {
  return isErrorLine(line) && line.find("out of memory") != std::string::npos;
}
