// The arena's command line: every option lives in ArenaOptions and is
// declared in declareArenaOptions, so a new feature adds one field and one
// declaration and reads its value wherever it runs. What a match takes is
// one record, MatchConfig (match_config.h), with its defaults; the rest is
// this run's own: where it listens, its files, the viewer, the tournament.
#pragma once

#include <cstdint>
#include <string>

#include "arena/tournament/tournament_options.h"
#include "arena/viewer/viewer_options.h"
#include "arena/world/match_config.h"
#include "link/protocol.h"

namespace CLI {
class App;
}

struct ArenaOptions {
  // Network.
  std::string listenAddress = "127.0.0.1";
  int robotPort = kDefaultRobotPort;        // 0: any free port, printed at start
  int graphicsPort = kDefaultGraphicsPort;  // 0: any free port, printed at start

  // The match: world, link limits, clients (--match), lockstep, snapshots.
  MatchConfig match;

  // The end of a run.
  std::string resultsFile;  // empty: no results file
  bool exitWhenOver = false;

  // The browser viewer, recording and replay.
  ViewerOptions viewer;

  // --tournament, --tournament-report: many matches, each its own arena.
  TournamentOptions tournament;
};

// Declares every option on `app`, bound to the fields of `options`.
void declareArenaOptions(CLI::App& app, ArenaOptions& options);

// The seed that was asked for, or a fresh random one.
uint64_t chooseSeed(const MatchConfig& config);
