// Choosing the matches whose recordings a tournament keeps.
#include "arena/tournament/recording_choice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "arena/tournament/tournament.h"

// Gives back the words that parseRecordingChoice reads: first = 5 becomes "first-5". A losses-of
// choice comes out as one string, which has to be split after "losses-of" again before it is
// parsed.
std::string RecordingChoice::text() const {
  switch (kind) {
    case Kind::All:
      return "all";
    case Kind::None:
      return "none";
    case Kind::First:
      return "first-" + std::to_string(first);
    case Kind::LossesOf:
      return "losses-of " + robot;
  }
  return "all";
}

// Checks the number of words first, then the keyword, and fills `problem` only on the paths that
// return nullopt, so a caller reads it only then.
std::optional<RecordingChoice> parseRecordingChoice(const std::vector<std::string>& words,
                                                    const std::vector<std::string>& names,
                                                    std::string& problem) {
  const std::string usage = "--record-matches takes all, none, first-N or losses-of NAME";
  if (words.empty() || words.size() > 2) {
    problem = usage;
    return std::nullopt;
  }
  const std::string& word = words[0];
  RecordingChoice choice;
  if (word == "losses-of") {
    if (words.size() != 2) {
      problem = "--record-matches losses-of needs the name of one of the tournament's robots";
      return std::nullopt;
    }
    if (std::find(names.begin(), names.end(), words[1]) == names.end()) {
      problem = "--record-matches losses-of " + words[1] + ": no robot of the tournament is " +
                "called that (its robots:";
      for (const std::string& name : names) problem += " " + name;
      problem += ")";
      return std::nullopt;
    }
    choice.kind = RecordingChoice::Kind::LossesOf;
    choice.robot = words[1];
    return choice;
  }
  if (words.size() != 1) {
    problem = usage;
    return std::nullopt;
  }
  // A fresh RecordingChoice already has Kind::All, so nothing needs setting.
  if (word == "all") return choice;
  if (word == "none") {
    choice.kind = RecordingChoice::Kind::None;
    return choice;
  }
  const std::string prefix = "first-";
  // substr throws when its start lies past the end, so the start is capped at the word's length:
  // "fir" gives an empty count.
  const std::string count = word.substr(std::min(word.size(), prefix.size()));
  // At most nine digits means at most 999999999, which fits a 32-bit int, so stoi below cannot
  // overflow.
  const bool digits =
      !count.empty() && count.size() <= 9 && std::all_of(count.begin(), count.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      });
  // The count was cut off without looking at the prefix, so "abcdef12" also yields "12" and is
  // refused only here. "first-0" is refused too; "first-007" is accepted as 7.
  if (word.rfind(prefix, 0) == 0 && digits && std::stoi(count) > 0) {
    choice.kind = RecordingChoice::Kind::First;
    choice.first = std::stoi(count);
    return choice;
  }
  problem = usage;
  return std::nullopt;
}

bool recordsMatch(const RecordingChoice& choice, const ScheduledMatch& match) {
  switch (choice.kind) {
    case RecordingChoice::Kind::All:
    case RecordingChoice::Kind::LossesOf:  // decided once its results are in
      return true;
    case RecordingChoice::Kind::None:
      return false;
    case RecordingChoice::Kind::First:
      return match.number <= choice.first;
  }
  return true;
}

// Choices other than losses-of were settled before the match, so they reuse recordsMatch. For
// losses-of, a failed match or an unknown robot name keeps nothing.
bool keepsRecording(const RecordingChoice& choice, const MatchRecord& record,
                    const std::vector<std::string>& names) {
  if (choice.kind != RecordingChoice::Kind::LossesOf) return recordsMatch(choice, record.match);
  if (record.failed) return false;
  const auto named = std::find(names.begin(), names.end(), choice.robot);
  if (named == names.end()) return false;
  const int robot = static_cast<int>(named - names.begin());
  const MatchPlaces places = placesOf(record);
  // A negative value marks "not seen yet", which relies on real places never being negative.
  double own = -1;
  for (size_t i = 0; i < places.robots.size(); ++i) {
    // If the robot is listed more than once, its best place counts.
    if (places.robots[i] == robot)
      own = own < 0 ? places.places[i] : std::min(own, places.places[i]);
  }
  if (own < 0) return false;  // it did not play this match
  // The comparison is strict, so a shared first place is no loss: with places 1, 1, 3 only the
  // robot placed third has lost.
  for (size_t i = 0; i < places.robots.size(); ++i) {
    if (places.robots[i] != robot && places.places[i] < own) return true;
  }
  return false;
}

// recordsMatch answers true for losses-of because the outcome is still open; without results no
// loss can be shown, so that kind is excluded first.
bool keepsRecordingWithoutResults(const RecordingChoice& choice, const ScheduledMatch& match) {
  return choice.kind != RecordingChoice::Kind::LossesOf && recordsMatch(choice, match);
}

// The choice is asked before the folder, so a recording still lying there is not linked when the
// choice rejects it.
std::string keptRecording(const Tournament& t, const MatchRecord& record) {
  if (!keepsRecording(t.recordings, record, t.names)) return std::string();
  return t.recordingInFolder(record.match).value_or(std::string());
}
