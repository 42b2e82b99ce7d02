// Choosing melee groups greedily by the rules above.
#include "ladder/melee_matchmaking.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ladder {

namespace {

// Picks melee groups greedily, one at a time. Each group starts from the pair that choosePairings
// returns, grows by the candidate with the smallest key, and is then booked into the local
// candidates and counts as if played, so that the next group takes it into account. Meetings are
// stored with the smaller id first; a lookup or update that skipped this would split a pair over
// two entries. The remaining functions turn a group into its matches, size a batch, count meetings
// and apply the hourly cap.
std::pair<Id, Id> key(Id a, Id b) {
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

std::vector<std::vector<Id>> chooseGroups(std::vector<Candidate> candidates, PairCounts counts,
                                          int size, int wanted) {
  std::vector<std::vector<Id>> groups;
  const size_t n = candidates.size();
  if (n < 2 || size < 2) return groups;
  // Three candidates with a size of 4 make groups of three, and without this bound the growing
  // loop would run out of candidates.
  const size_t members = std::min(static_cast<size_t>(size), n);
  std::map<Id, size_t> position;
  for (size_t i = 0; i < n; ++i) position[candidates[i].version] = i;
  auto meetings = [&](Id a, Id b) {
    auto found = counts.find(key(a, b));
    return found == counts.end() ? 0 : found->second;
  };
  for (int g = 0; g < wanted; ++g) {
    // The first pair by the pair rule: one of the least-met pairs, so that
    // every group teaches a pair that has waited longest. Its count is the
    // least, which no pair's scan is needed for.
    auto first = choosePairings(candidates, counts, 1);
    if (first.empty()) break;
    const int least = meetings(first[0].first, first[0].second);
    std::vector<size_t> group{position[first[0].first], position[first[0].second]};
    while (group.size() < members) {
      // Pairs with the group that would wait (met more than the least),
      // then matches, then closeness to the group: smallest first.
      size_t best = n;
      std::tuple<int, int, double> bestKey;
      for (size_t c = 0; c < n; ++c) {
        if (std::find(group.begin(), group.end(), c) != group.end()) continue;
        const Candidate& a = candidates[c];
        int waiting = 0;
        double closeness = 0.0;
        for (size_t m : group) {
          const Candidate& b = candidates[m];
          if (meetings(a.version, b.version) > least) ++waiting;
          closeness +=
              std::min(std::fabs(a.rating - b.rating) / (a.halfWidth + b.halfWidth + 1.0), 9.0);
        }
        // Compared from left to right: (1, 8, 0.5) beats (2, 0, 0.0). Closeness is a mean over the
        // group, and on a full tie the earlier candidate stays.
        std::tuple<int, int, double> k{waiting, a.matches, closeness / group.size()};
        if (best == n || k < bestKey) {
          best = c;
          bestKey = k;
        }
      }
      group.push_back(best);
    }
    std::vector<Id> chosen;
    for (size_t a = 0; a < group.size(); ++a) {
      Candidate& c = candidates[group[a]];
      chosen.push_back(c.version);
      // One match per rotation: a group of 4 adds 4 to each version's matches and 4 to each of its
      // 6 pairs.
      c.matches += static_cast<int>(members);
      for (size_t b = a + 1; b < group.size(); ++b) {
        counts[key(c.version, candidates[group[b]].version)] += static_cast<int>(members);
      }
    }
    groups.push_back(std::move(chosen));
  }
  return groups;
}

std::vector<std::vector<Id>> slotRotations(const std::vector<Id>& group) {
  std::vector<std::vector<Id>> orders;
  const size_t n = group.size();
  for (size_t r = 0; r < n; ++r) {
    std::vector<Id> order;
    // {7, 8, 9} gives {7, 8, 9}, {8, 9, 7} and {9, 7, 8}.
    for (size_t k = 0; k < n; ++k) order.push_back(group[(k + r) % n]);
    orders.push_back(std::move(order));
  }
  return orders;
}

int groupsFor(int room, int size) {
  if (room <= 0 || size <= 0) return 0;
  // Rounds up, so the room may be exceeded: room 5 with size 4 gives 2 groups, which are 8
  // matches.
  return (room + size - 1) / size;
}

void addMeetings(PairCounts& counts, const std::vector<Id>& versions) {
  for (size_t i = 0; i < versions.size(); ++i) {
    for (size_t j = i + 1; j < versions.size(); ++j) counts[key(versions[i], versions[j])] += 1;
  }
}

std::vector<Candidate> withinHourlyCapOfGroups(std::vector<Candidate> candidates,
                                               const std::map<Id, int>& lastHour, int cap,
                                               int size) {
  if (cap <= 0) return candidates;
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates) {
    auto count = lastHour.find(c.version);
    const int played = count == lastHour.end() ? 0 : count->second;
    // With a cap of 10 and a size of 4, a version with 6 matches stays and one with 7 is left out.
    if (played + size <= cap) kept.push_back(c);
  }
  return kept;
}

}  // namespace ladder
