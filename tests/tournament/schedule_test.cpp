// The schedule: every pairing from both slot orders with a shared seed,
// melee rotations, and seeds that depend on the tournament seed only.
#include "arena/tournament/schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "arena/tournament/seeded_random.h"

namespace {

TEST(Schedule, PairsMeetFromBothSlotOrdersWithOneSeed) {
  std::vector<ScheduledMatch> schedule = makeSchedule(TournamentFormat::Pairs, 3, 4, 9);
  ASSERT_EQ(schedule.size(), 12u);  // 3 pairings × 4
  std::map<std::vector<int>, int> byOrder;
  std::map<std::pair<int, int>, std::set<uint64_t>> seedsOfPairing;
  for (size_t k = 0; k < schedule.size(); ++k) {
    const ScheduledMatch& m = schedule[k];
    EXPECT_EQ(m.number, static_cast<int>(k) + 1);
    ASSERT_EQ(m.robots.size(), 2u);
    byOrder[m.robots] += 1;
    seedsOfPairing[{std::min(m.robots[0], m.robots[1]), std::max(m.robots[0], m.robots[1])}].insert(
        m.seed);
    EXPECT_LT(m.seed, 1ull << 53);
  }
  for (auto order : std::vector<std::vector<int>>{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}) {
    EXPECT_EQ(byOrder[order], 2) << order[0] << "," << order[1];
  }
  // Two seeds per pairing: each is played once from each slot order.
  for (const auto& [pairing, seeds] : seedsOfPairing) EXPECT_EQ(seeds.size(), 2u);
  // The first round covers every pairing before any pairing repeats.
  std::set<std::pair<int, int>> firstRound;
  for (size_t k = 0; k < 3; ++k) firstRound.insert({schedule[k].robots[0], schedule[k].robots[1]});
  EXPECT_EQ(firstRound.size(), 3u);
}

TEST(Schedule, MeleeRotatesSlots) {
  std::vector<ScheduledMatch> schedule = makeSchedule(TournamentFormat::Melee, 3, 3, 5);
  ASSERT_EQ(schedule.size(), 3u);
  EXPECT_EQ(schedule[0].robots, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(schedule[1].robots, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(schedule[2].robots, (std::vector<int>{2, 0, 1}));
  std::set<uint64_t> seeds;
  for (const auto& m : schedule) seeds.insert(m.seed);
  EXPECT_EQ(seeds.size(), 3u);
}

TEST(Schedule, SeedsFollowTheTournamentSeed) {
  auto seedsOf = [](uint64_t seed) {
    std::vector<uint64_t> seeds;
    for (const auto& m : makeSchedule(TournamentFormat::Pairs, 4, 2, seed)) seeds.push_back(m.seed);
    return seeds;
  };
  EXPECT_EQ(seedsOf(1), seedsOf(1));
  EXPECT_NE(seedsOf(1), seedsOf(2));
}

TEST(SeededRandomSource, KnownSequenceAndBound) {
  // SplitMix64's published first output for seed 0.
  SeededRandom zero(0);
  EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFull);
  SeededRandom random(3);
  for (int k = 0; k < 1000; ++k) EXPECT_LT(random.below(7), 7u);
  EXPECT_EQ(random.below(1), 0u);
}

}  // namespace
