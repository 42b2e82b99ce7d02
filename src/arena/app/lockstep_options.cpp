// Declaring the lockstep options; --lockstep needs --match, so
// declareMatchOptions runs first.
#include "arena/app/lockstep_options.h"

#include <CLI/CLI.hpp>
#include <string>

#include "common/finite_number.h"

void declareLockstepOptions(CLI::App& app, LockstepOptions& options) {
  CLI::Option* lockstep =
      app.add_flag("--lockstep", options.enabled,
                   "With --match: run the match on virtual time, one client at a time in slot "
                   "order; the same scripts, seed and options give the same match, as fast as "
                   "the clients can think");
  // Only the match runner's clients can follow the arena's clock.
  if (CLI::Option* match = app.get_option_no_throw("--match")) lockstep->needs(match);
  app.add_option("--think-limit", options.thinkLimitMs,
                 "Lockstep: wall-clock milliseconds a client may compute between two waits "
                 "before it is stopped")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  app.add_option("--speed", options.speed,
                 "Lockstep with --http: virtual seconds per wall second, so that the match can "
                 "be watched (the outcome is the same at every speed)")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.01, 1000.0))
      ->capture_default_str();
}
