// Which groups play next when ladder matches are melees of more than two
// versions, by the same rules as pairs: every active pair meets (in some
// group) before any pair meets again; each group starts from the pair that
// the pair rule picks, then grows by the version that meets most of the
// group for the first time, then by the fewest matches, then by the rating
// closest to the group's relative to how uncertain both are. A group plays
// once per rotation of its slot order, on one seed, so that each of its
// versions plays from each slot (and each spawn spot) once. Pure: counts
// in, groups out.
#pragma once

#include <map>
#include <vector>

#include "ladder/matchmaking.h"

namespace ladder {

// `wanted` groups of `size` versions each (all candidates when fewer), in
// their first slot order; counts are updated as if each group played one
// match per rotation (`size` matches).
std::vector<std::vector<Id>> chooseGroups(std::vector<Candidate> candidates, PairCounts counts,
                                          int size, int wanted);

// The matches of a group: its slot order rotated by one each match.
std::vector<std::vector<Id>> slotRotations(const std::vector<Id>& group);

// Groups enough for `room` more matches, each group `size` matches.
int groupsFor(int room, int size);

// Every pair of `versions` (a match's slots) counted as one more meeting.
void addMeetings(PairCounts& counts, const std::vector<Id>& versions);

// The candidates that may join a group: a group adds `size` matches to each
// of its versions at once, which must keep them within the hourly cap.
std::vector<Candidate> withinHourlyCapOfGroups(std::vector<Candidate> candidates,
                                               const std::map<Id, int>& lastHour, int cap,
                                               int size);

}  // namespace ladder
