// Played matches into tournament records, and the fit over them.
#include "ladder/ratings.h"

#include "arena/match/client_outcome.h"

namespace ladder {

// Turns stored ladder matches into the tournament's match records and runs the tournament's
// ranking, summary and win matrix over them. fitStandings() numbers the active versions by
// position and passes that index to tournamentRecordOf(), and the results use the same numbers, so
// Standings keeps the version list to translate them back.
std::optional<MatchRecord> tournamentRecordOf(const PlayedMatch& match,
                                              const std::map<Id, int>& active) {
  MatchRecord record;
  record.match.number = static_cast<int>(match.matchId);
  for (const SlotOutcome& o : match.slots) {
    auto index = active.find(o.versionId);
    // One inactive version drops the whole match, since its slot would have no index.
    if (index == active.end()) return std::nullopt;
    SlotResult slot;
    slot.robot = index->second;
    slot.placed = o.placed;
    slot.place = o.place;
    slot.kills = o.kills;
    slot.survived = o.survived;
    slot.result = o.outcome;
    slot.crashed = o.outcome == resultName(ClientResult::Crashed);
    slot.overThinkingLimit = o.outcome == resultName(ClientResult::Stuck);
    record.match.robots.push_back(slot.robot);
    record.slots.push_back(slot);
  }
  // Also true for a match without slots.
  record.failed = std::none_of(record.slots.begin(), record.slots.end(),
                               [](const SlotResult& s) { return s.placed; });
  return record;
}

std::shared_ptr<const Standings> fitStandings(const std::vector<Id>& active,
                                              const std::vector<PlayedMatch>& played,
                                              const RankingSettings& settings,
                                              const Standings* previous) {
  auto standings = std::make_shared<Standings>();
  standings->versions = active;
  standings->settings = settings;
  std::map<Id, int> index;
  for (size_t k = 0; k < active.size(); ++k) index[active[k]] = static_cast<int>(k);

  std::vector<MatchRecord> records;
  std::vector<MatchPlaces> places;
  for (const PlayedMatch& match : played) {
    std::optional<MatchRecord> record = tournamentRecordOf(match, index);
    if (!record) continue;
    // A maximum, so the order of `played` does not matter here.
    standings->lastMatchId = std::max<int64_t>(standings->lastMatchId, match.matchId);
    // As the tournament counts: a match nobody entered counts for the
    // clients' ends only.
    if (!record->failed) places.push_back(placesOf(*record));
    records.push_back(std::move(*record));
  }
  RankingSettings fit = settings;
  if (previous) {
    std::map<Id, double> before;
    // Indices shift when the active versions change, so the old ratings are carried over by
    // version id; a version new to the fit starts at kMeanRating.
    for (const RankedRobot& row : previous->ranking.order) {
      before[previous->versions[row.robot]] = row.rating;
    }
    fit.startRatings.assign(active.size(), kMeanRating);
    for (size_t k = 0; k < active.size(); ++k) {
      if (before.count(active[k])) fit.startRatings[k] = before[active[k]];
    }
  }
  standings->ranking = rankRobots(static_cast<int>(active.size()), places, fit);
  // Counts the matches that were ranked, while the summary and matrix below also get the failed
  // ones.
  standings->matchesUsed = static_cast<int>(places.size());
  standings->summary = summarise(static_cast<int>(active.size()), records);
  standings->matrix = winMatrix(static_cast<int>(active.size()), records);
  return standings;
}

}  // namespace ladder
