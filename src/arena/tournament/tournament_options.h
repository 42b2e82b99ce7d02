// The tournament's part of the arena's command line (--tournament and the
// options that shape it, --tournament-report), and the match options that
// the arena's own command line holds and every match of a tournament gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena/match/match_options.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

struct TournamentOptions {
  std::vector<std::string> scripts;  // --tournament
  std::string format = "pairs";
  int matches = 0;  // 0: the format's default
  int jobs = 0;     // 0: the number of cores
  std::string outDir;
  std::string planFile;
  bool verbose = false;
  std::string reportDir;  // --tournament-report
  // --real-time and --think-limit may also be options of a single match;
  // whoever declares them, their values are read from these.
  const CLI::Option* realTimeOption = nullptr;
  const CLI::Option* thinkLimitOption = nullptr;
  bool ownRealTime = false;   // bound when this declares --real-time
  std::string ownThinkLimit;  // bound when this declares --think-limit

  bool active() const { return !scripts.empty() || !reportDir.empty(); }
  bool realTime() const;
  std::string thinkLimit() const;  // empty: not given
};

// Declares the tournament's options on `app`, bound to `options`; call it
// after the match options so that shared ones are found, not declared twice.
void declareTournamentOptions(CLI::App& app, TournamentOptions& options);

// What the rest of the arena's command line says about each match: every
// option of a single match that a tournament accepts, as named fields. The
// arena fills them one by one where it reads its command line, and
// matchArguments (match_arguments.h) turns them into each match's words, so
// a new match option is one field here, one assignment there and one
// argument in matchArguments.
struct TournamentMatchOptions {
  double timeLimit = 120.0;
  double fieldWidth = 1000.0;
  double fieldHeight = 1000.0;
  int32_t money = 1000;
  int tickRate = 50;
  std::optional<uint64_t> seed;  // the tournament's; each match's is derived from it
  // --client, the clients' memory, CPU guard, output limits and box, and the
  // wall-clock limit (0: the tournament's default, defaultMatchWallLimit);
  // scripts: --match, which a tournament refuses.
  MatchOptions clients;
  // The server's limits on the links.
  int maxConnections = 1024;
  double handshakeTimeout = 5.0;
  double frameTimeout = 10.0;
  double frameMemoryMiB = 64.0;
  // The recording each match writes.
  double snapshotRate = 30.0;
  // Decided by the tournament from --real-time, --think-limit and what its
  // arena offers.
  bool lockstep = false;
  std::string thinkLimitMs;        // empty: the match's own default
  double thinkBudgetSeconds = -1;  // negative: the match's own default
};

// The wall-clock limit a tournament gives each match of `timeLimit` seconds
// unless told otherwise: generous, since a loaded machine slows matches down
// and a lockstep match that waits on slow clients can take longer than its
// virtual time; none without a time limit.
inline double defaultMatchWallLimit(double timeLimit) {
  return timeLimit > 0 ? timeLimit * 3 + 60 : 0.0;
}
