// The tournament's schedule.
#include "arena/tournament/schedule.h"

#include <utility>

#include "arena/tournament/seeded_random.h"

// Turns format, robot count, match count and seed into an ordered list of matches, with nothing
// else feeding in, so equal arguments give an equal list. Pairs walks all pairings once per round,
// while melee puts every robot in each match. Both branches go through one helper that numbers
// matches from 1 by the list's length, so numbers have no gaps.
std::vector<ScheduledMatch> makeSchedule(TournamentFormat format, int robotCount, int matches,
                                         uint64_t seed) {
  std::vector<ScheduledMatch> schedule;
  auto add = [&](std::vector<int> robots, uint64_t matchSeed) {
    ScheduledMatch match;
    match.number = static_cast<int>(schedule.size()) + 1;
    match.robots = std::move(robots);
    match.seed = matchSeed;
    schedule.push_back(std::move(match));
  };
  if (format == TournamentFormat::Pairs) {
    // Round by round over all pairings, so that a tournament stopped early
    // has met every pairing about equally often.
    std::vector<std::pair<int, int>> pairings;
    for (int a = 0; a < robotCount; ++a) {
      for (int b = a + 1; b < robotCount; ++b) pairings.emplace_back(a, b);
    }
    const uint64_t pairingCount = pairings.size();
    for (int k = 0; k < matches; ++k) {
      for (uint64_t p = 0; p < pairingCount; ++p) {
        auto [a, b] = pairings[p];
        // Integer k / 2 gives rounds 0 and 1 the same part number. With 3 pairings, pairing 0 uses
        // part 1 in both, then part 4 in rounds 2 and 3.
        uint64_t matchSeed = deriveSeed(seed, 1 + p + pairingCount * (k / 2));
        add(k % 2 == 0 ? std::vector<int>{a, b} : std::vector<int>{b, a}, matchSeed);
      }
    }
  } else {
    for (int round = 0; round < matches; ++round) {
      std::vector<int> robots;
      // For 3 robots, round 1 gives 1, 2, 0.
      for (int k = 0; k < robotCount; ++k) robots.push_back((k + round) % robotCount);
      add(std::move(robots), deriveSeed(seed, 1 + static_cast<uint64_t>(round)));
    }
  }
  return schedule;
}

const char* formatName(TournamentFormat format) {
  return format == TournamentFormat::Pairs ? "pairs" : "melee";
}
