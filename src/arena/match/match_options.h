// The options of one match on the arena's command line (the world, the link
// limits, the snapshot rate, --match with the clients' limits and the box,
// lockstep), bound to the match record, and the runner's settings made from
// its clients' part once the server's ports are known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/match/match_runner.h"
#include "arena/world/match_config.h"
#include "arena/world/match_option_words.h"

namespace CLI {
class App;
}

// Declares a match's options on `app`, bound to `match`; with `words`, also
// registers there how each option that every match of a tournament inherits
// is written back (its words follow the values `match` holds).
void declareMatchOptions(CLI::App& app, MatchConfig& match, MatchOptionWords* words = nullptr);

// The directory of the running executable (from /proc/self/exe).
std::string executableDir();

// The runner's settings: the client program (--client, or `robot` beside
// the arena), librobot.js beside the arena (or an install's copy), the host that `listenAddress`
// lets a local client reach, the bound ports, and a backstop a little after
// the time limit (none without a limit).
MatchSettings matchSettingsFrom(const MatchClientOptions& options, const std::string& listenAddress,
                                uint16_t robotPort, uint16_t graphicsPort, double timeLimit);
