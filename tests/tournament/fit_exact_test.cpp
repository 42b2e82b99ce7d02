// The ranking fit against figures worked out by hand rather than read off
// the code. Two robots have a closed form: each also draws once with the
// reference (strength 1), and adding the two likelihood equations gives
// s0 / (s0 + 1) + s1 / (s1 + 1) = 1, so s1 = 1 / s0 and one equation in
// s = s0 is left, n·s² / (s² + 1) + s / (s + 1) = wins + ½, whose left side
// grows with s (solved here by bisection). Its information matrix inverts
// by hand as well, which gives the normal part of the intervals, and with a
// fixed seed the bootstrap's samples are the same resampled matches every
// time, so the whole interval is exact. For more robots the fit must solve
// its likelihood equations, which are checked directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "arena/tournament/ranking.h"
#include "arena/tournament/seeded_random.h"

namespace {

const double kEloPerNat = 400.0 / std::log(10.0);
const double kZ95 = 1.959963984540054;  // the normal quantile for a 95% two-sided interval
// The bootstrap's part number of the tournament seed, as ranking.cpp draws it.
constexpr uint64_t kBootstrapPart = 0xB007;

// Two robots: robot 0's strength when it scored `wins` (draws count ½) of
// `games` against robot 1.
double closedFormStrength(double wins, int games) {
  auto excess = [&](double s) { return games * s * s / (s * s + 1) + s / (s + 1) - (wins + 0.5); };
  double low = 1e-9, high = 1e9;
  for (int k = 0; k < 200; ++k) {
    double mid = std::sqrt(low * high);
    (excess(mid) < 0 ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

// Robot 0's rating on the centred scale (robot 1's is 3000 minus it).
double closedFormRating(double wins, int games) {
  return kMeanRating + 400.0 * std::log10(closedFormStrength(wins, games));
}

// The variance (Elo²) of robot 0's centred rating, and of the difference
// of the two: with b = n·p(1−p) between them and q = s/(s+1)² against the
// reference, the centred covariance is ±1 / (2(2b + q)) in nats².
struct TwoRobotVariance {
  double rating;
  double difference;
};
TwoRobotVariance closedFormVariance(double wins, int games) {
  double s = closedFormStrength(wins, games);
  double p = s * s / (s * s + 1);
  double b = games * p * (1 - p);
  double q = s / ((s + 1) * (s + 1));
  double unit = kEloPerNat * kEloPerNat / (2 * (2 * b + q));
  return {unit, 4 * unit};
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  size_t below = static_cast<size_t>(std::floor(at));
  size_t above = std::min(below + 1, values.size() - 1);
  double t = at - static_cast<double>(below);
  return values[below] * (1 - t) + values[above] * t;
}

// Two-robot matches: outcome[k] is 1 when robot 0 won match k, 0 when it
// lost, 0.5 for a draw.
std::vector<MatchPlaces> twoRobotMatches(const std::vector<double>& outcome) {
  std::vector<MatchPlaces> matches;
  for (double o : outcome) {
    matches.push_back({{0, 1}, {o == 0 ? 2.0 : 1.0, o == 1 ? 2.0 : 1.0}});
  }
  return matches;
}

double ratingOf(const Ranking& ranking, int robot) {
  for (const RankedRobot& row : ranking.order) {
    if (row.robot == robot) return row.rating;
  }
  return NAN;
}

const RankedRobot& rowOf(const Ranking& ranking, int robot) {
  for (const RankedRobot& row : ranking.order) {
    if (row.robot == robot) return row;
  }
  return ranking.order.front();
}

TEST(FitExact, TwoRobotsMatchTheClosedForm) {
  struct Case {
    double wins;
    int games;
  };
  // Lopsided tables are where a fit stopped early is furthest off.
  const Case cases[] = {{9, 10}, {1, 10}, {3, 4}, {20, 20}, {0, 1}, {7.5, 12}, {5, 10}, {40, 50}};
  for (const Case& c : cases) {
    PairTotals totals(2);
    totals.score = {{0, c.wins}, {c.games - c.wins, 0}};
    totals.games = {{0, double(c.games)}, {double(c.games), 0}};
    std::vector<double> ratings = fitRatings(totals);
    double expected = closedFormRating(c.wins, c.games);
    EXPECT_NEAR(ratings[0], expected, 1e-6) << c.wins << " of " << c.games;
    EXPECT_NEAR(ratings[1], 2 * kMeanRating - expected, 1e-6) << c.wins << " of " << c.games;
  }
  // A figure to hold on to: nine wins in ten is 170.8 points above the mean.
  PairTotals nineOfTen(2);
  nineOfTen.score = {{0, 9}, {1, 0}};
  nineOfTen.games = {{0, 10}, {10, 0}};
  EXPECT_NEAR(fitRatings(nineOfTen)[0], 1670.8, 0.05);
}

// The likelihood equations, for any number of robots: each robot's score
// (its virtual draw's half included) equals what the fitted strengths
// expect. The centred ratings leave the reference's place open; the
// equations summed say Σ s_i / (s_i + 1) = robots / 2, which fixes it.
TEST(FitExact, ManyRobotsSolveTheirLikelihoodEquations) {
  // A table with every kind of pair: lopsided, even, unmet, drawn.
  PairTotals totals(4);
  auto meet = [&](int i, int j, double iScore, double games) {
    totals.score[i][j] += iScore;
    totals.score[j][i] += games - iScore;
    totals.games[i][j] += games;
    totals.games[j][i] += games;
  };
  meet(0, 1, 11, 12);
  meet(1, 2, 6, 12);
  meet(2, 3, 2.5, 9);
  meet(0, 3, 8, 8);
  meet(0, 2, 4, 7);
  std::vector<double> ratings = fitRatings(totals);
  ASSERT_EQ(ratings.size(), 4u);
  auto strengths = [&](double shift) {
    std::vector<double> s;
    for (double r : ratings) s.push_back(std::pow(10.0, (r - kMeanRating + shift) / 400.0));
    return s;
  };
  double low = -4000, high = 4000;
  for (int k = 0; k < 200; ++k) {
    double mid = (low + high) / 2;
    double sum = 0;
    for (double s : strengths(mid)) sum += s / (s + 1);
    (sum < 2.0 ? low : high) = mid;
  }
  std::vector<double> s = strengths((low + high) / 2);
  for (int i = 0; i < 4; ++i) {
    double scored = 0.5, expected = s[i] / (s[i] + 1);
    for (int j = 0; j < 4; ++j) {
      scored += totals.score[i][j];
      if (j != i) expected += totals.games[i][j] * s[i] / (s[i] + s[j]);
    }
    EXPECT_NEAR(scored, expected, 1e-7) << "robot " << i;
  }
}

// rankRobots on two robots with a fixed seed: the ratings are the closed
// form, and each interval is the wider of the bootstrap's (every sample's
// matches drawn again from the same seed, refitted by the closed form) and
// the normal one. Each table ends with a match unlike the others; in the
// even one the bootstrap's side is the wider, so a bootstrap that never drew
// the last match moves both ends (by 11 and 83 points).
TEST(FitExact, FixedSeedIntervalIsTheBootstrapsAndTheNormalOnes) {
  struct Case {
    const char* what;
    std::vector<double> outcome;
    uint64_t seed;
  };
  const Case cases[] = {
      {"five wins, then a loss", {1, 1, 1, 1, 1, 0}, 1},
      {"a loss last of nine", {1, 1, 1, 1, 0.5, 1, 1, 1, 0}, 7},
      {"even, a draw last", {1, 0, 1, 0, 0.5}, 3},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.outcome.size());
    double wins = 0;
    for (double o : c.outcome) wins += o;
    RankingSettings settings;
    settings.seed = c.seed;
    Ranking ranking = rankRobots(2, twoRobotMatches(c.outcome), settings);
    const double rating = closedFormRating(wins, n);
    ASSERT_NEAR(ratingOf(ranking, 0), rating, 1e-6) << c.what;

    SeededRandom random(deriveSeed(c.seed, kBootstrapPart));
    std::vector<double> mine, differences;
    for (int sample = 0; sample < settings.bootstrapSamples; ++sample) {
      double sampleWins = 0;
      for (int k = 0; k < n; ++k) sampleWins += c.outcome[random.below(n)];
      double r = closedFormRating(sampleWins, n);
      mine.push_back(r);
      differences.push_back(2 * (r - kMeanRating));
    }
    TwoRobotVariance variance = closedFormVariance(wins, n);
    const double spread = kZ95 * std::sqrt(variance.rating);
    const double low = std::min(quantile(mine, 0.025), rating - spread);
    const double high = std::max(quantile(mine, 0.975), rating + spread);
    EXPECT_NEAR(rowOf(ranking, 0).low, low, 1e-6) << c.what;
    EXPECT_NEAR(rowOf(ranking, 0).high, high, 1e-6) << c.what;
    EXPECT_NEAR(rowOf(ranking, 1).low, 2 * kMeanRating - high, 1e-6) << c.what;
    EXPECT_NEAR(rowOf(ranking, 1).high, 2 * kMeanRating - low, 1e-6) << c.what;

    const double d = 2 * (rating - kMeanRating);
    const double dSpread = kZ95 * std::sqrt(variance.difference);
    const double dLow = std::min(quantile(differences, 0.025), d - dSpread);
    const double dHigh = std::max(quantile(differences, 0.975), d + dSpread);
    EXPECT_EQ(ranking.significant[0][1], dLow > 1e-6 || dHigh < -1e-6) << c.what;
  }
}

// Verdicts at the edge, each one win either side of it: nine wins in ten
// and eleven in fourteen are significant at 95%, eight in ten and ten in
// fourteen are not; three in three is too few.
TEST(FitExact, SignificanceFollowsTheExactInterval) {
  struct Case {
    int wins;
    int games;
    bool significant;
  };
  const Case cases[] = {{9, 10, true},   {8, 10, false}, {11, 14, true},
                        {10, 14, false}, {3, 3, false},  {20, 20, true}};
  for (const Case& c : cases) {
    std::vector<double> outcome(c.games, 0.0);
    for (int k = 0; k < c.wins; ++k) outcome[k] = 1.0;
    Ranking ranking = rankRobots(2, twoRobotMatches(outcome), RankingSettings{});
    EXPECT_NEAR(ratingOf(ranking, 0), closedFormRating(c.wins, c.games), 1e-6);
    EXPECT_EQ(ranking.significant[0][1], c.significant) << c.wins << " of " << c.games;
  }
}

}  // namespace
