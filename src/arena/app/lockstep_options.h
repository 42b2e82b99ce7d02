// The lockstep part of the arena's command line: --lockstep, --think-limit,
// --think-budget and --speed, bound to the match record's LockstepOptions.
#pragma once

#include "arena/world/match_config.h"

namespace CLI {
class App;
}

// Declares the options on `app`, bound to `options`.
void declareLockstepOptions(CLI::App& app, LockstepOptions& options);
