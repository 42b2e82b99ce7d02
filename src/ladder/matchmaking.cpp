// Choosing pairings greedily by the rules above.
#include "ladder/matchmaking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace ladder {

std::vector<std::pair<Id, Id>> choosePairings(std::vector<Candidate> candidates, PairCounts counts,
                                              int wanted) {
  std::vector<std::pair<Id, Id>> chosen;
  const size_t n = candidates.size();
  if (n < 2) return chosen;
  // The counts by candidate position, only for pairs that met: a thousand
  // versions have half a million pairs, nearly all of which never met, so
  // nothing here scans every pair unless every pair has met.
  std::unordered_map<Id, size_t> position;
  for (size_t i = 0; i < n; ++i) position[candidates[i].version] = i;
  std::unordered_map<uint64_t, int> met;
  auto cell = [n](size_t i, size_t j) { return i < j ? i * n + j : j * n + i; };
  for (const auto& [pair, count] : counts) {
    auto a = position.find(pair.first), b = position.find(pair.second);
    if (a != position.end() && b != position.end() && a->second != b->second && count > 0) {
      met[cell(a->second, b->second)] += count;
    }
  }
  auto metOf = [&](size_t i, size_t j) {
    auto found = met.find(cell(i, j));
    return found == met.end() ? 0 : found->second;
  };
  // above[i]: i's partners that met more often than the least-met pair
  // count; a candidate with fewer than n - 1 has a partner at the least.
  int least = 0;
  std::vector<size_t> above(n, 0);
  auto recount = [&] {
    least = met.size() < n * (n - 1) / 2 ? 0 : std::numeric_limits<int>::max();
    if (least != 0) {
      for (const auto& [key, count] : met) least = std::min(least, count);
    }
    std::fill(above.begin(), above.end(), 0);
    for (const auto& [key, count] : met) {
      if (count > least) {
        above[key / n] += 1;
        above[key % n] += 1;
      }
    }
  };
  recount();
  for (int k = 0; k < wanted; ++k) {
    // The pairs that met least go first; of them, the version with the
    // fewest matches, against the partner that is (of the pair's busier
    // side) least played, then closest in rating against the uncertainty
    // of both.
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
      if (above[i] + 1 < n && (first == n || candidates[i].matches < candidates[first].matches)) {
        first = i;
      }
    }
    if (first == n) {
      recount();
      --k;
      continue;
    }
    const Candidate& a = candidates[first];
    size_t second = n;
    double bestScore = 0.0;
    for (size_t j = 0; j < n; ++j) {
      if (j == first || metOf(first, j) != least) continue;
      const Candidate& b = candidates[j];
      double closeness = std::fabs(a.rating - b.rating) / (a.halfWidth + b.halfWidth + 1.0);
      double score = 10.0 * std::max(a.matches, b.matches) + std::min(closeness, 9.0);
      if (second == n || score < bestScore) {
        second = j;
        bestScore = score;
      }
    }
    Candidate& x = candidates[first];
    Candidate& y = candidates[second];
    chosen.emplace_back(x.version, y.version);
    // One meeting per slot order.
    int& count = met[cell(first, second)];
    if (count == least) {
      above[first] += 1;
      above[second] += 1;
    }
    count += 2;
    x.matches += 2;
    y.matches += 2;
  }
  return chosen;
}

std::vector<Candidate> withinHourlyCap(std::vector<Candidate> candidates,
                                       const std::map<Id, int>& lastHour, int cap) {
  if (cap <= 0) return candidates;
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    auto count = lastHour.find(c.version);
    if (count == lastHour.end() || count->second < cap) kept.push_back(c);
  }
  return kept;
}

}  // namespace ladder
