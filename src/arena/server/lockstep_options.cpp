// Declaring the lockstep options.
#include "arena/server/lockstep_options.h"

#include <CLI/CLI.hpp>

// Binds command-line options directly to fields of `options`, which must therefore outlive the
// parsing of `app`; startDeadline gets no option here.
void declareLockstepOptions(CLI::App& app, LockstepOptions& options) {
  app.add_flag("--lockstep", options.enabled,
               "With --match: run the match on virtual time, one client at a time in slot "
               "order; the same scripts, seed and options give the same match, as fast as the "
               "clients can think");
  // Both ends are allowed, 1 ms to one hour; the help shows the value the field holds at this
  // call.
  app.add_option("--think-limit", options.thinkLimitMs,
                 "Lockstep: wall-clock milliseconds a client may compute between two waits "
                 "before it is stopped")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  // The lower bound keeps out zero and negative speeds; at 0.01 one virtual second takes 100 wall
  // seconds.
  app.add_option("--speed", options.speed,
                 "Lockstep with --http: virtual seconds per wall second, so that the match can "
                 "be watched (the outcome is the same at every speed)")
      ->check(CLI::Range(0.01, 1000.0))
      ->capture_default_str();
}
