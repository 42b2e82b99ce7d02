// Plays `matches` (of the tournament's schedule, in its order: all of them,
// or those a resumed tournament still lacks), `jobs` at a time, each as its
// own arena process, showing the progress on `out`; returns what they left
// (Ctrl-C: the finished matches, the rest named as not played).
#pragma once

#include <iosfwd>

#include "arena/tournament/tournament_results.h"

// The time a match process is given past its own wall-clock limit before
// the tournament stops it.
constexpr double kWallLimitBackstopSeconds = 60.0;

// How a match that the interruption left unplayed is named among the
// missing: "matches/match-0042.json: not played (interrupted)".
constexpr const char* kNotPlayed = "not played (interrupted)";

// `wallLimit`: the wall-clock limit each match was given (0: none).
TournamentResults playMatches(const Tournament& tournament,
                              const std::vector<ScheduledMatch>& matches, int jobs,
                              double wallLimit, bool verbose, std::ostream& out);
