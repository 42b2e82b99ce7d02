// The match runner's part of the arena's command line (--match, --client,
// the clients' limits), bound to the match record's MatchClientOptions, and the
// runner's settings made from it once the server's ports are known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/match/match_runner.h"
#include "arena/world/match_config.h"

namespace CLI {
class App;
}

// Declares --match, --client and the clients' limits on `app`, bound to
// `options`.
void declareMatchOptions(CLI::App& app, MatchClientOptions& options);

// The directory of the running executable (from /proc/self/exe).
std::string executableDir();

// The runner's settings: the client program (--client, or `robot` beside
// the arena), librobot.js beside the arena (or an install's copy), the host that `listenAddress`
// lets a local client reach, the bound ports, and a backstop a little after
// the time limit (none without a limit).
MatchSettings matchSettingsFrom(const MatchClientOptions& options, const std::string& listenAddress,
                                uint16_t robotPort, uint16_t graphicsPort, double timeLimit);
