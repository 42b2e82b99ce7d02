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
  for (int n = 0; n < wanted; ++n) {
    // The least-met pair count over all pairs: pairs above it wait.
    int least = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      for (size_t j = i + 1; j < candidates.size(); ++j) {
        int c = counts[key(candidates[i].version, candidates[j].version)];
        if (least < 0 || c < least) least = c;
      }
    }
    size_t bestI = 0, bestJ = 1;
    bool found = false;
    double bestScore = 0.0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      for (size_t j = i + 1; j < candidates.size(); ++j) {
        const Candidate& a = candidates[i];
        const Candidate& b = candidates[j];
        if (counts[key(a.version, b.version)] != least) continue;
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
    counts[key(a.version, b.version)] += 2;
    a.matches += 2;
    b.matches += 2;
  }
  return chosen;
}

}  // namespace ladder
