// The end-of-match report: the standings as a text table for the log and as
// JSON for the results file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arena/world/standings.h"

// One line per robot under a header line: place, name, owner, kills, health
// left and time survived. Control characters in names show as '?'.
std::string formatStandingsTable(const std::vector<Standing>& standings);

// {"seed": N, "standings": [{"place", "id", "name", "owner", "kills",
// "health", "timeSurvived", "alive", "aheadBy", "slot"}, ...]}, "slot" (1,
// 2, ...) only for a robot of one of the match runner's slots. Bytes that are not UTF-8 are
// replaced, so any name a client sent can be written.
std::string standingsJson(const std::vector<Standing>& standings, uint64_t seed);

// Writes standingsJson to `path`; false (with `error` set) when it cannot.
bool writeResultsFile(const std::string& path, const std::vector<Standing>& standings,
                      uint64_t seed, std::string& error);
