// The tournament's part of the arena's command line (--tournament and the
// options that shape it, --tournament-report, --resume). What each match is given
// comes from the arena's match record (MatchConfig), see match_arguments.h.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

struct TournamentOptions {
  std::vector<std::string> scripts;  // --tournament
  std::string format = "pairs";
  int matches = 0;  // 0: the format's default
  int jobs = 0;     // 0: the number of cores
  std::string outDir;
  std::string planFile;
  bool verbose = false;
  std::string reportDir;  // --tournament-report
  bool realTime = false;  // --real-time: the matches run on the wall clock, not in lockstep
  std::string resumeDir;  // --resume: play what the tournament in DIR still lacks
  // --record-matches: which matches keep their recording (recording_choice.h).
  std::vector<std::string> recordMatches{"all"};

  bool active() const { return !scripts.empty() || !reportDir.empty() || !resumeDir.empty(); }
};

// What may be given beside --resume: how the missing matches are played
// here, never what they are (that is the manifest's).
inline const char* const kResumeCompanions[] = {"--jobs", "--verbose"};

// Declares the tournament's options on `app`, bound to `options`; a
// command line that gives --resume with anything but kResumeCompanions is
// refused when parsed.
void declareTournamentOptions(CLI::App& app, TournamentOptions& options);

// The wall-clock limit a tournament gives each match of `timeLimit` seconds
// unless told otherwise: generous, since a loaded machine slows matches down
// and a lockstep match that waits on slow clients can take longer than its
// virtual time; none without a time limit.
inline double defaultMatchWallLimit(double timeLimit) {
  return timeLimit > 0 ? timeLimit * 3 + 60 : 0.0;
}
