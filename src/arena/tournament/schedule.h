// Which matches a tournament plays: the pairings (or the melee rounds), the
// slot order of each match and each match's seed, all from the tournament's
// robots, format, match count and seed, so that a plan and a direct run
// play exactly the same matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TournamentFormat { Pairs, Melee };

struct ScheduledMatch {
  int number = 1;           // 1, 2, ... in schedule order
  std::vector<int> robots;  // robot indices in slot order
  uint64_t seed = 0;
};

// Pairs: every pair meets `matches` times, the slot order swapped from one
// meeting to the next and each two meetings sharing a seed, so that
// neither robot keeps the better spawn spot. Melee: `matches` matches of
// every robot, the slot order rotated by one each match.
std::vector<ScheduledMatch> makeSchedule(TournamentFormat format, int robotCount, int matches,
                                         uint64_t seed);

const char* formatName(TournamentFormat format);
