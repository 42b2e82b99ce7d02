// `arena --tournament ...` and `arena --tournament-report DIR`: from the
// command line to the ranking printed at the end, with results.json and
// report.html written in the tournament's folder.
#pragma once

#include <iosfwd>

#include "arena/tournament/tournament_options.h"
#include "arena/world/match_config.h"

// Exit status: 0 done; 1 no match produced a result, or a file could not be
// written; 2 bad command line (missing scripts, bad folder) before any match
// started; 130 interrupted (the ranking so far is printed and written).
int runTournamentCommand(const TournamentOptions& options, const MatchConfig& match,
                         std::ostream& out, std::ostream& err);
