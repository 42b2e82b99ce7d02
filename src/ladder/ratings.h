// The ladder's standings: the played matches of the active versions turned
// into the tournament's match records, so that the tournament's own code
// ranks them (the Bradley–Terry fit with intervals and significance),
// summarises them (matches, wins, outcome counts) and builds the
// head-to-head table; refitted from the last fit's ratings.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "arena/tournament/match_record.h"
#include "arena/tournament/ranking.h"
#include "arena/tournament/summary.h"
#include "ladder/storage/storage.h"

namespace ladder {

// One match as the tournament's code reads it, its robots the indices of
// its versions in `active`; nullopt when a slot's version is not active.
std::optional<MatchRecord> tournamentRecordOf(const PlayedMatch& match,
                                              const std::map<Id, int>& active);

struct Standings {
  std::vector<Id> versions;  // the active versions, by index
  Ranking ranking;           // over their decided matches
  std::vector<RobotSummary> summary;
  WinMatrix matrix;
  int matchesUsed = 0;
  int64_t lastMatchId = 0;  // the newest match in the fit
  RankingSettings settings;
};

// Fits `played` (every played ladder match; those with an inactive version
// are left out) for the `active` versions. `previous` (may be null) warms
// the fit's start.
std::shared_ptr<const Standings> fitStandings(const std::vector<Id>& active,
                                              const std::vector<PlayedMatch>& played,
                                              const RankingSettings& settings,
                                              const Standings* previous);

}  // namespace ladder
