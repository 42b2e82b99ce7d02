// `arena --tournament-report DIR --http PORT`: the tournament's report served
// on the viewer's HTTP server, so that its replay links open the viewer on
// each match's recording. It serves the report at / (and /report.html),
// results.json, the viewer page beside them, and the recordings that the
// tournament's matches kept, by their names in its schedule: no request
// path reaches any other file. It runs until a signal ends it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "arena/tournament/tournament_results.h"
#include "arena/viewer/viewer_hub.h"
#include "arena/viewer/viewer_options.h"

// The exit status: 0 after a signal, 1 when the port cannot be used.
int serveTournamentReport(const Tournament& tournament, const TournamentResults& results,
                          const TournamentAnalysis& analysis, const ViewerOptions& viewer,
                          const std::string& listenAddress, std::ostream& out, std::ostream& err);

// What the served report answers for a request `path`: the report
// (`reportText`), results.json (`resultsText`) or a kept recording; none for
// any other path, which is the viewer page's or nobody's.
std::optional<ServedFile> reportFileFor(const Tournament& tournament, std::string_view path,
                                        const std::string& reportText,
                                        const std::string& resultsText);
