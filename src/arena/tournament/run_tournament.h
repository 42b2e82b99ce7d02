// `arena --tournament ...`, `arena --resume DIR` and `arena
// --tournament-report DIR [--http PORT]`: from the command line to the
// ranking printed at the end, with results.json and report.html written in
// the tournament's folder (and served, with --http).
#pragma once

#include <iosfwd>
#include <string>

#include "arena/tournament/tournament_options.h"
#include "arena/viewer/viewer_options.h"
#include "arena/world/match_config.h"

// Exit status: 0 done; 1 no match produced a result, or a file could not be
// written; 2 bad command line (missing scripts, bad folder) before any match
// started; 130 interrupted (the ranking so far is printed and written).
// `viewer` and `listenAddress`: where --tournament-report DIR --http PORT
// serves the report.
int runTournamentCommand(const TournamentOptions& options, const MatchConfig& match,
                         const ViewerOptions& viewer, const std::string& listenAddress,
                         std::ostream& out, std::ostream& err);
