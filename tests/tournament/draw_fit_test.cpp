// Draws in the tournament's fit: a shared place counts half a win to each
// robot, checked against ratings solved by hand, and a match whose standings
// share first place reaches the fit as that half.
#include <gtest/gtest.h>

#include <cmath>

#include "arena/tournament/match_record.h"
#include "arena/tournament/ranking.h"

using nlohmann::json;

namespace {

// With one virtual draw each against the reference (strength 1), two robots
// with scores a and b (a + b = g meetings) have strengths x and 1/x, where
// x solves  (b + 1/2)(x + 1)(x^2 + 1) = g (x + 1) + (x^2 + 1)  (the fit's
// equation for the second robot; the first one's follows from it). Their
// ratings are 1500 ± 400 log10 x.
double strengthByHand(double a, double b) {
  const double g = a + b;
  auto f = [&](double x) { return (b + 0.5) * (x + 1) * (x * x + 1) - g * (x + 1) - (x * x + 1); };
  double low = 1e-6, high = 1e6;  // f(low) < 0 < f(high) when a >= b
  for (int k = 0; k < 200; ++k) {
    double mid = std::sqrt(low * high);
    (f(mid) < 0 ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

TEST(DrawFit, OneWinAndOneDrawByHand) {
  PairTotals totals(2);
  totals.add({{0, 1}, {1, 2}});  // 0 places ahead
  totals.add({{1, 0}, {1, 1}});  // a shared place
  EXPECT_EQ(totals.score[0][1], 1.5);
  EXPECT_EQ(totals.score[1][0], 0.5);
  EXPECT_EQ(totals.games[0][1], 2.0);
  // Here the equation is x^3 - x - 2 = 0, whose real root is Cardano's.
  const double root = std::sqrt(1.0 - 1.0 / 27.0);
  const double x = std::cbrt(1.0 + root) + std::cbrt(1.0 - root);
  EXPECT_NEAR(x * x * x - x - 2.0, 0.0, 1e-12);
  const std::vector<double> ratings = fitRatings(totals);
  ASSERT_EQ(ratings.size(), 2u);
  EXPECT_NEAR(ratings[0], 1500.0 + 400.0 * std::log10(x), 1e-6);  // 1572.9
  EXPECT_NEAR(ratings[1], 1500.0 - 400.0 * std::log10(x), 1e-6);
}

TEST(DrawFit, ADrawIsHalfAWinNeitherDroppedNorAWin) {
  const struct {
    const char* what;
    std::vector<MatchPlaces> matches;
    double a, b;  // the scores the fit must see
  } cases[] = {
      {"one win, one draw", {{{0, 1}, {1, 2}}, {{0, 1}, {1, 1}}}, 1.5, 0.5},
      {"one win alone", {{{0, 1}, {1, 2}}}, 1.0, 0.0},
      {"one win, the draw counted as a win", {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}}, 2.0, 0.0},
      {"three draws", {{{0, 1}, {2, 2}}, {{1, 0}, {1, 1}}, {{0, 1}, {1, 1}}}, 1.5, 1.5},
      {"two wins each and a draw",
       {{{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}, {{1, 0}, {1, 2}}, {{0, 1}, {2, 1}}, {{0, 1}, {3, 3}}},
       2.5,
       2.5},
  };
  std::vector<double> gaps;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PairTotals totals(2);
    for (const MatchPlaces& m : c.matches) totals.add(m);
    EXPECT_EQ(totals.score[0][1], c.a);
    EXPECT_EQ(totals.score[1][0], c.b);
    const std::vector<double> ratings = fitRatings(totals);
    const double x = strengthByHand(c.a, c.b);
    EXPECT_NEAR(ratings[0], 1500.0 + 400.0 * std::log10(x), 1e-6);
    EXPECT_NEAR(ratings[1], 1500.0 - 400.0 * std::log10(x), 1e-6);
    gaps.push_back(ratings[0] - ratings[1]);
  }
  // The draw sits between dropping it and counting it as a win.
  EXPECT_LT(gaps[0], gaps[1]);
  EXPECT_LT(gaps[1], gaps[2]);
  EXPECT_NEAR(gaps[3], 0.0, 1e-9);
  EXPECT_NEAR(gaps[4], 0.0, 1e-9);
}

// Standings that share first place, as a match writes them, reach the fit
// as a draw between those two and a win of each over the third.
TEST(DrawFit, SharedPlacesInAMatchFileAreADraw) {
  json standings = json::array();
  const int places[] = {1, 1, 3};
  for (int s = 0; s < 3; ++s) {
    standings.push_back({{"place", places[s]},
                         {"id", s + 1},
                         {"slot", s + 1},
                         {"name", "r" + std::to_string(s)},
                         {"aheadBy", s == 0   ? "draw"
                                     : s == 1 ? "alive"
                                              : "-"}});
  }
  ScheduledMatch match;
  match.robots = {2, 0, 1};
  match.seed = 7;
  std::string problem;
  std::optional<MatchRecord> record =
      readMatchRecord({{"seed", 7}, {"standings", standings}}, match, {"/c", "/a", "/b"}, problem);
  ASSERT_TRUE(record) << problem;
  PairTotals totals(3);
  totals.add(placesOf(*record));
  EXPECT_EQ(totals.score[2][0], 0.5);  // slots 1 and 2 shared first
  EXPECT_EQ(totals.score[0][2], 0.5);
  EXPECT_EQ(totals.score[2][1], 1.0);
  EXPECT_EQ(totals.score[0][1], 1.0);
  EXPECT_EQ(totals.score[1][0], 0.0);
}

}  // namespace
