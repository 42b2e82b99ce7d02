// Which matches of a tournament keep their recording (--record-matches):
// every match, none, the first N, or those that one robot lost. A match is
// recorded while it plays when the choice may keep it; a recording the
// choice does not keep once the match's results are known is removed, and
// the report links only the recordings kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arena/tournament/match_record.h"
#include "arena/tournament/schedule.h"

struct Tournament;

struct RecordingChoice {
  enum class Kind { All, None, First, LossesOf };
  Kind kind = Kind::All;
  int first = 0;      // First: matches 1 to this one
  std::string robot;  // LossesOf: the robot's name in the tournament

  // The option's words, as --record-matches takes them and the manifest
  // keeps them: "all", "none", "first-N", "losses-of NAME".
  std::string text() const;
};

// The choice that `words` (one or two words of --record-matches) name, for a
// tournament of robots called `names`; nullopt with `problem` set when they
// name none.
std::optional<RecordingChoice> parseRecordingChoice(const std::vector<std::string>& words,
                                                    const std::vector<std::string>& names,
                                                    std::string& problem);

// Whether the match is recorded while it plays.
bool recordsMatch(const RecordingChoice& choice, const ScheduledMatch& match);
// Whether the recording of a played match is kept, by its results (`names`:
// the tournament's robots). A losses-of match is kept when the robot played
// it and a robot placed above it.
bool keepsRecording(const RecordingChoice& choice, const MatchRecord& record,
                    const std::vector<std::string>& names);
// Whether the recording of a match without usable results is kept: only a
// choice that does not depend on results keeps it.
bool keepsRecordingWithoutResults(const RecordingChoice& choice, const ScheduledMatch& match);

// The recording the report links for a played match, relative to the
// tournament's folder: kept by the choice and there, under either name
// (compressed or plain). Empty when there is none.
std::string keptRecording(const Tournament& t, const MatchRecord& record);
