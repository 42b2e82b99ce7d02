// The server's log: one line per event, in the key=value form that log
// tools read ("logfmt"): `at=2026-12-19T10:00:00.123Z event=result match=12
// worker=box-1`. A value with a space, a quote, an equals sign or a control
// character is quoted, with \" \\ \n \t and \uXXXX escapes, so that an event
// is always one line whatever a worker or player named itself.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ladder {

using EventFields = std::vector<std::pair<std::string, std::string>>;

// The line for an event at `atMs` (milliseconds since the epoch), without
// the newline.
std::string eventLine(long long atMs, const std::string& event, const EventFields& fields);

// Where a service writes its event lines (no newline); empty: nowhere.
using EventSink = std::function<void(const std::string& line)>;

}  // namespace ladder
