// report.html: one self-contained page (inline style and SVG, no script, no
// download at view time) with the ranking table, a chart of the ratings and
// their intervals, the win matrix as a heat map and the list of matches
// with its filters and head-to-head view (report_matches.h), each match
// with its recording and how to replay it.
#pragma once

#include <string>

#include "arena/tournament/report_matches.h"
#include "arena/tournament/tournament_results.h"

std::string reportHtml(const Tournament& tournament, const TournamentResults& results,
                       const TournamentAnalysis& analysis, ReportLinks links = ReportLinks::File);

// `text` safe inside HTML text and attribute values.
std::string htmlEscape(const std::string& text);
