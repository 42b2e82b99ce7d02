// Plays every match of a tournament, `jobs` at a time, each as its own
// arena process, showing the progress on `out`; returns what they left
// (Ctrl-C: the finished matches, the rest named as not played).
#pragma once

#include <iosfwd>

#include "arena/tournament/tournament_results.h"

// The time a match process is given past its own wall-clock limit before
// the tournament stops it.
constexpr double kWallLimitBackstopSeconds = 60.0;

// `wallLimit`: the wall-clock limit each match was given (0: none).
TournamentResults playMatches(const Tournament& tournament, int jobs, double wallLimit,
                              bool verbose, std::ostream& out);
