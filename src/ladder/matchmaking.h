// Which pairs play next, chosen for what they teach the ratings: every
// active pair meets at least once before any meets again; then the version
// with the fewest matches plays the opponent whose rating is closest to its
// own relative to how uncertain both are. Pure: counts in, pairs out.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "ladder/storage/storage.h"

namespace ladder {

struct Candidate {
  Id version = 0;
  int matches = 0;  // played and still open
  double rating = 1500.0;
  double halfWidth = 400.0;  // half its interval: how uncertain the rating is
};

// Meetings so far (played and open) of each pair, smaller id first.
using PairCounts = std::map<std::pair<Id, Id>, int>;

// `wanted` pairings, each as (first, second); counts are updated as if each
// chosen pairing played one meeting per slot order (two matches).
std::vector<std::pair<Id, Id>> choosePairings(std::vector<Candidate> candidates, PairCounts counts,
                                              int wanted);

}  // namespace ladder
