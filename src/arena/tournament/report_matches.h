// report.html's matches: the list of every match with its recording, the
// filters by robot, opponent and outcome, and the head-to-head view of a
// pair (their meetings and who placed ahead, by slot order). The page has
// no script: each filter is a <select>, and style rules written here for
// each robot and outcome read its chosen option with :has(), so the report
// keeps a content-security policy that allows no script at all.
#pragma once

#include <iosfwd>
#include <string>

#include "arena/tournament/tournament_results.h"

// Where the report's replay links lead: a page opened from its file links
// each recording and shows the command that replays it; a page served by
// `--tournament-report DIR --http PORT` opens the viewer on it.
enum class ReportLinks { File, Served };

// The style rules that make the filters and the head-to-head view work.
std::string matchFilterStyle(const Tournament& tournament, const TournamentResults& results,
                             const TournamentAnalysis& analysis);

// The "Matches" section: filters, head-to-head panels, the list.
void writeMatchSection(std::ostream& out, const Tournament& tournament,
                       const TournamentResults& results, const TournamentAnalysis& analysis,
                       ReportLinks links);

// What a pair's meetings came to (matches in which both entered the
// standings or not, nobody-entered ones apart), split by which of the two
// had the earlier slot: first[k] when robot `a` did (k = 0) or `b` did
// (k = 1).
struct HeadToHead {
  struct Count {
    int meetings = 0;
    int aAhead = 0;
    int bAhead = 0;
    int level = 0;
  };
  Count first[2];
  int failed = 0;  // meetings in which nobody entered
  Count total() const;
};
HeadToHead headToHead(const TournamentResults& results, int a, int b);
