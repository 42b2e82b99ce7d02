// A tournament's results: the matches read back from their files (the same
// reader for a direct run and for `--tournament-report`), what is missing
// or was skipped, the ranking and figures made from them, results.json and
// the ranking table printed at the end.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arena/tournament/match_record.h"
#include "arena/tournament/ranking.h"
#include "arena/tournament/summary.h"
#include "arena/tournament/tournament.h"

struct TournamentResults {
  std::vector<MatchRecord> records;  // schedule order
  std::vector<std::string> missing;  // "match-0003: no results file"
  std::vector<std::string> skipped;  // "matches/x.json: why"
  bool interrupted = false;
};

enum class MatchFile { Read, Missing, Skipped };

// Reads one match's results file into `record`; Missing when there is no
// file, Skipped (with `problem`) when it is corrupt or not this match's.
MatchFile readMatchFile(const Tournament& tournament, const ScheduledMatch& match,
                        MatchRecord& record, std::string& problem);

// Every scheduled match's file, and every other file in the matches folder
// that does not belong there (named in `skipped`).
TournamentResults readResultsFolder(const Tournament& tournament);

struct TournamentAnalysis {
  Ranking ranking;
  std::vector<RobotSummary> summary;  // by robot index
  WinMatrix matrix;
  int played = 0;  // matches with a result in which somebody entered
  int failed = 0;  // matches with a result in which nobody entered
};

TournamentAnalysis analyse(const Tournament& tournament, const TournamentResults& results);

// results.json: the tournament, a top-level "ranking" list, the pairs that
// are not significantly different ("notSignificant"), the win matrix and
// every match (seed, slots, standings, clients' outcomes).
nlohmann::json resultsJson(const Tournament& tournament, const TournamentResults& results,
                           const TournamentAnalysis& analysis);

// One line per match that was cut short at its wall-clock limit, saying
// which robot held it up; empty when none was.
std::string formatCutShort(const Tournament& tournament, const TournamentResults& results);

// The ranking as a text table, with every pair that is not significantly
// different named under it; or why there is no ranking.
std::string formatRanking(const Tournament& tournament, const TournamentAnalysis& analysis);

// Writes `text` to `path` through a temporary file and a rename, so that a
// reader never sees half a file; false with `error` set when it cannot.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);
