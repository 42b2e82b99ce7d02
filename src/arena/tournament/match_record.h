// One played match as the tournament keeps it: read from the results file
// that `arena --match --results FILE` wrote, checked against the schedule
// (a file from another tournament or another match is refused), with each
// standings row tied back to its slot, by the slot the row names, and so to
// its robot.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "arena/tournament/ranking.h"
#include "arena/tournament/schedule.h"

struct SlotResult {
  int robot = 0;        // index into the tournament's robots
  bool placed = false;  // has a row in the standings (its robot entered)
  int place = 0;        // placed only
  int kills = 0;
  double survived = 0.0;  // seconds of match time
  // How its client ended, as the match's typed "result" field names it
  // (resultName: "stopped-at-end", "crashed", "stuck", ...; empty when the
  // match wrote none), and why it was stopped as stuck ("stuckReason"),
  // kept as given and never read for words.
  std::string result;
  std::string stuckReason;
  bool crashed = false;            // result "crashed"
  bool overThinkingLimit = false;  // result "stuck": its thinking limit or the CPU guard
};

struct MatchRecord {
  ScheduledMatch match;
  std::vector<SlotResult> slots;  // in slot order
  nlohmann::json standings;       // as the match wrote them
  nlohmann::json clients;         // as the match wrote them, without wall-clock fields
  bool failed = false;            // nobody entered: counts for no robot's rating
  // Cut short at its wall-clock limit, and scored as it stood then: the
  // limit, and the slot (index into `slots`; -1: none known) whose robot
  // held it up, and how.
  bool cutShort = false;
  double wallLimitSeconds = 0.0;
  int cutShortSlot = -1;
  std::string cutShortCause;
};

// The match read from `results` (a parsed results file); nullopt with
// `problem` set when it is not a results file of `match` (scripts given in
// slot order, as on the match's command line), or a standings row names no
// slot of it or one another row names.
std::optional<MatchRecord> readMatchRecord(const nlohmann::json& results,
                                           const ScheduledMatch& match,
                                           const std::vector<std::string>& scripts,
                                           std::string& problem);

// "over its wall-clock limit of 66 s; held up by NAME: CAUSE" for a match
// that was cut short (`names` the tournament's robot names); empty otherwise.
std::string cutShortNote(const MatchRecord& record, const std::vector<std::string>& names);

// The record of a match that produced no results file.
MatchRecord failedMatchRecord(const ScheduledMatch& match);

// The match's places for the ranking: robots that never entered share the
// place after the last one that did.
MatchPlaces placesOf(const MatchRecord& record);
