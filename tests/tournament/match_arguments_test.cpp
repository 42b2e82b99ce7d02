// What a tournament gives each match: every option of the arena's command
// line is either registered by its declaration as inherited by each match or
// named here as not passed on (a new option fails this test until it is one
// or the other); and the match record, turned into words and read again,
// gives the same record, with each inherited option away from its default
// (a value found by parsing, so a new inherited option is covered as it is
// declared).
#include "arena/tournament/match_arguments.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <set>

#include "arena/app/options.h"
#include "arena/match/match_options.h"
#include "common/exact_number_text.h"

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
    "--http", "--control", "--start-paused", "--web-root", "--max-viewers", "--http-host",
    "--speed", "--replay",
    // The tournament's own; --real-time decides --lockstep.
    "--tournament", "--format", "--matches", "--jobs", "--out", "--plan", "--verbose",
    "--tournament-report", "--real-time", "--record-matches",
    // Plays what a tournament folder lacks, by its manifest.
    "--resume"};

struct GivenOption {
  std::string option;
  std::optional<std::string> value;  // none: a flag
};

// A match's command line: scripts and seed, then `words`.
MatchConfig matchRecord(const std::vector<std::string>& words);

// What the declarations register as inherited by every match: name, flag,
// sample (the writers stay with the record they are bound to).
std::vector<MatchOptionWords::Entry> registeredOptions() {
  CLI::App app;
  MatchConfig bound;
  MatchOptionWords words;
  declareMatchOptions(app, bound, &words);
  std::vector<MatchOptionWords::Entry> out;
  for (const MatchOptionWords::Entry& entry : words.entries()) {
    out.push_back(entry);
    out.back().write = nullptr;
  }
  return out;
}

// The value after `option` in `words`, if it is there.
std::optional<std::string> valueIn(const std::vector<std::string>& words,
                                   const std::string& option) {
  auto at = std::find(words.begin(), words.end(), option);
  if (at == words.end() || at + 1 == words.end()) return std::nullopt;
  return *(at + 1);
}

// Every registered option with a value away from its default that the
// option accepts: its sample, else a number near its default, else a
// path. Found by parsing, so that a new option is covered as declared.
std::vector<GivenOption> matchOptions() {
  const std::vector<std::string> base{"--lockstep"};
  const std::vector<std::string> baseWords = matchArguments(matchRecord(base));
  std::vector<GivenOption> given;
  for (const MatchOptionWords::Entry& entry : registeredOptions()) {
    if (entry.flag) {
      given.push_back({entry.name, std::nullopt});
      continue;
    }
    std::vector<std::string> candidates;
    if (!entry.sample.empty()) candidates.push_back(entry.sample);
    if (auto word = valueIn(baseWords, entry.name)) {
      char* end = nullptr;
      const double number = std::strtod(word->c_str(), &end);
      if (end != word->c_str() && *end == '\0') {
        for (double near : {2 * number, number + 1, number / 2}) {
          candidates.push_back(exactNumberText(near));
        }
      }
    }
    for (const char* other : {"/opt/bin/robot", "3", "1.5"}) candidates.push_back(other);
    bool found = false;
    for (const std::string& candidate : candidates) {
      std::vector<std::string> with = base;
      with.push_back(entry.name);
      with.push_back(candidate);
      try {
        if (matchArguments(matchRecord(with)) == baseWords) continue;
      } catch (const CLI::ParseError&) {
        continue;
      }
      given.push_back({entry.name, candidate});
      found = true;
      break;
    }
    EXPECT_TRUE(found) << entry.name << ": no value away from its default was accepted; give "
                       << "its registration a sample";
  }
  return given;
}

std::vector<std::string> wordsOf(const std::vector<GivenOption>& given) {
  std::vector<std::string> words;
  for (const GivenOption& g : given) {
    words.push_back(g.option);
    if (g.value) words.push_back(*g.value);
  }
  return words;
}

MatchConfig matchRecord(const std::vector<std::string>& words) {
  std::vector<std::string> line{"--match", "a.js", "b.js", "--seed", "5"};
  line.insert(line.end(), words.begin(), words.end());
  return parsed(line).match;
}

// `given` (with --lockstep, which the thinking options need to reach a
// match) as a record, its words, and those words read as a record again.
void expectRoundTrip(const std::vector<GivenOption>& given, const std::string& what) {
  std::vector<GivenOption> lockstep = given;
  lockstep.push_back({"--lockstep", std::nullopt});
  const MatchConfig record = matchRecord(wordsOf(lockstep));
  const std::vector<std::string> words = matchArguments(record);
  for (const GivenOption& g : given) {
    auto at = std::find(words.begin(), words.end(), g.option);
    ASSERT_NE(at, words.end()) << g.option << " does not reach the match (" << what << ")";
    if (g.value) {
      ASSERT_NE(at + 1, words.end()) << g.option;
      EXPECT_EQ(*(at + 1), *g.value) << g.option << " (" << what << ")";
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
  for (const MatchOptionWords::Entry& entry : registeredOptions()) listed.insert(entry.name);
  CLI::App app;
  ArenaOptions options;
  declareArenaOptions(app, options);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::string flag = "--" + name;
      EXPECT_TRUE(listed.count(flag) || kNotPassedOn.count(flag))
          << flag
          << " is neither registered as inherited by each match (declareMatchOptions) nor named "
          << "as not passed on to each match of a tournament";
      EXPECT_FALSE(listed.count(flag) && kNotPassedOn.count(flag)) << flag;
    }
  }
}

TEST(MatchArguments, TheRecordReadsBackTheSameFromItsWords) {
  // One at a time: each moves the record away from its defaults and comes
  // back with its value. The thinking options reach a match only with
  // --lockstep, so they are compared with --lockstep on both sides.
  const std::vector<GivenOption> all = matchOptions();
  for (const GivenOption& g : all) {
    const bool alone = g.option == "--lockstep";
    std::vector<std::string> base;
    if (!alone) base.push_back("--lockstep");
    std::vector<std::string> with = base;
    with.push_back(g.option);
    if (g.value) with.push_back(*g.value);
    EXPECT_NE(matchArguments(matchRecord(with)), matchArguments(matchRecord(base)))
        << g.option << " left the record as it was";
    expectRoundTrip({g}, g.option);
  }
  // All together: none overwrites another.
  expectRoundTrip(all, "all options");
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
