// What a tournament gives each match: every option of the arena's command
// line is either one of a match's, listed below with a value away from its
// default, or named here as not passed on (a new option fails this test
// until it is one or the other); and the match record, turned into words
// and read again, gives the same record, each listed value included.
#include "arena/tournament/match_arguments.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <set>

#include "arena/app/options.h"

namespace {

// `words` parsed as the arena's command line.
ArenaOptions parsed(const std::vector<std::string>& words) {
  CLI::App app;
  ArenaOptions options;
  declareArenaOptions(app, options);
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  app.parse(reversed);
  return options;
}

// Options that are not a match's to inherit, and why.
const std::set<std::string> kNotPassedOn = {
    "--help", "--version",
    // Each match listens on the loopback address, on free ports, for the
    // clients it starts beside it.
    "--listen", "--robot-port", "--graphics-port",
    // Each match gets its own seed (derived from this one), scripts and files.
    "--seed", "--match", "--results", "--record", "--exit-when-over",
    // Watching and replaying: no match of a tournament is watched live.
    "--http", "--control", "--web-root", "--max-viewers", "--http-host", "--speed", "--replay",
    // The tournament's own; --real-time decides --lockstep.
    "--tournament", "--format", "--matches", "--jobs", "--out", "--plan", "--verbose",
    "--tournament-report", "--real-time",
    // Plays what a tournament folder lacks, by its manifest.
    "--resume"};

struct GivenOption {
  const char* option;
  const char* value;  // nullptr: a flag
};

// Every option of a match's record, each with a value away from its default.
const std::vector<GivenOption> kMatchOptions = {
    {"--time-limit", "7.25"},     {"--field", "900x800.5"},       {"--money", "900"},
    {"--tick-rate", "40"},        {"--client", "/opt/bin/robot"}, {"--client-memory", "400"},
    {"--cpu-guard", "4.5"},       {"--client-lines", "50"},       {"--client-line-bytes", "500"},
    {"--no-client-box", nullptr}, {"--max-connections", "100"},   {"--handshake-timeout", "4"},
    {"--frame-timeout", "8"},     {"--frame-memory", "32"},       {"--snapshot-rate", "60"},
    {"--wall-limit", "99"},       {"--lockstep", nullptr},        {"--think-limit", "1500"},
    {"--think-budget", "12.5"}};

std::vector<std::string> wordsOf(const std::vector<GivenOption>& given) {
  std::vector<std::string> words;
  for (const GivenOption& g : given) {
    words.push_back(g.option);
    if (g.value) words.push_back(g.value);
  }
  return words;
}

// A match's command line: scripts and seed, then `words`.
MatchConfig matchRecord(const std::vector<std::string>& words) {
  std::vector<std::string> line{"--match", "a.js", "b.js", "--seed", "5"};
  line.insert(line.end(), words.begin(), words.end());
  return parsed(line).match;
}

// `given` (with --lockstep, which the thinking options need to reach a
// match) as a record, its words, and those words read as a record again.
void expectRoundTrip(const std::vector<GivenOption>& given, const std::string& what) {
  std::vector<GivenOption> lockstep = given;
  lockstep.push_back({"--lockstep", nullptr});
  const MatchConfig record = matchRecord(wordsOf(lockstep));
  const std::vector<std::string> words = matchArguments(record);
  for (const GivenOption& g : given) {
    auto at = std::find(words.begin(), words.end(), g.option);
    ASSERT_NE(at, words.end()) << g.option << " does not reach the match (" << what << ")";
    if (g.value) {
      ASSERT_NE(at + 1, words.end()) << g.option;
      EXPECT_EQ(*(at + 1), g.value) << g.option << " (" << what << ")";
    }
  }
  const MatchConfig again = matchRecord(words);
  EXPECT_EQ(matchArguments(again), words) << what;
  // What a resumed tournament reads back from the words its manifest keeps.
  EXPECT_EQ(wallLimitOf(words), record.clients.wallLimitSeconds) << what;
  EXPECT_EQ(again.seed, record.seed);
  EXPECT_EQ(again.clients.scripts, record.clients.scripts);
}

TEST(MatchArguments, EveryOptionIsAMatchsOrNamedAsNotPassedOn) {
  std::set<std::string> listed;
  for (const GivenOption& g : kMatchOptions) listed.insert(g.option);
  CLI::App app;
  ArenaOptions options;
  declareArenaOptions(app, options);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string flag = "--" + name;
      EXPECT_TRUE(listed.count(flag) || kNotPassedOn.count(flag))
          << flag << " is neither a match's option (kMatchOptions, matchArguments) nor named "
          << "as not passed on to each match of a tournament";
      EXPECT_FALSE(listed.count(flag) && kNotPassedOn.count(flag)) << flag;
    }
  }
}

TEST(MatchArguments, TheRecordReadsBackTheSameFromItsWords) {
  // One at a time: each moves the record away from its defaults and comes
  // back with its value. The thinking options reach a match only with
  // --lockstep, so they are compared with --lockstep on both sides.
  for (const GivenOption& g : kMatchOptions) {
    const bool alone = std::string(g.option) == "--lockstep";
    std::vector<std::string> base;
    if (!alone) base.push_back("--lockstep");
    std::vector<std::string> with = base;
    with.push_back(g.option);
    if (g.value) with.push_back(g.value);
    EXPECT_NE(matchArguments(matchRecord(with)), matchArguments(matchRecord(base)))
        << g.option << " left the record as it was";
    expectRoundTrip({g}, g.option);
  }
  // All together: none overwrites another.
  expectRoundTrip(kMatchOptions, "all options");
}

TEST(MatchArguments, DefaultsAndTheWallClock) {
  const MatchConfig defaults = parsed({"--tournament", "a.js", "b.js"}).match;
  const std::vector<std::string> words = matchArguments(defaults);
  for (const char* absent :
       {"--lockstep", "--think-limit", "--think-budget", "--no-client-box", "--client"}) {
    EXPECT_EQ(std::find(words.begin(), words.end(), absent), words.end()) << absent;
  }
  // Defaults are written out, so a planned line means the same on any arena.
  auto memory = std::find(words.begin(), words.end(), "--client-memory");
  ASSERT_NE(memory, words.end());
  EXPECT_EQ(*(memory + 1), "512");
  // Lockstep writes its thinking limit out too; the budget's default follows
  // each match's own time limit, so it is left to the match.
  MatchConfig lockstep = defaults;
  lockstep.lockstep.enabled = true;
  const std::vector<std::string> lockstepWords = matchArguments(lockstep);
  auto limit = std::find(lockstepWords.begin(), lockstepWords.end(), "--think-limit");
  ASSERT_NE(limit, lockstepWords.end());
  EXPECT_EQ(*(limit + 1), "2000");
  EXPECT_EQ(std::find(lockstepWords.begin(), lockstepWords.end(), "--think-budget"),
            lockstepWords.end());
  EXPECT_EQ(exactNumberText(0.1), "0.1");
  for (double value : {1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456.789, 5e15 + 1}) {
    EXPECT_EQ(std::strtod(exactNumberText(value).c_str(), nullptr), value) << value;
  }
}

}  // namespace
