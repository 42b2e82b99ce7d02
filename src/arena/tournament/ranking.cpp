// Bradley–Terry by Newton's method, and the bootstrap over matches and
// the normal approximation around it. A tournament's few robots solve each
// Newton step with the dense inverse; a ladder's hundreds of versions,
// most of which never met, by conjugate gradients on the pairs that met,
// which converge to the same fit.
#include "arena/tournament/ranking.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "arena/tournament/seeded_random.h"

namespace {

constexpr double kPriorGames = 1.0;  // virtual draws against the reference
constexpr int kMaxIterations = 200;
constexpr double kMaxStep = 2.0;      // in log-strength per Newton step
constexpr double kTolerance = 1e-10;  // in log-strength
constexpr double kEqualRating = 1e-6;
// Above this many robots a Newton step is solved on the pairs that met.
constexpr int kDenseRobots = 64;
constexpr double kSolveTolerance = 1e-14;  // the residual relative to the gradient's

// The same value as sorting and interpolating, by partial selection.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  double at = q * static_cast<double>(values.size() - 1);
  size_t below = static_cast<size_t>(std::floor(at));
  size_t above = std::min(below + 1, values.size() - 1);
  double t = at - static_cast<double>(below);
  std::nth_element(values.begin(), values.begin() + below, values.end());
  const double low = values[below];
  const double high =
      above == below ? low : *std::min_element(values.begin() + below + 1, values.end());
  return low * (1 - t) + high * t;
}

constexpr double kEloPerNat = 400.0 / 2.302585092994046;  // 400 / ln 10

// Solves a small dense symmetric positive-definite system by Gaussian
// elimination: returns the inverse of `m`.
std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> m) {
  const size_t n = m.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < n; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    std::swap(m[col], m[pivot]);
    std::swap(inv[col], inv[pivot]);
    double d = m[col][col];
    if (std::fabs(d) < 1e-300) continue;
    for (size_t k = 0; k < n; ++k) {
      m[col][k] /= d;
      inv[col][k] /= d;
    }
    for (size_t r = 0; r < n; ++r) {
      if (r == col || m[r][col] == 0.0) continue;
      double f = m[r][col];
      for (size_t k = 0; k < n; ++k) {
        m[r][k] -= f * m[col][k];
        inv[r][k] -= f * inv[col][k];
      }
    }
  }
  return inv;
}

// The same inverse for many robots, through the Cholesky factor L of `m`
// (m = L·Lᵀ, so m⁻¹ = L⁻ᵀ·L⁻¹), every inner loop along a row: a fraction of
// the elimination's work on a thousand robots.
std::vector<std::vector<double>> inverseByCholesky(std::vector<std::vector<double>> l) {
  const size_t n = l.size();
  for (size_t j = 0; j < n; ++j) {
    double d = l[j][j];
    for (size_t k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
    d = std::sqrt(std::max(d, 1e-300));
    l[j][j] = d;
    for (size_t i = j + 1; i < n; ++i) {
      const double* row = l[i].data();
      const double* pivot = l[j].data();
      double sum = row[j];
      for (size_t k = 0; k < j; ++k) sum -= row[k] * pivot[k];
      l[i][j] = sum / d;
    }
  }
  // u[j][i] = (L⁻¹)[i][j], so that both factors are read along rows.
  std::vector<std::vector<double>> u(n, std::vector<double>(n, 0.0));
  for (size_t j = 0; j < n; ++j) {
    double* column = u[j].data();
    column[j] = 1.0 / l[j][j];
    for (size_t i = j + 1; i < n; ++i) {
      const double* row = l[i].data();
      double sum = 0.0;
      for (size_t k = j; k < i; ++k) sum += row[k] * column[k];
      column[i] = -sum / row[i];
    }
  }
  std::vector<std::vector<double>> inv(n, std::vector<double>(n, 0.0));
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a; b < n; ++b) {
      const double* x = u[a].data();
      const double* y = u[b].data();
      double sum = 0.0;
      for (size_t k = b; k < n; ++k) sum += x[k] * y[k];
      inv[a][b] = inv[b][a] = sum;
    }
  }
  return inv;
}

// The information matrix of the log-strengths at `strength`: minus the
// Hessian of the log-likelihood, prior included (which makes it positive
// definite).
std::vector<std::vector<double>> information(const PairTotals& totals,
                                             const std::vector<double>& strength) {
  const int n = totals.robotCount();
  std::vector<std::vector<double>> info(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    double pr = strength[i] / (strength[i] + 1.0);
    info[i][i] += kPriorGames * pr * (1 - pr);
    for (int j = 0; j < n; ++j) {
      if (i == j || totals.games[i][j] <= 0) continue;
      double p = strength[i] / (strength[i] + strength[j]);
      double w = totals.games[i][j] * p * (1 - p);
      info[i][i] += w;
      info[i][j] -= w;
    }
  }
  return info;
}

// The pairs that met (i < j) with their games.
// The pairs that met (i < j) with their games and i's score over j.
struct Meeting {
  int i, j;
  double games;
  double score;
};

std::vector<Meeting> meetingsOf(const PairTotals& totals) {
  std::vector<Meeting> meetings;
  const int n = totals.robotCount();
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (totals.games[i][j] > 0) {
        meetings.push_back({i, j, totals.games[i][j], totals.score[i][j]});
      }
    }
  }
  return meetings;
}

// Solves information · step = gradient for a Newton step, the information
// matrix (see information()) kept as its diagonal and the weights of the
// pairs that met: conjugate gradients preconditioned by the diagonal. The
// matrix is positive definite (the prior), so they converge.
std::vector<double> solveOnMeetings(const std::vector<Meeting>& meetings,
                                    const std::vector<double>& strength,
                                    const std::vector<double>& gradient) {
  const size_t n = strength.size();
  std::vector<double> diagonal(n), weight(meetings.size());
  for (size_t i = 0; i < n; ++i) {
    double pr = strength[i] / (strength[i] + 1.0);
    diagonal[i] = kPriorGames * pr * (1 - pr);
  }
  for (size_t k = 0; k < meetings.size(); ++k) {
    const Meeting& m = meetings[k];
    double p = strength[m.i] / (strength[m.i] + strength[m.j]);
    weight[k] = m.games * p * (1 - p);
    diagonal[m.i] += weight[k];
    diagonal[m.j] += weight[k];
  }
  auto times = [&](const std::vector<double>& x, std::vector<double>& out) {
    for (size_t i = 0; i < n; ++i) out[i] = diagonal[i] * x[i];
    for (size_t k = 0; k < meetings.size(); ++k) {
      out[meetings[k].i] -= weight[k] * x[meetings[k].j];
      out[meetings[k].j] -= weight[k] * x[meetings[k].i];
    }
  };
  auto dot = [n](const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
  };
  std::vector<double> x(n, 0.0), r = gradient, z(n), p(n), q(n);
  for (size_t i = 0; i < n; ++i) z[i] = r[i] / diagonal[i];
  p = z;
  double rz = dot(r, z);
  const double stop = kSolveTolerance * kSolveTolerance * dot(gradient, gradient);
  for (size_t iteration = 0; iteration < 2 * n + 50 && dot(r, r) > stop; ++iteration) {
    times(p, q);
    const double pq = dot(p, q);
    if (pq <= 0) break;
    const double alpha = rz / pq;
    for (size_t i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      z[i] = r[i] / diagonal[i];
    }
    const double next = dot(r, z);
    const double beta = next / rz;
    rz = next;
    for (size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
  }
  return x;
}

// The Bradley–Terry strengths on the reference player's scale (its
// strength is 1): Newton's method on the log-strengths, whose
// log-likelihood is concave; steps are capped so that a far start cannot
// overshoot. Starts from `strength` when it has the right size.
// The same fit from the pairs that met alone.
std::vector<double> fitOnMeetings(int n, const std::vector<Meeting>& meetings,
                                  std::vector<double> strength) {
  if (static_cast<int>(strength.size()) != n) strength.assign(n, 1.0);
  std::vector<double> wins(n, 0.5 * kPriorGames);
  for (const Meeting& m : meetings) {
    wins[m.i] += m.score;
    wins[m.j] += m.games - m.score;
  }
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    std::vector<double> gradient(n);
    for (int i = 0; i < n; ++i) {
      gradient[i] = wins[i] - kPriorGames * strength[i] / (strength[i] + 1.0);
    }
    for (const Meeting& m : meetings) {
      double p = strength[m.i] / (strength[m.i] + strength[m.j]);
      gradient[m.i] -= m.games * p;
      gradient[m.j] -= m.games * (1 - p);
    }
    std::vector<double> step = solveOnMeetings(meetings, strength, gradient);
    double change = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = std::clamp(step[i], -kMaxStep, kMaxStep);
      strength[i] *= std::exp(s);
      change = std::max(change, std::fabs(s));
    }
    if (change < kTolerance) break;
  }
  return strength;
}

std::vector<double> fitStrengths(const PairTotals& totals, std::vector<double> strength) {
  const int n = totals.robotCount();
  if (n > kDenseRobots) return fitOnMeetings(n, meetingsOf(totals), std::move(strength));
  if (static_cast<int>(strength.size()) != n) strength.assign(n, 1.0);
  std::vector<double> wins(n, 0.5 * kPriorGames);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) wins[i] += totals.score[i][j];
  }
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    std::vector<double> gradient(n);
    for (int i = 0; i < n; ++i) {
      double expected = kPriorGames * strength[i] / (strength[i] + 1.0);
      for (int j = 0; j < n; ++j) {
        if (j != i && totals.games[i][j] > 0) {
          expected += totals.games[i][j] * strength[i] / (strength[i] + strength[j]);
        }
      }
      gradient[i] = wins[i] - expected;
    }
    std::vector<std::vector<double>> inv = inverse(information(totals, strength));
    double change = 0.0;
    for (int i = 0; i < n; ++i) {
      double step = 0.0;
      for (int j = 0; j < n; ++j) step += inv[i][j] * gradient[j];
      step = std::clamp(step, -kMaxStep, kMaxStep);
      strength[i] *= std::exp(step);
      change = std::max(change, std::fabs(step));
    }
    if (change < kTolerance) break;
  }
  return strength;
}

// The covariance of the centred ratings (Elo units squared) from the fit's
// information matrix, which the reference player's prior makes invertible.
// The bootstrap alone is overconfident with few distinct matches (one match
// resampled is always the same match); this keeps such claims honest.
std::vector<std::vector<double>> ratingCovariance(const PairTotals& totals,
                                                  const std::vector<double>& strength) {
  const int n = totals.robotCount();
  std::vector<std::vector<double>> info = information(totals, strength);
  std::vector<std::vector<double>> c = n > kDenseRobots ? inverseByCholesky(info) : inverse(info);
  // Centre: rating_i − mean rating.
  std::vector<double> rowMean(n, 0.0);
  double allMean = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) rowMean[i] += c[i][j] / n;
    allMean += rowMean[i] / n;
  }
  std::vector<std::vector<double>> centred(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      centred[i][j] = (c[i][j] - rowMean[i] - rowMean[j] + allMean) * kEloPerNat * kEloPerNat;
    }
  }
  return centred;
}

// The normal quantile for a two-sided `level` (0.8 to 0.999).
double normalQuantile(double level) {
  double p = 1.0 - (1.0 - level) / 2.0;
  // Acklam's rational approximation, central region.
  double q = p - 0.5, r = q * q;
  return (((((-3.969683028665376e+01 * r + 2.209460984245205e+02) * r - 2.759285104469687e+02) * r +
            1.383577518672690e+02) *
               r -
           3.066479806614716e+01) *
              r +
          2.506628277459239e+00) *
         q /
         (((((-5.447609879822406e+01 * r + 1.615858368580409e+02) * r - 1.556989798598866e+02) * r +
            6.680131188771972e+01) *
               r -
           1.328068155288572e+01) *
              r +
          1.0);
}

}  // namespace

PairTotals::PairTotals(int robotCount)
    : score(robotCount, std::vector<double>(robotCount, 0.0)),
      games(robotCount, std::vector<double>(robotCount, 0.0)) {}

void PairTotals::add(const MatchPlaces& match) {
  const size_t n = std::min(match.robots.size(), match.places.size());
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      int i = match.robots[a];
      int j = match.robots[b];
      if (i == j || i < 0 || j < 0 || i >= robotCount() || j >= robotCount()) continue;
      double si = match.places[a] < match.places[b]   ? 1.0
                  : match.places[a] > match.places[b] ? 0.0
                                                      : 0.5;
      score[i][j] += si;
      score[j][i] += 1.0 - si;
      games[i][j] += 1.0;
      games[j][i] += 1.0;
    }
  }
}

// Centred Elo-like ratings from strengths.
static std::vector<double> ratingsOf(const std::vector<double>& strength) {
  const size_t n = strength.size();
  std::vector<double> ratings(n);
  for (size_t i = 0; i < n; ++i) ratings[i] = 400.0 * std::log10(strength[i]);
  double mean = n > 0 ? std::accumulate(ratings.begin(), ratings.end(), 0.0) / n : 0.0;
  for (double& r : ratings) r += kMeanRating - mean;
  return ratings;
}

std::vector<double> fitRatings(const PairTotals& totals) {
  return ratingsOf(fitStrengths(totals, {}));
}

Ranking rankRobots(int robotCount, const std::vector<MatchPlaces>& matches,
                   const RankingSettings& settings) {
  Ranking ranking;
  ranking.matchesUsed = static_cast<int>(matches.size());
  PairTotals all(robotCount);
  for (const MatchPlaces& match : matches) all.add(match);
  std::vector<double> start;
  if (static_cast<int>(settings.startRatings.size()) == robotCount) {
    // Strengths relative to the reference at the mean; the shift between
    // the two scales only moves the start.
    for (double rating : settings.startRatings) {
      start.push_back(std::pow(10.0, (rating - kMeanRating) / 400.0));
    }
  }
  const std::vector<double> strength = fitStrengths(all, start);
  std::vector<double> ratings = ratingsOf(strength);
  std::vector<std::vector<double>> covariance = ratingCovariance(all, strength);
  const double z = normalQuantile(settings.level);

  // Each bootstrap sample draws as many matches as were played, with
  // replacement, and refits.
  std::vector<std::vector<double>> samples;  // samples[s][robot]
  if (!matches.empty()) {
    SeededRandom random(deriveSeed(settings.seed, 0xB007));
    if (robotCount > kDenseRobots) {
      // Many robots: each sample counts only the pairs that met (as the
      // full fit's list: a sample meets no other pairs), each match's share
      // of them worked out once.
      const std::vector<Meeting> met = meetingsOf(all);
      std::map<std::pair<int, int>, size_t> indexOf;
      for (size_t k = 0; k < met.size(); ++k) indexOf[{met[k].i, met[k].j}] = k;
      struct Share {
        size_t meeting;
        double score;  // of the meeting's first robot
      };
      std::vector<std::vector<Share>> shares(matches.size());
      for (size_t k = 0; k < matches.size(); ++k) {
        // The pairs and scores PairTotals::add counts.
        const MatchPlaces& match = matches[k];
        const size_t count = std::min(match.robots.size(), match.places.size());
        for (size_t a = 0; a < count; ++a) {
          for (size_t b = a + 1; b < count; ++b) {
            int i = match.robots[a], j = match.robots[b];
            if (i == j || i < 0 || j < 0 || i >= robotCount || j >= robotCount) continue;
            double si = match.places[a] < match.places[b]   ? 1.0
                        : match.places[a] > match.places[b] ? 0.0
                                                            : 0.5;
            if (i < j) {
              shares[k].push_back({indexOf.at({i, j}), si});
            } else {
              shares[k].push_back({indexOf.at({j, i}), 1.0 - si});
            }
          }
        }
      }
      std::vector<Meeting> sample;
      for (int s = 0; s < settings.bootstrapSamples; ++s) {
        sample = met;
        for (Meeting& m : sample) m.games = m.score = 0.0;
        for (size_t k = 0; k < matches.size(); ++k) {
          for (const Share& share : shares[random.below(matches.size())]) {
            sample[share.meeting].games += 1.0;
            sample[share.meeting].score += share.score;
          }
        }
        sample.erase(std::remove_if(sample.begin(), sample.end(),
                                    [](const Meeting& m) { return m.games <= 0; }),
                     sample.end());
        samples.push_back(ratingsOf(fitOnMeetings(robotCount, sample, strength)));
      }
    }
    for (int s = 0; s < settings.bootstrapSamples && robotCount <= kDenseRobots; ++s) {
      PairTotals totals(robotCount);
      for (size_t k = 0; k < matches.size(); ++k) totals.add(matches[random.below(matches.size())]);
      // Started from the full fit, which every sample is close to.
      samples.push_back(ratingsOf(fitStrengths(totals, strength)));
    }
  }
  const double tail = (1.0 - settings.level) / 2.0;
  ranking.significant.assign(robotCount, std::vector<bool>(robotCount, false));
  std::vector<double> differences(samples.size());
  for (int i = 0; i < robotCount; ++i) {
    for (int j = i + 1; j < robotCount; ++j) {
      if (samples.empty()) continue;
      double d = ratings[i] - ratings[j];
      double spread =
          z * std::sqrt(std::max(0.0, covariance[i][i] + covariance[j][j] - 2 * covariance[i][j]));
      // The interval is the wider of the normal one and the bootstrap's: a
      // normal one that holds zero decides alone.
      if (d - spread <= kEqualRating && d + spread >= -kEqualRating) continue;
      for (size_t s = 0; s < samples.size(); ++s) differences[s] = samples[s][i] - samples[s][j];
      double low = std::min(quantile(differences, tail), d - spread);
      double high = std::max(quantile(differences, 1.0 - tail), d + spread);
      bool significant = low > kEqualRating || high < -kEqualRating;
      ranking.significant[i][j] = ranking.significant[j][i] = significant;
    }
  }

  for (int i = 0; i < robotCount; ++i) {
    RankedRobot row;
    row.robot = i;
    row.rating = ratings[i];
    double spread = z * std::sqrt(std::max(0.0, covariance[i][i]));
    row.low = ratings[i] - spread;
    row.high = ratings[i] + spread;
    if (!samples.empty()) {
      std::vector<double> mine;
      for (const auto& sample : samples) mine.push_back(sample[i]);
      row.low = std::min(quantile(mine, tail), row.low);
      row.high = std::max(quantile(mine, 1.0 - tail), row.high);
    }
    ranking.order.push_back(row);
  }
  std::stable_sort(ranking.order.begin(), ranking.order.end(),
                   [](const RankedRobot& a, const RankedRobot& b) { return a.rating > b.rating; });
  for (size_t k = 0; k < ranking.order.size(); ++k) {
    bool tied =
        k > 0 && std::fabs(ranking.order[k].rating - ranking.order[k - 1].rating) <= kEqualRating;
    ranking.order[k].rank = tied ? ranking.order[k - 1].rank : static_cast<int>(k) + 1;
  }
  return ranking;
}

std::vector<std::pair<int, int>> notSignificantPairs(const Ranking& ranking) {
  std::vector<std::pair<int, int>> pairs;
  const auto& order = ranking.order;
  for (size_t x = 0; x < order.size(); ++x) {
    for (size_t y = x + 1; y < order.size(); ++y) {
      if (!ranking.significant[order[x].robot][order[y].robot]) {
        pairs.emplace_back(order[x].robot, order[y].robot);
      }
    }
  }
  return pairs;
}
