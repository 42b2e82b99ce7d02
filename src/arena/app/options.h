// The arena's command line: every option lives in ArenaOptions and is
// declared in declareArenaOptions, so a new feature adds one field and one
// declaration here and reads its value wherever it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "arena/app/lockstep_options.h"
#include "arena/match/match_options.h"
#include "arena/tournament/tournament_options.h"
#include "arena/viewer/viewer_options.h"
#include "arena/world/world_config.h"
#include "link/protocol.h"

namespace CLI {
class App;
}

struct ArenaOptions {
  // Network.
  std::string listenAddress = "127.0.0.1";
  int robotPort = kDefaultRobotPort;        // 0: any free port, printed at start
  int graphicsPort = kDefaultGraphicsPort;  // 0: any free port, printed at start
  int maxConnections = 1024;
  double handshakeTimeout = 5.0;  // seconds a connection may take to introduce itself
  double frameTimeout = 10.0;     // seconds a started request frame may take
  double frameMemoryMiB = 64.0;   // unfinished request frames, all connections together

  // The match.
  double fieldWidth = 1000.0;
  double fieldHeight = 1000.0;
  int tickRate = 50;
  std::optional<uint64_t> seed;  // none: a random one, printed at start
  int32_t money = 1000;
  double timeLimit = 120.0;  // seconds; 0: no limit

  // The end of a run.
  std::string resultsFile;  // empty: no results file
  bool exitWhenOver = false;

  // The browser viewer, recording and replay.
  ViewerOptions viewer;

  // --match: the arena runs the robot clients itself.
  MatchOptions match;

  // --tournament, --tournament-report: many matches, each its own arena.
  TournamentOptions tournament;
  LockstepOptions lockstep;
};

// Declares every option on `app`, bound to the fields of `options`.
void declareArenaOptions(CLI::App& app, ArenaOptions& options);

// The world's settings from the options; `seed` is the one actually used.
WorldConfig worldConfigFrom(const ArenaOptions& options, uint64_t seed);

// The seed that was asked for, or a fresh random one.
uint64_t chooseSeed(const ArenaOptions& options);
