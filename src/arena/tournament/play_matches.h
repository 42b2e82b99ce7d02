// Plays every match of a tournament, `jobs` at a time, each as its own
// arena process, showing the progress on `out`; returns what they left
// (Ctrl-C: the finished matches, the rest named as not played).
#pragma once

#include <iosfwd>

#include "arena/tournament/tournament_results.h"

TournamentResults playMatches(const Tournament& tournament, int jobs, double timeLimit,
                              bool verbose, std::ostream& out);
