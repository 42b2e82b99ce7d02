// The tournament's ranking: a Bradley–Terry fit to the pairwise outcomes
// implied by each match's places, shown on an Elo-like scale, with intervals
// from a bootstrap over matches. Pure computation on plain tables (no files,
// no processes), so the fit is tested on hand-made results.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One match as the ranking sees it: who took part (robot indices) and the
// place of each (lower is better; equal places are a draw between them).
struct MatchPlaces {
  std::vector<int> robots;
  std::vector<double> places;
};

// Pairwise totals: score[i][j] is i's wins over j (a draw counts one half),
// games[i][j] how often i and j met.
struct PairTotals {
  explicit PairTotals(int robotCount);
  void add(const MatchPlaces& match);
  int robotCount() const { return static_cast<int>(score.size()); }
  std::vector<std::vector<double>> score;
  std::vector<std::vector<double>> games;
};

// Ratings on the Elo-like scale (400 · log10 of the Bradley–Terry strength),
// shifted so that their mean is kMeanRating. Each robot also plays one
// virtual draw against a fixed reference: a weak prior that keeps the fit
// finite when a robot wins or loses every meeting, and defined when some
// robots never met.
constexpr double kMeanRating = 1500.0;
std::vector<double> fitRatings(const PairTotals& totals);

struct RankingSettings {
  int bootstrapSamples = 400;
  uint64_t seed = 1;    // the bootstrap's resampling
  double level = 0.95;  // of the intervals
  // Where the fit starts, one rating per robot (a standing ranking refitted
  // after more matches: the last ratings); empty or of another size: the
  // mean. The fit converges to the same ratings from any start.
  std::vector<double> startRatings;
};

struct RankedRobot {
  int robot = 0;  // index into the tournament's robots
  int rank = 1;   // equal ratings share a rank
  double rating = kMeanRating;
  double low = kMeanRating;  // interval from the bootstrap
  double high = kMeanRating;
};

struct Ranking {
  std::vector<RankedRobot> order;  // best first
  // significant[i][j]: the interval of rating i − rating j excludes zero
  // (by robot index).
  std::vector<std::vector<bool>> significant;
  int matchesUsed = 0;
};

// Fits `matches` among `robotCount` robots. A robot that took part in no
// match still gets a row (at the mean rating, nothing significant).
Ranking rankRobots(int robotCount, const std::vector<MatchPlaces>& matches,
                   const RankingSettings& settings);

// Every pair of robots whose difference is not significant, neighbours in
// the ranking or not: (better, worse) by robot index, in ranking order of
// the better one, then of the worse. The one list that the terminal, the
// report and results.json all show.
std::vector<std::pair<int, int>> notSignificantPairs(const Ranking& ranking);
