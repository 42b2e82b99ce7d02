// Which recordings a tournament keeps (--record-matches): the words each
// choice is given in and the ones refused, which matches are recorded while
// they play, and which recordings stay once their results are known.
#include "arena/tournament/recording_choice.h"

#include <gtest/gtest.h>

namespace {

// Drives the recording choice through two tables: one parses command-line words and compares the
// choice's text or the refusal, the other asks which matches are recorded and which recordings
// stay. For the second table, chosen() turns words into a choice and played() builds a match
// record by hand, so no match is run. Both tables share these names, and their order matters:
// robots appear in the records as indices into this list, so evader is robot 1.
const std::vector<std::string> kNames = {"hunter", "evader", "two words"};

TEST(RecordingChoice, TheWordsOfEachChoiceAndTheOnesRefused) {
  struct Case {
    std::vector<std::string> words;
    const char* text;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {{"all"}, "all"},
      {{"none"}, "none"},
      {{"first-1"}, "first-1"},
      {{"first-25"}, "first-25"},
      {{"losses-of", "evader"}, "losses-of evader"},
      {{"losses-of", "two words"}, "losses-of two words"},
      {{}, nullptr},
      {{"some"}, nullptr},
      {{"first-"}, nullptr},
      {{"first-0"}, nullptr},
      {{"first--3"}, nullptr},
      {{"first-3x"}, nullptr},
      {{"first-99999999999"}, nullptr},
      {{"losses-of"}, nullptr},
      {{"losses-of", "nobody"}, nullptr},
      {{"all", "hunter"}, nullptr},
      {{"losses-of", "hunter", "more"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto choice = parseRecordingChoice(c.words, kNames, problem);
    std::string given;
    // The brackets keep word borders visible in failure messages, so one word with a space can be
    // told from two words.
    for (const std::string& word : c.words) given += "[" + word + "]";
    if (!c.text) {
      EXPECT_FALSE(choice) << given;
      // A refusal must name the option, so that the user can tell which argument was wrong.
      EXPECT_NE(problem.find("--record-matches"), std::string::npos) << given;
      continue;
    }
    ASSERT_TRUE(choice) << given << ": " << problem;
    EXPECT_EQ(choice->text(), c.text) << given;
  }
  std::string problem;
  // Only the message matters here: for an unknown robot it has to list the names that would have
  // been accepted.
  parseRecordingChoice({"losses-of", "nobody"}, kNames, problem);
  EXPECT_NE(problem.find("hunter evader two words"), std::string::npos) << problem;
}

// A played match of robots `robots` (indices into kNames) whose standings
// give them `places` (0: never entered).
MatchRecord played(int number, const std::vector<int>& robots, const std::vector<int>& places) {
  MatchRecord record;
  record.match.number = number;
  record.match.robots = robots;
  for (size_t s = 0; s < robots.size(); ++s) {
    SlotResult slot;
    slot.robot = robots[s];
    slot.placed = places[s] > 0;
    slot.place = places[s];
    record.slots.push_back(slot);
  }
  // One placed slot is enough for the match to count as played; it fails only when no place is
  // above 0.
  record.failed = std::none_of(places.begin(), places.end(), [](int p) { return p > 0; });
  return record;
}

RecordingChoice chosen(std::vector<std::string> words) {
  std::string problem;
  // The result is dereferenced unchecked, so the words must form a valid choice for kNames.
  return *parseRecordingChoice(words, kNames, problem);
}

TEST(RecordingChoice, WhichMatchesAreRecordedAndWhichRecordingsAreKept) {
  struct Case {
    const char* what;
    RecordingChoice choice;
    MatchRecord record;
    bool recorded;  // while it plays
    bool kept;      // once its results are in
  };
  // A losses-of choice records each match here, even one without evader, and decides afterwards.
  // With robots {1, 0} and places {1, 2}, evader came first and the recording goes; a shared first
  // place is no loss either. Not entering while another robot did counts as a loss, but a match
  // nobody entered does not.
  const std::vector<Case> cases = {
      {"all", chosen({"all"}), played(9, {0, 1}, {1, 2}), true, true},
      {"none", chosen({"none"}), played(1, {0, 1}, {1, 2}), false, false},
      {"first-2, match 2", chosen({"first-2"}), played(2, {0, 1}, {1, 2}), true, true},
      {"first-2, match 3", chosen({"first-2"}), played(3, {0, 1}, {1, 2}), false, false},
      {"evader lost", chosen({"losses-of", "evader"}), played(5, {0, 1}, {1, 2}), true, true},
      {"evader won", chosen({"losses-of", "evader"}), played(5, {1, 0}, {1, 2}), true, false},
      {"evader drew", chosen({"losses-of", "evader"}), played(5, {1, 0}, {1, 1}), true, false},
      {"evader never entered", chosen({"losses-of", "evader"}), played(5, {0, 1}, {1, 0}), true,
       true},
      {"evader placed second of three", chosen({"losses-of", "evader"}),
       played(5, {2, 1, 0}, {1, 2, 3}), true, true},
      {"evader did not play", chosen({"losses-of", "evader"}), played(5, {0, 2}, {2, 1}), true,
       false},
      {"nobody entered", chosen({"losses-of", "evader"}), played(5, {0, 1}, {0, 0}), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recordsMatch(c.choice, c.record.match), c.recorded) << c.what;
    EXPECT_EQ(keepsRecording(c.choice, c.record, kNames), c.kept) << c.what;
    // Without results, only a choice that needs none keeps what it recorded.
    const bool needsResults = c.choice.kind == RecordingChoice::Kind::LossesOf;
    EXPECT_EQ(keepsRecordingWithoutResults(c.choice, c.record.match), c.recorded && !needsResults)
        << c.what;
  }
}

}  // namespace
