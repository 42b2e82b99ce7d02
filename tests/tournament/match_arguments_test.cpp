// What a tournament gives each match: every option of the arena's command
// line is either passed to every match, with its value, or named here as
// the tournament's own (a new option fails this test until it is one or the
// other), and the words given to a match read back as the same options.
#include "arena/tournament/match_arguments.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <set>

#include "arena/app/options.h"
#include "arena/app/run_arena.h"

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
    // Each match gets its own seed (derived from this one) and files.
    "--seed", "--results", "--record", "--exit-when-over",
    // Watching and replaying: no match of a tournament is watched live.
    "--http", "--control", "--web-root", "--max-viewers", "--http-host", "--speed", "--replay",
    // The tournament's own; --real-time decides --lockstep.
    "--match", "--tournament", "--format", "--matches", "--jobs", "--out", "--plan", "--verbose",
    "--tournament-report", "--real-time"};

// A tournament's command line with every option that reaches a match set
// away from its default.
const std::vector<std::string> kEveryOption = {"--tournament",
                                               "a.js",
                                               "b.js",
                                               "--time-limit",
                                               "7.25",
                                               "--field",
                                               "900x800.5",
                                               "--money",
                                               "900",
                                               "--tick-rate",
                                               "40",
                                               "--client",
                                               "/opt/bin/robot",
                                               "--client-memory",
                                               "400",
                                               "--cpu-guard",
                                               "4.5",
                                               "--client-lines",
                                               "50",
                                               "--client-line-bytes",
                                               "500",
                                               "--no-client-box",
                                               "--max-connections",
                                               "100",
                                               "--handshake-timeout",
                                               "4",
                                               "--frame-timeout",
                                               "8",
                                               "--frame-memory",
                                               "32",
                                               "--snapshot-rate",
                                               "60",
                                               "--think-limit",
                                               "1500",
                                               "--think-budget",
                                               "12.5",
                                               "--wall-limit",
                                               "99"};

TournamentMatchOptions lockstepWith(TournamentMatchOptions options, const std::string& think) {
  options.lockstep = true;
  options.thinkLimitMs = think;
  return options;
}

TEST(MatchArguments, EveryOptionIsPassedOnOrNamedAsTheTournamentsOwn) {
  const std::vector<std::string> words =
      matchArguments(lockstepWith(tournamentMatchOptionsFrom(parsed(kEveryOption)), "1500"));
  std::set<std::string> passed;
  for (const std::string& word : words) {
    if (word.rfind("--", 0) == 0) passed.insert(word);
  }
  CLI::App app;
  ArenaOptions options;
  declareArenaOptions(app, options);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string flag = "--" + name;
      EXPECT_TRUE(passed.count(flag) || kNotPassedOn.count(flag))
          << flag << " is neither passed to each match of a tournament (matchArguments) nor "
          << "named as the tournament's own";
      EXPECT_FALSE(passed.count(flag) && kNotPassedOn.count(flag)) << flag;
    }
  }
}

TEST(MatchArguments, TheWordsReadBackAsTheSameOptions) {
  const TournamentMatchOptions given =
      lockstepWith(tournamentMatchOptionsFrom(parsed(kEveryOption)), "1500");
  const std::vector<std::string> words = matchArguments(given);
  // Each value given is there, beside its option.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"--time-limit", "7.25"},     {"--field", "900x800.5"},       {"--money", "900"},
      {"--tick-rate", "40"},        {"--client", "/opt/bin/robot"}, {"--client-memory", "400"},
      {"--cpu-guard", "4.5"},       {"--client-lines", "50"},       {"--client-line-bytes", "500"},
      {"--max-connections", "100"}, {"--handshake-timeout", "4"},   {"--frame-timeout", "8"},
      {"--frame-memory", "32"},     {"--snapshot-rate", "60"},      {"--think-limit", "1500"},
      {"--think-budget", "12.5"},   {"--wall-limit", "99"}};
  for (const auto& [option, value] : expected) {
    auto at = std::find(words.begin(), words.end(), option);
    ASSERT_NE(at, words.end()) << option;
    ASSERT_NE(at + 1, words.end()) << option;
    EXPECT_EQ(*(at + 1), value) << option;
  }
  for (const char* flag : {"--no-client-box", "--lockstep"}) {
    EXPECT_NE(std::find(words.begin(), words.end(), flag), words.end()) << flag;
  }

  // As a match's command line, they give the same options again.
  std::vector<std::string> match{"--match", "a.js", "b.js", "--seed", "5"};
  match.insert(match.end(), words.begin(), words.end());
  const ArenaOptions read = parsed(match);
  EXPECT_TRUE(read.lockstep.enabled);
  EXPECT_EQ(read.lockstep.thinkLimitMs, 1500);
  EXPECT_EQ(read.lockstep.thinkBudgetSeconds, 12.5);
  EXPECT_EQ(read.match.wallLimitSeconds, 99);
  EXPECT_TRUE(read.match.noBox);
  EXPECT_EQ(matchArguments(lockstepWith(tournamentMatchOptionsFrom(read), "1500")), words);
}

TEST(MatchArguments, DefaultsAndTheWallClock) {
  const TournamentMatchOptions defaults =
      tournamentMatchOptionsFrom(parsed({"--tournament", "a.js", "b.js"}));
  const std::vector<std::string> words = matchArguments(defaults);
  for (const char* absent :
       {"--lockstep", "--think-limit", "--think-budget", "--no-client-box", "--client"}) {
    EXPECT_EQ(std::find(words.begin(), words.end(), absent), words.end()) << absent;
  }
  // Defaults are written out, so a planned line means the same on any arena.
  auto memory = std::find(words.begin(), words.end(), "--client-memory");
  ASSERT_NE(memory, words.end());
  EXPECT_EQ(*(memory + 1), "512");
  EXPECT_EQ(exactNumberText(0.1), "0.1");
  for (double value : {1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456.789, 5e15 + 1}) {
    EXPECT_EQ(std::strtod(exactNumberText(value).c_str(), nullptr), value) << value;
  }
}

}  // namespace
