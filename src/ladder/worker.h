// `ladder work`: pulls matches from a ladder server over HTTP, `jobs` at a
// time, each under a lease kept alive by heartbeats; fetches the robot
// versions by hash (cached on disk, since a version never changes), plays
// the match as its own `arena --match --lockstep` process in the box with
// the arena's limits, and posts the results with the gzip recording. Each
// of the `jobs` places leases its next match while one plays and starts it
// once that match's clients are gone, as a tournament's pool does. A match
// that fails to produce results is left to its lease's expiry, and so
// played again elsewhere.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "ladder/http_client.h"

namespace ladder {

struct WorkerSettings {
  ServerUrl server;
  std::string token;
  int jobs = 1;
  std::string arenaProgram;   // the arena that plays each match
  std::string cacheDir;       // versions by hash, and each match's scratch folder
  double idleSeconds = 0.25;  // between polls when nothing is queued
  int matchLimit = 0;         // stop after this many results (0: never)
  std::atomic<bool>* stop = nullptr;
};

// Runs until `stop` is set (or the match limit is reached); returns the
// number of results the server accepted.
int runWorker(const WorkerSettings& settings, std::ostream& log);

}  // namespace ladder
