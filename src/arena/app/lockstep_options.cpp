// Declaring the lockstep options; --lockstep needs --match and
// --start-paused needs --control, so declareMatchOptions and
// declareViewerOptions run first.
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
  // Only the match runner's clients can follow the arena's clock. --match is
  // declared first; without it this throws at once rather than go unchecked.
  lockstep->needs(app.get_option("--match"));
  app.add_option("--think-limit", options.thinkLimitMs,
                 "Lockstep (and each match of a lockstep tournament): wall-clock milliseconds a "
                 "client may compute between two waits before it is stopped")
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
  // The viewer's options are declared first, so --control is there to need.
  app.add_flag("--start-paused", options.startPaused,
               "With --control: hold the match's clock before its first tick, the robots on the "
               "field, until the page resumes or steps it")
      ->needs(app.get_option("--control"))
      ->needs(lockstep);
}
