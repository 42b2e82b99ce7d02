// The lockstep part of the arena's command line: --lockstep, --think-limit
// and --speed.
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
  // Virtual seconds per wall second while the viewer is served.
  double speed = 1.0;
  // Wall-clock seconds the clients have to start and join their slots.
  double startDeadline = 10.0;
};

// Declares the options on `app`, bound to `options`.
void declareLockstepOptions(CLI::App& app, LockstepOptions& options);
