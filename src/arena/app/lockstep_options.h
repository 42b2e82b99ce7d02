// The lockstep part of the arena's command line: --lockstep, --think-limit,
// --think-budget and --speed.
#pragma once

namespace CLI {
class App;
}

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
  // Wall-clock seconds the clients have to start and join their slots.
  double startDeadline = 10.0;
};

constexpr double kThinkBudgetBaseSeconds = 30.0;
constexpr double kThinkBudgetShare = 0.25;

// The thinking budget in wall-clock seconds for a match of `timeLimit`
// seconds (0: no time limit); 0: none.
double thinkBudgetFor(const LockstepOptions& options, double timeLimit);

// Declares the options on `app`, bound to `options`.
void declareLockstepOptions(CLI::App& app, LockstepOptions& options);
