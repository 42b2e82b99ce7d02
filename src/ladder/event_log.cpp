// Formatting one event line.
#include "ladder/event_log.h"

#include <cstdio>
#include <ctime>

namespace ladder {

namespace {

// Builds one log line from a time, an event name and a list of fields, keeping the fields' order.
// eventLine formats the time itself and passes the event and each value through quoted, which
// returns plain text bare and wraps the rest. Keys are written as given, so callers must pass
// plain ones.
std::string quoted(const std::string& value) {
  bool plain = !value.empty();
  // Read as unsigned, UTF-8 bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) plain = false;
  }
  if (plain) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string eventLine(long long atMs, const std::string& event, const EventFields& fields) {
  const std::time_t seconds = static_cast<std::time_t>(atMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char at[80];
  // For atMs 1500 this prints second 01 and .500.
  std::snprintf(at, sizeof at, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(atMs % 1000));
  std::string line = std::string("at=") + at + " event=" + quoted(event);
  for (const auto& [key, value] : fields) line += " " + key + "=" + quoted(value);
  return line;
}

}  // namespace ladder
