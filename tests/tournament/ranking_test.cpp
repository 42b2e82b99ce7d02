// The ranking fit on hand-made tables: a known order comes out in order and
// with significant gaps when the evidence is strong; the degenerate tables
// (one robot always wins, all draws, a robot that never played) give finite
// ratings and say what is not significant; the bootstrap is reproducible.
#include "arena/tournament/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// `count` two-robot matches in which `winner` places ahead of `loser`.
void addWins(std::vector<MatchPlaces>& matches, int winner, int loser, int count) {
  for (int k = 0; k < count; ++k) matches.push_back({{winner, loser}, {1, 2}});
}

std::vector<int> orderOf(const Ranking& ranking) {
  std::vector<int> order;
  for (const RankedRobot& row : ranking.order) order.push_back(row.robot);
  return order;
}

double ratingOf(const Ranking& ranking, int robot) {
  for (const RankedRobot& row : ranking.order) {
    if (row.robot == robot) return row.rating;
  }
  return NAN;
}

TEST(RankingFit, KnownOrderFromPairwiseShares) {
  // 0 beats 1 and 1 beats 2 three times in four; 0 beats 2 nine in ten.
  std::vector<MatchPlaces> matches;
  addWins(matches, 0, 1, 30);
  addWins(matches, 1, 0, 10);
  addWins(matches, 1, 2, 30);
  addWins(matches, 2, 1, 10);
  addWins(matches, 0, 2, 36);
  addWins(matches, 2, 0, 4);
  Ranking ranking = rankRobots(3, matches, RankingSettings{});
  EXPECT_EQ(orderOf(ranking), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranking.order[0].rank, 1);
  EXPECT_EQ(ranking.order[2].rank, 3);
  // A 3:1 share is about 191 Elo points; the fit sits near it.
  double gap01 = ratingOf(ranking, 0) - ratingOf(ranking, 1);
  double gap12 = ratingOf(ranking, 1) - ratingOf(ranking, 2);
  EXPECT_NEAR(gap01, 191, 60);
  EXPECT_NEAR(gap12, 191, 60);
  EXPECT_NEAR((ratingOf(ranking, 0) + ratingOf(ranking, 1) + ratingOf(ranking, 2)) / 3, kMeanRating,
              1e-6);
  EXPECT_TRUE(ranking.significant[0][1]);
  EXPECT_TRUE(ranking.significant[1][2]);
  EXPECT_TRUE(ranking.significant[0][2]);
  for (const RankedRobot& row : ranking.order) {
    EXPECT_LE(row.low, row.rating);
    EXPECT_GE(row.high, row.rating);
    EXPECT_LT(row.low, row.high);
  }
}

TEST(RankingFit, MeleePlacesGivePairwiseOutcomes) {
  // Four-robot melees, always in the order 2, 0, 3, 1.
  std::vector<MatchPlaces> matches;
  for (int k = 0; k < 20; ++k) matches.push_back({{0, 1, 2, 3}, {2, 4, 1, 3}});
  Ranking ranking = rankRobots(4, matches, RankingSettings{});
  EXPECT_EQ(orderOf(ranking), (std::vector<int>{2, 0, 3, 1}));
  PairTotals totals(4);
  totals.add(matches[0]);
  EXPECT_EQ(totals.score[2][0], 1.0);
  EXPECT_EQ(totals.score[0][2], 0.0);
  EXPECT_EQ(totals.games[1][3], 1.0);
}

TEST(RankingFit, OneRobotAlwaysWinsStaysFinite) {
  std::vector<MatchPlaces> matches;
  addWins(matches, 1, 0, 12);
  addWins(matches, 1, 2, 12);
  addWins(matches, 0, 2, 6);
  addWins(matches, 2, 0, 6);
  Ranking ranking = rankRobots(3, matches, RankingSettings{});
  EXPECT_EQ(ranking.order[0].robot, 1);
  for (const RankedRobot& row : ranking.order) {
    EXPECT_TRUE(std::isfinite(row.rating));
    EXPECT_TRUE(std::isfinite(row.low));
    EXPECT_TRUE(std::isfinite(row.high));
  }
  EXPECT_TRUE(ranking.significant[1][0]);
  EXPECT_TRUE(ranking.significant[1][2]);
  // 0 and 2 split their meetings evenly.
  EXPECT_FALSE(ranking.significant[0][2]);
  EXPECT_NEAR(ratingOf(ranking, 0), ratingOf(ranking, 2), 1e-6);
  EXPECT_EQ(ranking.order[1].rank, ranking.order[2].rank);
}

TEST(RankingFit, AllDrawsTieEveryone) {
  std::vector<MatchPlaces> matches;
  for (int k = 0; k < 10; ++k) {
    matches.push_back({{0, 1}, {1, 1}});
    matches.push_back({{1, 2}, {1, 1}});
    matches.push_back({{0, 1, 2}, {1, 1, 1}});
  }
  Ranking ranking = rankRobots(3, matches, RankingSettings{});
  for (const RankedRobot& row : ranking.order) {
    EXPECT_NEAR(row.rating, kMeanRating, 1e-6);
    EXPECT_EQ(row.rank, 1);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_FALSE(ranking.significant[i][j]) << i << " vs " << j;
  }
}

TEST(RankingFit, RobotWithoutMatchesStillHasARow) {
  std::vector<MatchPlaces> matches;
  addWins(matches, 0, 1, 5);
  Ranking ranking = rankRobots(3, matches, RankingSettings{});
  ASSERT_EQ(ranking.order.size(), 3u);
  EXPECT_TRUE(std::isfinite(ratingOf(ranking, 2)));
  EXPECT_FALSE(ranking.significant[2][0]);
  EXPECT_FALSE(ranking.significant[2][1]);
}

TEST(RankingFit, NoMatchesAtAll) {
  Ranking ranking = rankRobots(2, {}, RankingSettings{});
  ASSERT_EQ(ranking.order.size(), 2u);
  EXPECT_NEAR(ranking.order[0].rating, kMeanRating, 1e-9);
  EXPECT_FALSE(ranking.significant[0][1]);
}

TEST(RankingFit, FewMatchesAreNotSignificant) {
  std::vector<MatchPlaces> matches;
  addWins(matches, 0, 1, 2);
  addWins(matches, 1, 0, 1);
  Ranking ranking = rankRobots(2, matches, RankingSettings{});
  EXPECT_EQ(ranking.order[0].robot, 0);
  EXPECT_FALSE(ranking.significant[0][1]);
}

TEST(RankingFit, BootstrapIsReproducibleAndSeeded) {
  std::vector<MatchPlaces> matches;
  addWins(matches, 0, 1, 7);
  addWins(matches, 1, 0, 5);
  addWins(matches, 1, 2, 6);
  addWins(matches, 2, 1, 6);
  RankingSettings settings;
  settings.seed = 42;
  Ranking a = rankRobots(3, matches, settings);
  Ranking b = rankRobots(3, matches, settings);
  settings.seed = 43;
  Ranking c = rankRobots(3, matches, settings);
  bool anyDifferent = false;
  for (size_t k = 0; k < a.order.size(); ++k) {
    EXPECT_EQ(a.order[k].robot, b.order[k].robot);
    EXPECT_EQ(a.order[k].low, b.order[k].low);
    EXPECT_EQ(a.order[k].high, b.order[k].high);
    EXPECT_EQ(a.order[k].rating, c.order[k].rating);  // the fit itself has no randomness
    anyDifferent = anyDifferent || a.order[k].low != c.order[k].low;
  }
  EXPECT_TRUE(anyDifferent);
}

}  // namespace

// Many robots, most pairs never met (a ladder's case), are solved on the
// pairs that met; a few by the dense inverse. Two copies of a table that
// never meet each other fit as the table alone (each robot's prior is its
// own draw against the fixed reference), so a table of 40 (dense) doubled
// to 80 (on the meetings) must give each copy the same ratings. Sparse and
// lopsided: a chain of close meetings and a few one-sided ones.
TEST(RankingFit, ManyRobotsOnTheirMeetingsFitAsTheDenseInverse) {
  const int n = 40;
  PairTotals alone(n), doubled(2 * n);
  auto meet = [&](int a, int b, int aWins, int bWins) {
    for (int copy = 0; copy < 2; ++copy) {
      std::vector<MatchPlaces> matches;
      addWins(matches, a + copy * n, b + copy * n, aWins);
      addWins(matches, b + copy * n, a + copy * n, bWins);
      for (const MatchPlaces& m : matches) {
        doubled.add(m);
        if (copy == 0) alone.add(m);
      }
    }
  };
  for (int i = 0; i + 1 < n; ++i) meet(i, i + 1, 2 + i % 3, 1 + i % 2);
  for (int i = 0; i + 7 < n; i += 7) meet(i, i + 7, 4, 0);
  meet(3, 30, 0, 5);
  const std::vector<double> small = fitRatings(alone);
  const std::vector<double> large = fitRatings(doubled);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(large[i], small[i], 1e-7) << "robot " << i;
    EXPECT_NEAR(large[i + n], small[i], 1e-7) << "robot " << i + n;
  }
  // The order is not a flat one, so the comparison means something.
  EXPECT_GT(
      *std::max_element(small.begin(), small.end()) - *std::min_element(small.begin(), small.end()),
      100.0);
}
