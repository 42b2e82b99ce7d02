// The clocks that bound a match, through the real arena and robot binaries:
// a robot that stalls every turn just under the thinking limit is stopped
// at its thinking budget, so its lockstep tournament matches complete and
// count with the staller last; a match still going at its wall-clock limit
// is cut short, scored as it stood and reported with the robot that held
// it up, by a single match, a tournament and its plan alike; lockstep output
// limits count virtual seconds, so equal runs drop equal lines; and a
// client that prints faster than the arena reads is not taken for one
// stuck in a loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "arena/arena_process.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string fixture(const std::string& name) {
  return std::string(SOURCE_DIR) + "/tests/clock/robots/" + name;
}

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json readJson(const std::string& path) {
  return json::parse(readFile(path), nullptr, false);
}

struct ArenaRun {
  int status = -1;
  std::string output;
  double seconds = 0.0;  // wall time
};

ArenaRun runArena(const std::vector<std::string>& args, std::chrono::milliseconds limit = 120s) {
  const auto start = std::chrono::steady_clock::now();
  ArenaProcess arena(args);
  ArenaRun run;
  run.status = arena.wait(limit);
  run.output = arena.output();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// A match of `scripts` on ephemeral ports with its results (and, given a
// name, its recording) in `dir`.
ArenaRun runMatch(ScratchDir& dir, const std::string& tag, const std::vector<std::string>& scripts,
                  const std::vector<std::string>& extra, bool record = false) {
  std::vector<std::string> args = {"--robot-port",         "0", "--graphics-port", "0", "--results",
                                   dir.path(tag + ".json")};
  if (record) args.insert(args.end(), {"--record", dir.path(tag + ".jsonl")});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--match");
  args.insert(args.end(), scripts.begin(), scripts.end());
  return runArena(args);
}

json clientNamed(const json& results, const std::string& name) {
  for (const json& client : results["clients"]) {
    if (client["name"] == name) return client;
  }
  return json();
}

json standingNamed(const json& rows, const std::string& name) {
  for (const json& row : rows) {
    if (row["name"] == name) return row;
  }
  return json();
}

// The lines a client printed, in order, "[name] " cut off.
std::vector<std::string> clientLines(const std::string& output, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  const std::string prefix = "[" + name + "] ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The wall-clock seconds of thinking the log gives for client `name`; -1
// when it gives none.
double thinkingSeconds(const std::string& output, const std::string& name) {
  std::smatch found;
  const std::regex line("arena: thinking time \\(wall clock\\):.*\\b" + name + " ([0-9.]+) s");
  if (!std::regex_search(output, found, line)) return -1.0;
  return std::stod(found[1].str());
}

bool haveGnuParallel() {
  return std::system("parallel --version 2>/dev/null | grep -q 'GNU parallel'") == 0;
}

// The ranking's order and each match's standings: what two paths of one
// tournament must agree on.
json rankedOutcome(const json& results) {
  json names = json::array();
  for (const json& row : results["ranking"]) names.push_back(row["name"]);
  json places = json::array();
  for (const json& match : results["matches"]) places.push_back(match["slots"]);
  return {{"ranking", names}, {"places", places}};
}

const char* kStaller = "staller.js";

}  // namespace

// The staller holds a default 2 s thinking limit at bay with 1.9 s turns;
// with a 3 s budget it is stopped after its second such turn.
TEST(ThinkingBudget, AStallerIsStoppedAndItsTournamentMatchesCount) {
  ScratchDir dir("clock-test");
  const std::string out = dir.path("t");
  ArenaRun run = runArena({"--tournament", example("hunter.js"), fixture(kStaller), "--matches",
                           "2", "--time-limit", "30", "--think-budget", "3", "--seed", "5",
                           "--jobs", "2", "--verbose", "--out", out});
  ASSERT_EQ(run.status, 0) << run.output;
  // Each match ran into the budget after a few seconds, far inside its
  // wall-clock limit of 150 s.
  EXPECT_LT(run.seconds, 60.0) << run.output;
  json results = readJson(out + "/results.json");
  ASSERT_TRUE(results.is_object()) << run.output;
  EXPECT_TRUE(results["missing"].empty()) << results["missing"];
  EXPECT_EQ(results["tournament"]["played"], 2);
  ASSERT_EQ(results["ranking"].size(), 2u);
  EXPECT_EQ(results["ranking"][0]["name"], "hunter");
  EXPECT_EQ(results["ranking"][0]["wins"], 2);
  EXPECT_EQ(results["ranking"][1]["name"], "staller");
  ASSERT_EQ(results["matches"].size(), 2u);
  for (const json& match : results["matches"]) {
    EXPECT_FALSE(match.contains("cutShort")) << match;
    json staller = clientNamed(match, "staller");
    EXPECT_EQ(staller["result"], "stuck") << match;
    EXPECT_EQ(staller["stuckReason"], "over its thinking budget for the match") << match;
    EXPECT_NE(staller["outcome"].get<std::string>().find("thinking budget"), std::string::npos);
    // Its robot left the field when it was stopped: destroyed then, last.
    json row = standingNamed(match["standings"], "staller");
    EXPECT_FALSE(row["alive"].get<bool>()) << match["standings"];
    EXPECT_EQ(row["place"], 2) << match["standings"];
    EXPECT_EQ(clientNamed(match, "hunter")["result"], "stopped-at-end") << match;
  }
}

TEST(ThinkingBudget, EveryTurnCountsTowardItAndHonestClientsStayFarBelow) {
  ScratchDir dir("clock-test");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"a budget of 2.5 s stops the staller inside its second long turn",
       {"--think-budget", "2.5"},
       true},
      {"no budget: the staller's turns run on until the wall-clock limit",
       {"--think-budget", "0", "--wall-limit", "5"},
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--lockstep", "--seed", "1", "--time-limit", "30"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ArenaRun run = runMatch(dir, "budget", {example("hunter.js"), fixture(kStaller)}, options);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
    json results = readJson(dir.path("budget.json"));
    json staller = clientNamed(results, "staller");
    EXPECT_EQ(staller.value("stuckReason", "") == "over its thinking budget for the match",
              c.stopped)
        << c.what << "\n"
        << run.output;
    EXPECT_EQ(results.contains("cutShort"), !c.stopped) << c.what;
    // The log sums each client's thinking. The staller's reached the
    // budget and stopped well before a second full turn would have ended
    // (3.8 s); the hunter's is a sliver of it.
    const double stallerThought = thinkingSeconds(run.output, "staller");
    const double hunterThought = thinkingSeconds(run.output, "hunter");
    EXPECT_GE(hunterThought, 0.0) << run.output;
    EXPECT_LT(hunterThought, 1.0) << run.output;
    if (c.stopped) {
      EXPECT_GE(stallerThought, 2.45) << c.what << "\n" << run.output;
      EXPECT_LT(stallerThought, 3.5) << c.what << "\n" << run.output;
    } else {
      EXPECT_GE(stallerThought, 3.5) << c.what << "\n" << run.output;
    }
  }
}

TEST(WallLimit, AMatchCutShortIsScoredAsItStoodAndNamesWhoHeldItUp) {
  ScratchDir dir("clock-test");
  // No thinking budget: only the wall-clock limit ends the staller's match.
  ArenaRun run = runMatch(dir, "cut", {example("hunter.js"), fixture(kStaller)},
                          {"--lockstep", "--seed", "1", "--time-limit", "30", "--think-budget", "0",
                           "--wall-limit", "4"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_LT(run.seconds, 4.0 + 10.0) << run.output;
  EXPECT_NE(run.output.find("arena: the match is cut short, over its wall-clock limit of 4 s; "
                            "held up by staller: its turn was running"),
            std::string::npos)
      << run.output;
  json results = readJson(dir.path("cut.json"));
  ASSERT_TRUE(results.is_object()) << run.output;
  const json& cut = results["cutShort"];
  EXPECT_EQ(cut["reason"], "wall-limit") << results.dump(2);
  EXPECT_EQ(cut["wallLimitSeconds"], 4.0);
  EXPECT_EQ(cut["slot"], 2);
  EXPECT_EQ(cut["name"], "staller");
  EXPECT_NE(cut["cause"].get<std::string>().find("its turn was running"), std::string::npos);
  // Both robots were on the field at the cut, the staller hit once: the
  // standings are those of that moment, not of clients stopped after it.
  const double at = cut["matchSeconds"].get<double>();
  EXPECT_GT(at, 0.0);
  EXPECT_LT(at, 30.0);
  for (const char* name : {"hunter", "staller"}) {
    json row = standingNamed(results["standings"], name);
    EXPECT_TRUE(row["alive"].get<bool>()) << name << " " << results["standings"];
    EXPECT_EQ(row["timeSurvived"], at) << name;
  }
  EXPECT_EQ(standingNamed(results["standings"], "hunter")["place"], 1);
  EXPECT_LT(standingNamed(results["standings"], "staller")["health"].get<double>(), 100.0);
}

TEST(WallLimit, TheTournamentAndItsPlanCountACutMatchAndSayWhoCausedIt) {
  ScratchDir dir("clock-test");
  std::vector<std::string> common = {"--tournament", example("hunter.js"), fixture(kStaller),
                                     "--matches", "2", "--time-limit", "30", "--think-budget", "0",
                                     // Room for slow starts (sanitizers,
                                     // a loaded machine) before the
                                     // staller is hit and starts stalling.
                                     "--wall-limit", "8", "--seed", "5", "--jobs", "2"};
  std::vector<std::string> direct = common;
  direct.insert(direct.end(), {"--verbose", "--out", dir.path("direct")});
  ArenaRun run = runArena(direct);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("cut short, over its wall-clock limit of 8 s; held up by staller"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("was cut short and scored as it stood"), std::string::npos)
      << run.output;
  json results = readJson(dir.path("direct") + "/results.json");
  ASSERT_TRUE(results.is_object()) << run.output;
  EXPECT_TRUE(results["missing"].empty()) << results["missing"];
  EXPECT_EQ(results["tournament"]["played"], 2);
  EXPECT_EQ(results["tournament"]["cutShort"], 2);
  for (const json& match : results["matches"]) {
    EXPECT_EQ(match["cutShort"]["robot"], "staller") << match;
    EXPECT_EQ(match["slots"][match["cutShort"]["slot"].get<int>() - 1]["robot"], "staller");
  }
  // The staller was hit and the hunter was not: it places first.
  EXPECT_EQ(results["ranking"][0]["name"], "hunter");
  const std::string report = readFile(dir.path("direct") + "/report.html");
  EXPECT_NE(report.find("id=\"cut-short\""), std::string::npos);
  EXPECT_NE(report.find("held up by staller"), std::string::npos);

  // The plan's lines carry the same limit, so run elsewhere they end and
  // count the same way.
  std::vector<std::string> planned = common;
  planned.insert(planned.end(), {"--out", dir.path("planned"), "--plan", dir.path("plan.txt")});
  ArenaRun plan = runArena(planned, 20s);
  ASSERT_EQ(plan.status, 0) << plan.output;
  const std::string lines = readFile(dir.path("plan.txt"));
  EXPECT_TRUE(std::regex_search(lines, std::regex(" --wall-limit '?8'? "))) << lines;
  EXPECT_TRUE(std::regex_search(lines, std::regex(" --think-budget '?0'? "))) << lines;
  if (!haveGnuParallel()) GTEST_SKIP() << "GNU parallel is not installed";
  ASSERT_EQ(std::system(("parallel -j 2 < " + dir.path("plan.txt") + " >/dev/null 2>&1").c_str()),
            0);
  ArenaRun report2 = runArena({"--tournament-report", dir.path("planned")}, 20s);
  ASSERT_EQ(report2.status, 0) << report2.output;
  json fromPlan = readJson(dir.path("planned") + "/results.json");
  EXPECT_EQ(fromPlan["tournament"]["cutShort"], 2);
  EXPECT_EQ(rankedOutcome(fromPlan), rankedOutcome(results));
}

TEST(WallLimit, ATournamentGivesEveryMatchOneByDefault) {
  ScratchDir dir("clock-test");
  ArenaRun plan =
      runArena({"--tournament", example("hunter.js"), example("evader.js"), "--matches", "1",
                "--time-limit", "20", "--out", dir.path("t"), "--plan", dir.path("plan.txt")},
               20s);
  ASSERT_EQ(plan.status, 0) << plan.output;
  // 3 times the time limit plus 60 s.
  const std::string lines = readFile(dir.path("plan.txt"));
  EXPECT_TRUE(std::regex_search(lines, std::regex(" --wall-limit '?120'? "))) << lines;
}

// chatty.js prints 160 lines a second of match time, over the limit of 100.
TEST(LockstepOutput, LimitsCountVirtualSecondsSoEqualRunsDropEqualLines) {
  ScratchDir dir("clock-test");
  std::vector<json> results;
  std::vector<std::string> recordings;
  std::vector<std::vector<std::string>> lines;
  for (int i = 0; i < 3; ++i) {
    const std::string tag = "chatty" + std::to_string(i);
    ArenaRun run = runMatch(dir, tag, {fixture("chatty.js"), example("evader.js")},
                            {"--lockstep", "--seed", "4", "--time-limit", "3"}, true);
    ASSERT_EQ(run.status, 0) << run.output;
    results.push_back(readJson(dir.path(tag + ".json")));
    recordings.push_back(readFile(dir.path(tag + ".jsonl")));
    lines.push_back(clientLines(run.output, "chatty"));
  }
  const uint64_t dropped = clientNamed(results[0], "chatty")["droppedLines"].get<uint64_t>();
  size_t relayed = 0;
  size_t notices = 0;
  for (const std::string& line : lines[0]) {
    relayed += line.rfind("line ", 0) == 0 ? 1 : 0;
    notices += line.find("lines dropped: more than 100 lines in a second") != std::string::npos;
  }
  // About three seconds of match time: about 300 lines through and 180
  // dropped, however fast the machine plays them.
  EXPECT_GE(relayed, 250u);
  EXPECT_LE(relayed, 400u);
  EXPECT_GE(dropped, 120u);
  EXPECT_GE(notices, 2u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(clientNamed(results[i], "chatty")["droppedLines"], dropped) << "run " << i;
    EXPECT_EQ(lines[i], lines[0]) << "run " << i;
    EXPECT_TRUE(recordings[i] == recordings[0])
        << "the recordings of runs 0 and " << i << " differ";
  }
}

// flood_writer.js prints 1.2 MB a turn, more than the arena reads from a
// client in a second outside a lockstep turn.
TEST(LockstepOutput, AClientWritingFasterThanTheArenaReadsIsNotStuck) {
  ScratchDir dir("clock-test");
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"lockstep", {"--lockstep", "--think-limit", "800"}},
      {"real time", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--seed", "2", "--time-limit", "3"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ArenaRun run =
        runMatch(dir, "flood", {fixture("flood_writer.js"), example("evader.js")}, options);
    ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output.substr(0, 4000);
    json results = readJson(dir.path("flood.json"));
    json flood = clientNamed(results, "flood_writer");
    EXPECT_EQ(flood["result"], "stopped-at-end") << c.what << "\n" << flood.dump(2);
    EXPECT_FALSE(flood.contains("stuckReason")) << c.what << "\n" << flood.dump(2);
    EXPECT_GT(flood["droppedLines"].get<uint64_t>(), 0u) << c.what;
    EXPECT_TRUE(standingNamed(results["standings"], "flood")["alive"].get<bool>()) << c.what;
  }
}
