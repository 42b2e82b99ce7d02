// Text and JSON forms of the clients' outcomes.
#include "arena/match/client_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "arena/world/printable_text.h"

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

// Adding half a megabyte before the shift rounds to the nearest one: 1.5 MB gives "2 MB", 300000
// bytes give "0 MB".
std::string megabytes(uint64_t bytes) {
  return std::to_string((bytes + (1u << 19)) >> 20) + " MB";
}

// Gives for instance "signal 9 (Killed)".
std::string signalText(int sig) {
  const char* name = strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
}

const char* endName(ClientEnd end) {
  switch (end) {
    case ClientEnd::Running:
      return "running";
    case ClientEnd::FailedToStart:
      return "failed-to-start";
    case ClientEnd::Exited:
      return "exited";
    case ClientEnd::Crashed:
      return "crashed";
    case ClientEnd::Stopped:
      return "stopped";
  }
  return "unknown";
}

// How the process itself ended, as a clause.
std::string processEnd(const ClientOutcome& o) {
  switch (o.end) {
    case ClientEnd::Exited:
      return "exited with status " + std::to_string(o.exitStatus) + " after " + seconds(o.seconds);
    case ClientEnd::Crashed:
      return "killed by " + signalText(o.signal) + " after " + seconds(o.seconds);
    case ClientEnd::Stopped:
      // A client that had reported running out of memory was already on its way out, so it is not
      // described as still running.
      if (o.outOfMemory) return "stopped by the arena while it ended, after " + seconds(o.seconds);
      return o.forced ? "still running at the end; killed after the grace period"
                      : "still running at the end; stopped by the arena";
    default:
      return "";
  }
}

// An ending crash counts as running out of memory when the runner last saw
// the client this close to its limit.
constexpr double kNearLimitShare = 0.9;

bool ranOutOfMemory(const ClientOutcome& o) {
  if (o.overMemoryLimit) return true;
  // The client ends its run when its engine runs out of memory, so one that
  // said so never plays on; it may still be freeing its heap when a match
  // that its leaving ended stops it.
  if (o.outOfMemory) return true;
  // The limit must be above 0, or each crash without a limit would pass the comparison. With a
  // limit of 100 MB, a crash after a peak of 90 MB or more counts as running out of memory; a
  // lower peak leaves it a plain crash.
  return o.end == ClientEnd::Crashed && o.memoryLimitBytes > 0 &&
         static_cast<double>(o.peakDataBytes) >= kNearLimitShare * o.memoryLimitBytes;
}

}  // namespace

// The order of the tests is the rule, since several can hold at once: a client stopped as stuck
// may have printed errors too, and one killed near its memory limit has also crashed.
ClientResult resultOf(const ClientOutcome& o) {
  if (o.end == ClientEnd::Running) return ClientResult::Running;
  if (o.end == ClientEnd::FailedToStart) return ClientResult::FailedToStart;
  if (!o.stuckReason.empty()) return ClientResult::Stuck;
  if (ranOutOfMemory(o)) return ClientResult::OverMemory;
  if (o.end == ClientEnd::Crashed) return ClientResult::Crashed;
  // Errors count only when the client ended by itself. One that printed errors but played on until
  // it was stopped keeps its healthy result, and describeOutcome adds the errors to its text. The
  // exit status plays no part.
  if (o.end == ClientEnd::Exited && !o.lastError.empty()) return ClientResult::ScriptError;
  // Comes after the script error, so a script that failed before it could connect is reported by
  // its error, which says more.
  if (!o.connected) return ClientResult::NeverConnected;
  // Only Exited and Stopped can get this far.
  return o.end == ClientEnd::Exited ? ClientResult::Exited : ClientResult::StoppedAtEnd;
}

// These names go into the results file and are looked up by resultNamed, so each must stay
// distinct, and changing one changes what readers of the file see.
const char* resultName(ClientResult result) {
  switch (result) {
    case ClientResult::Running:
      return "running";
    case ClientResult::StoppedAtEnd:
      return "stopped-at-end";
    case ClientResult::Exited:
      return "exited";
    case ClientResult::ScriptError:
      return "script-error";
    case ClientResult::OverMemory:
      return "over-memory";
    case ClientResult::Stuck:
      return "stuck";
    case ClientResult::Crashed:
      return "crashed";
    case ClientResult::NeverConnected:
      return "never-connected";
    case ClientResult::FailedToStart:
      return "failed-to-start";
  }
  return "unknown";
}

std::optional<ClientResult> resultNamed(std::string_view name) {
  // Goes through kClientResults, so a new result must be added there as well as to resultName, or
  // its name will not be found. The match is exact, case included.
  for (ClientResult result : kClientResults) {
    if (name == resultName(result)) return result;
  }
  return std::nullopt;
}

std::string describeOutcome(const ClientOutcome& o) {
  std::string text;
  // Cases that return are complete as they stand; those that break go on to the error count below.
  switch (resultOf(o)) {
    case ClientResult::Running:
      return "running";
    case ClientResult::FailedToStart:
      return "failed to start: " + o.detail;
    case ClientResult::StoppedAtEnd:
      text = o.forced ? "ran to the end of the match; killed after the grace period"
                      : "ran to the end of the match; stopped by the arena";
      break;
    case ClientResult::Exited:
      text = "ended by itself: " + processEnd(o);
      break;
    case ClientResult::ScriptError:
      // Already quotes the last error, so it returns before the tail would repeat it.
      return "stopped after a script error (" + processEnd(o) + "): " + o.lastError;
    case ClientResult::OverMemory:
      text = "over its memory limit of " + megabytes(o.memoryLimitBytes) + ": " + processEnd(o);
      break;
    case ClientResult::Stuck:
      text = "stuck: " + o.stuckReason + "; stopped after " + seconds(o.seconds);
      break;
    case ClientResult::Crashed:
      text = "crashed: " + processEnd(o);
      break;
    case ClientResult::NeverConnected:
      text = "never connected to the arena; " + processEnd(o);
      break;
  }
  // Gives "; 1 error, the last: ..." or "; 3 errors, the last: ...", so that errors show even on a
  // healthy result.
  if (o.errorLines > 0) {
    text += "; " + std::to_string(o.errorLines) + (o.errorLines == 1 ? " error" : " errors") +
            ", the last: " + o.lastError;
  }
  return text;
}

std::string formatClientTable(const std::vector<ClientOutcome>& outcomes) {
  // The starting widths are the lengths of the headings "name" and "script", so the columns fit
  // them even with no clients.
  size_t nameWidth = 4;
  size_t scriptWidth = 6;
  for (const ClientOutcome& o : outcomes) {
    // Measured on the printable form, the one that is printed, because its length may differ from
    // the raw name's.
    nameWidth = std::max(nameWidth, printableText(o.name).size());
    scriptWidth = std::max(scriptWidth, printableText(o.script).size());
  }
  std::ostringstream out;
  auto pad = [](const std::string& text, size_t width) {
    // The width must be at least the text's size, or the unsigned subtraction wraps; the loop
    // above sees to that. "bot" in a column of 4 gets 4 - 3 + 2 = 3 spaces.
    return text + std::string(width - text.size() + 2, ' ');
  };
  out << pad("name", nameWidth) << "box  " << pad("script", scriptWidth) << "outcome\n";
  for (const ClientOutcome& o : outcomes) {
    // "yes  " and "no   " are both five characters, as is the heading "box  ", which keeps the
    // next column aligned.
    out << pad(printableText(o.name), nameWidth) << (o.boxed ? "yes  " : "no   ")
        << pad(printableText(o.script), scriptWidth) << printableText(describeOutcome(o));
    if (o.droppedLines > 0) out << " (" << o.droppedLines << " output lines dropped)";
    out << "\n";
  }
  return out.str();
}

nlohmann::json clientsJson(const std::vector<ClientOutcome>& outcomes) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ClientOutcome& o : outcomes) {
    // Names and scripts go in raw here, unlike in the table: JSON does its own escaping.
    nlohmann::json row = {{"name", o.name},
                          {"script", o.script},
                          {"end", endName(o.end)},
                          {"result", resultName(resultOf(o))},
                          {"seconds", o.seconds},
                          {"outcome", describeOutcome(o)},
                          {"connected", o.connected},
                          {"boxed", o.boxed},
                          {"errorLines", o.errorLines},
                          {"droppedLines", o.droppedLines}};
    // From here on members are added only when they mean something, so a reader must expect any of
    // them to be absent.
    if (o.machineFigures) row["peakMemoryBytes"] = o.peakDataBytes;
    if (o.end == ClientEnd::Exited) row["exitStatus"] = o.exitStatus;
    // Tested by value rather than by end, because a client the arena stopped can have a signal
    // too.
    if (o.signal != 0) row["signal"] = o.signal;
    if (!o.detail.empty()) row["detail"] = o.detail;
    if (!o.lastError.empty()) row["lastError"] = o.lastError;
    if (!o.stuckReason.empty()) row["stuckReason"] = o.stuckReason;
    if (o.memoryLimitBytes > 0) row["memoryLimitBytes"] = o.memoryLimitBytes;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool writeMatchResults(const std::string& path, const std::string& standingsJsonText,
                       const std::vector<ClientOutcome>& outcomes, const nlohmann::json& extra,
                       std::string& error) {
  nlohmann::json doc = nlohmann::json::parse(standingsJsonText, nullptr, false);
  // Parsing is told not to throw, and text that is no JSON gives a discarded value. That, or any
  // value other than an object, is replaced by an empty object, so the clients' outcomes are still
  // written.
  if (!doc.is_object()) doc = nlohmann::json::object();
  doc["clients"] = clientsJson(outcomes);
  if (extra.is_object()) {
    // Laid on last, so a member of extra replaces one of the same name from the standings, and
    // even "clients".
    for (const auto& [key, value] : extra.items()) doc[key] = value;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot open " + path;
    return false;
  }
  // Error lines come from the clients and may hold invalid UTF-8, on which dump throws by default;
  // the replace handler puts a replacement character there instead.
  out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  // Closing flushes what is still buffered, so a full disk shows in the check below; without it
  // the failure would come only in the destructor, unseen.
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
