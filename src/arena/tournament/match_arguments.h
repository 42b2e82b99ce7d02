// The options every match of a tournament is given, beside its scripts, seed
// and files: the match record turned back into the words that fill it, one
// list for the matches the tournament plays itself and for the lines of a
// plan, so that both play the same matches.
#pragma once

#include <string>
#include <vector>

#include "arena/world/match_config.h"

// Every option of `config` that a match inherits, as `arena --match` words in
// the order they are declared, each with its value (defaults too, so that a
// planned line means the same on any arena): all but the seed and the
// scripts, which each match gets of its own; the thinking limit and budget
// only with --lockstep, the only matches they apply to.
std::vector<std::string> matchArguments(const MatchConfig& config);

// The wall-clock limit that `arguments` (matchArguments' words, as a
// tournament's manifest keeps them) give each match: what a resumed
// tournament allows each match it plays; 0 when they give none.
double wallLimitOf(const std::vector<std::string>& arguments);
