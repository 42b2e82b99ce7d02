// Everything one match takes, as one record with its defaults: the arena's
// command line fills it (declareArenaOptions), each floor reads its part
// (World the WorldConfig, the server the link limits and the lockstep clock's
// thinking limit, the runner and the client box the clients' part, the
// viewer the snapshot rate), and a tournament turns it back into each
// match's words (matchArguments). It is pure data on the world floor because
// every floor that reads it may include the world and no other floor they
// all share; the world itself reads only WorldConfig. Its declarations and
// the settings made from it live with the floors that use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena/world/world_config.h"

// The server's limits on its links (ServerSettings and ConnectionLimits
// start from these).
struct LinkOptions {
  int maxConnections = 1024;      // both kinds together
  double handshakeTimeout = 5.0;  // seconds a connection may take to introduce itself
  double frameTimeout = 10.0;     // seconds a started request frame may take
  double frameMemoryMiB = 64.0;   // unfinished request frames, all connections together
};

// The robot clients that `arena --match` starts, and their limits.
struct MatchClientOptions {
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

// A match on virtual time (LockstepSettings starts from these).
struct LockstepOptions {
  bool enabled = false;  // --lockstep: the match runs on virtual time
  // Wall-clock milliseconds a client may compute between two waits. A
  // sample robot's turn takes well under a millisecond; a client's first
  // turn (the whole top level of its script) a few; a garbage collection or
  // a busy 2-core machine with three clients and the arena adds tens. Two
  // seconds is far above all of that and still ends a stuck client soon.
  int thinkLimitMs = 2000;
  // Wall-clock seconds all of a client's turns may take together in one
  // match; negative: the default, kThinkBudgetBaseSeconds plus
  // kThinkBudgetShare of the time limit (none without a time limit); 0: none.
  // The samples think well under a second in a two-minute match; a client
  // that stalls every turn just under the thinking limit is stopped after
  // about a minute instead of holding a match for hours.
  double thinkBudgetSeconds = -1.0;
  // Virtual seconds per wall second while the viewer is served.
  double speed = 1.0;
  // --start-paused (with --control): the clock stops before the first tick,
  // once the clients have entered, until the page resumes or steps it.
  bool startPaused = false;
  // Wall-clock seconds the clients have to start and join their slots (in
  // real time too); not an option of the command line.
  double startDeadline = 10.0;
};

constexpr double kThinkBudgetBaseSeconds = 30.0;
constexpr double kThinkBudgetShare = 0.25;

// The thinking budget in wall-clock seconds for a match of `timeLimit`
// seconds (0: no time limit); 0: none.
inline double thinkBudgetFor(const LockstepOptions& options, double timeLimit) {
  if (options.thinkBudgetSeconds >= 0.0) return options.thinkBudgetSeconds;
  return timeLimit > 0 ? kThinkBudgetBaseSeconds + kThinkBudgetShare * timeLimit : 0.0;
}

// Time allowed, beyond the time limit, for the clients to start and enter:
// the real-time runner's backstop and a lockstep match's virtual one.
constexpr double kBackstopSlackSeconds = 30.0;

struct MatchConfig {
  // Field, tick rate, money and time limit. Its seed is not the command
  // line's: worldConfigFrom puts in the one chosen for the match.
  WorldConfig world;
  std::optional<uint64_t> seed;  // --seed; none: a random one, printed at start
  LinkOptions links;
  MatchClientOptions clients;  // --match, --client, the clients' limits, the box, the wall limit
  LockstepOptions lockstep;
  double snapshotRate = 30.0;  // viewer snapshots per second, streamed and recorded
};

// The world's settings of `config`, with `seed`, the one actually used.
inline WorldConfig worldConfigFrom(const MatchConfig& config, uint64_t seed) {
  WorldConfig world = config.world;
  world.seed = seed;
  return world;
}
