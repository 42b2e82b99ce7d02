// How each client of a match ended, for the table printed under the
// standings and for the results file.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

enum class ClientEnd {
  Running,         // still running (only while the match goes on)
  FailedToStart,   // never ran: missing script, client binary that cannot run
  Exited,          // ended by itself with an exit status
  Crashed,         // killed by a signal that the arena did not send
  Stopped,         // still running at the end of the match; the arena ended it
  OverThinkLimit,  // lockstep: computed too long between two waits; killed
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
};

// "failed to start: ...", "exited with status 1 after 2.5 s", ...
std::string describeOutcome(const ClientOutcome& outcome);

// One line per client under a header: name, script, how it ended.
std::string formatClientTable(const std::vector<ClientOutcome>& outcomes);

// [{"name", "script", "end", "exitStatus"?, "signal"?, "seconds", "detail"}...]
nlohmann::json clientsJson(const std::vector<ClientOutcome>& outcomes);

// Writes the standings JSON text (an object) with "clients" added to `path`;
// false with `error` set when it cannot.
bool writeMatchResults(const std::string& path, const std::string& standingsJsonText,
                       const std::vector<ClientOutcome>& outcomes, std::string& error);
