// The options every match of a tournament is given, beside its scripts, seed
// and files: one list for the matches the tournament plays itself and for
// the lines of a plan, so that both play the same matches.
#pragma once

#include <string>
#include <vector>

#include "arena/tournament/tournament_options.h"

// Every field of `options` as `arena --match` options, each with its value
// (defaults too, so that a planned line means the same on any arena).
std::vector<std::string> matchArguments(const TournamentMatchOptions& options);

// `value` in the shortest text that reads back as the same double.
std::string exactNumberText(double value);
