// One run of the arena from its options: picks the seed, builds the world,
// serves until a signal (or the match's end with --exit-when-over), then
// prints the standings and writes the results file.
#pragma once

#include <iosfwd>

#include "arena/app/options.h"

// The process's exit status: 0 after a normal end, 1 when the arena could
// not start or the results could not be written.
int runArena(const ArenaOptions& options, std::ostream& out, std::ostream& err);
