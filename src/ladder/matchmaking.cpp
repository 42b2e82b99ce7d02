// Choosing pairings greedily by the rules above.
#include "ladder/matchmaking.h"

#include <algorithm>
#include <cmath>

namespace ladder {

std::vector<std::pair<Id, Id>> choosePairings(std::vector<Candidate> candidates, PairCounts counts,
                                              int wanted) {
  std::vector<std::pair<Id, Id>> chosen;
  if (candidates.size() < 2) return chosen;
  auto key = [](Id a, Id b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  // The pair counts in a dense table by candidate position, read once from
  // the map: each pairing scans every pair, which at a thousand versions
  // is half a million reads per pairing.
  const size_t n = candidates.size();
  std::vector<int> met(n * n, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      auto found = counts.find(key(candidates[i].version, candidates[j].version));
      met[i * n + j] = found == counts.end() ? 0 : found->second;
    }
  }
  for (int k = 0; k < wanted; ++k) {
    // The least-met pair count over all pairs: pairs above it wait.
    int least = -1;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        int c = met[i * n + j];
        if (least < 0 || c < least) least = c;
      }
    }
    size_t bestI = 0, bestJ = 1;
    bool found = false;
    double bestScore = 0.0;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        if (met[i * n + j] != least) continue;
        const Candidate& a = candidates[i];
        const Candidate& b = candidates[j];
        // Fewest matches first (of the pair's busier side too), then close
        // ratings against the uncertainty of both.
        double closeness = std::fabs(a.rating - b.rating) / (a.halfWidth + b.halfWidth + 1.0);
        double score = 1000.0 * std::min(a.matches, b.matches) +
                       10.0 * std::max(a.matches, b.matches) + std::min(closeness, 9.0);
        if (!found || score < bestScore) {
          found = true;
          bestScore = score;
          bestI = i;
          bestJ = j;
        }
      }
    }
    Candidate& a = candidates[bestI];
    Candidate& b = candidates[bestJ];
    chosen.emplace_back(a.version, b.version);
    met[bestI * n + bestJ] += 2;
    a.matches += 2;
    b.matches += 2;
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
