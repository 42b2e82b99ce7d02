// Declaring the lockstep options; --lockstep needs --match, so
// declareMatchOptions runs first.
#include "arena/app/lockstep_options.h"

#include <CLI/CLI.hpp>
#include <string>

#include "common/finite_number.h"

double thinkBudgetFor(const LockstepOptions& options, double timeLimit) {
  if (options.thinkBudgetSeconds >= 0.0) return options.thinkBudgetSeconds;
  return timeLimit > 0 ? kThinkBudgetBaseSeconds + kThinkBudgetShare * timeLimit : 0.0;
}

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
  app.add_option("--think-budget", options.thinkBudgetSeconds,
                 "Lockstep: wall-clock seconds all of a client's turns may take together in the "
                 "match, like a chess clock; a client past it is stopped and its robot leaves the "
                 "field (default: 30 plus a quarter of --time-limit, none without a time limit; "
                 "0: none)")
      ->type_name("SECONDS")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.0, 1e9));
  app.add_option("--speed", options.speed,
                 "Lockstep with --http: virtual seconds per wall second, so that the match can "
                 "be watched (the outcome is the same at every speed)")
      ->check(kFiniteNumber)
      ->check(CLI::Range(0.01, 1000.0))
      ->capture_default_str();
}
