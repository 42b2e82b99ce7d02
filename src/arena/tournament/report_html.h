// report.html: one self-contained page (inline style and SVG, no script, no
// download at view time) with the ranking table, a chart of the ratings and
// their intervals, the win matrix as a heat map and the list of matches,
// each with a link to its recording and the command that replays it.
#pragma once

#include <string>

#include "arena/tournament/tournament_results.h"

std::string reportHtml(const Tournament& tournament, const TournamentResults& results,
                       const TournamentAnalysis& analysis);

// `text` safe inside HTML text and attribute values.
std::string htmlEscape(const std::string& text);
