// How each client of a match ended, for the table printed under the
// standings, for the results file and for the viewer. Two views: how the
// process ended (ClientEnd), and what that means for the robot
// (ClientResult), which weighs what the runner saw: its limits, the errors
// the client printed and whether it ever connected.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ClientEnd {
  Running,        // still running (only while the match goes on)
  FailedToStart,  // never ran: missing script, client binary that cannot run
  Exited,         // ended by itself with an exit status
  Crashed,        // killed by a signal that the arena did not send
  Stopped,        // the arena ended it: at the end of the match, or for a limit
};

enum class ClientResult {
  Running,
  StoppedAtEnd,    // ran until the match ended (the healthy end)
  Exited,          // ended by itself without an error
  ScriptError,     // ended by itself after printing an error
  OverMemory,      // ran out of memory under its limit
  Stuck,           // stopped by the runner: busy without a break, or over a time limit
  Crashed,         // killed by a signal the arena did not send
  NeverConnected,  // ended without ever opening a robot link
  FailedToStart,
};

// Every result, in the order above: for tables that count each kind.
constexpr ClientResult kClientResults[] = {
    ClientResult::Running,     ClientResult::StoppedAtEnd,   ClientResult::Exited,
    ClientResult::ScriptError, ClientResult::OverMemory,     ClientResult::Stuck,
    ClientResult::Crashed,     ClientResult::NeverConnected, ClientResult::FailedToStart,
};

struct ClientOutcome {
  std::string name;    // the prefix of its lines in the log
  std::string script;  // the script as given on the command line
  ClientEnd end = ClientEnd::Running;
  int exitStatus = 0;    // Exited
  int signal = 0;        // Crashed, or Stopped by a signal
  bool forced = false;   // Stopped: needed SIGKILL after the grace period
  double seconds = 0.0;  // wall-clock seconds from the start of the match runner
  std::string detail;    // FailedToStart: why

  // What the runner saw while the client ran.
  bool connected = false;        // opened a robot link to this arena
  bool boxed = false;            // started inside the client box
  std::string lastError;         // the last error line it printed
  uint64_t errorLines = 0;       // error lines printed in all
  bool outOfMemory = false;      // printed that the engine ran out of memory
  bool overMemoryLimit = false;  // the runner found it over its memory limit
  uint64_t memoryLimitBytes = 0;
  uint64_t peakDataBytes = 0;  // largest memory seen while sampling
  // False in lockstep: the results then leave out what depends on the
  // machine (the sampled memory), so equal matches give equal files.
  bool machineFigures = true;
  std::string stuckReason;    // non-empty: stopped as stuck, and why
  uint64_t droppedLines = 0;  // output lines past the output limit
};

// What the outcome means for the robot, by the first that applies: failed to
// start, stuck, over memory, crashed, script error, never connected, then
// exited or stopped at the end.
ClientResult resultOf(const ClientOutcome& outcome);

// "stopped-at-end", "script-error", ...
const char* resultName(ClientResult result);

// The result of that name; none for a name that is no result's.
std::optional<ClientResult> resultNamed(std::string_view name);

// A healthy end (still running, ran to the end, ended by itself without an
// error) goes without saying; tables and the viewer mark the others.
constexpr bool healthyResult(ClientResult result) {
  return result == ClientResult::Running || result == ClientResult::StoppedAtEnd ||
         result == ClientResult::Exited;
}

// "ran to the end of the match", "stopped after a script error after 0.2 s:
// bad.js:3: SyntaxError: ...", ...
std::string describeOutcome(const ClientOutcome& outcome);

// One line per client under a header: name, script, how it ended.
std::string formatClientTable(const std::vector<ClientOutcome>& outcomes);

// [{"name", "script", "end", "result", "outcome", "seconds", "connected",
//   "boxed", "exitStatus"?, "signal"?, "detail"?, "lastError"?, ...}...]
nlohmann::json clientsJson(const std::vector<ClientOutcome>& outcomes);

// Writes the standings JSON text (an object) with "clients" and `extra`'s
// members added to `path`; false with `error` set when it cannot.
bool writeMatchResults(const std::string& path, const std::string& standingsJsonText,
                       const std::vector<ClientOutcome>& outcomes, const nlohmann::json& extra,
                       std::string& error);
