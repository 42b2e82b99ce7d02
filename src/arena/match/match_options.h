// The match runner's part of the arena's command line (--match, --client)
// and the runner's settings made from it once the server's ports are known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/match/match_runner.h"

namespace CLI {
class App;
}

struct MatchOptions {
  std::vector<std::string> scripts;  // --match: one robot client per script
  std::string clientPath;            // --client: empty: `robot` beside the arena
  int clientMemoryMb = 512;          // --client-memory; 0: no limit
  double cpuGuardSeconds = 5.0;      // --cpu-guard; 0: off
  int clientLines = 100;             // --client-lines: relayed lines per second
  int clientLineBytes = 1000;        // --client-line-bytes
  bool noBox = false;                // --no-client-box
  double wallLimitSeconds = 0.0;     // --wall-limit: the match is cut short then; 0: none

  bool active() const { return !scripts.empty(); }
};

// Declares --match, --client and the clients' limits on `app`, bound to
// `options`.
void declareMatchOptions(CLI::App& app, MatchOptions& options);

// The directory of the running executable (from /proc/self/exe).
std::string executableDir();

// The runner's settings: the client program (--client, or `robot` beside
// the arena), librobot.js beside the arena (or an install's copy), the host that `listenAddress`
// lets a local client reach, the bound ports, and a backstop a little after
// the time limit (none without a limit).
MatchSettings matchSettingsFrom(const MatchOptions& options, const std::string& listenAddress,
                                uint16_t robotPort, uint16_t graphicsPort, double timeLimit);
