// Ctrl-C and SIGTERM in the middle of a match, through the real arena and
// robot binaries: the standings are the field as it stood at the signal
// (every robot still on it alive, with the health it had), not what closing
// the links leaves, and the log and the results file say the match was
// interrupted. One marksman fires two shots early and then holds its fire,
// so each robot's health is known from the hits the arena logs. Also here:
// two copies of one script in one lockstep match draw different
// Math.random streams, and the same seed gives the same ones again.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "arena_process.h"
#include "support/client_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The marksman's weapon damage; two shots of it land in every match here.
constexpr double kShotDamage = 15.0;
constexpr int kShots = 2;
// The interrupt comes once both shots have landed and this long after the
// match started.
constexpr auto kInterruptAfter = 3s;

std::string fixture(const std::string& name) {
  return std::string(SOURCE_DIR) + "/tests/arena/robots/" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nlohmann::json();
  return nlohmann::json::parse(in, nullptr, false);
}

// Hits per robot name, from the arena's "NAME (ID) hit by ..." lines.
std::map<std::string, int> hitsIn(const std::string& log) {
  static const std::regex hit(R"(^arena: (\S+) \(\d+\) hit by )");
  std::map<std::string, int> hits;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, hit)) ++hits[m[1]];
  }
  return hits;
}

int totalHits(const std::string& log) {
  int total = 0;
  for (const auto& entry : hitsIn(log)) total += entry.second;
  return total;
}

// The health a robot last printed of itself ("health H" lines, after the
// "[name] " prefix when `prefixed`); -1 when it printed none. Prints of 0
// are left out: no robot here is destroyed, and a client whose link the
// arena has closed reads its robot as dead.
double lastPrintedHealth(const std::string& output, const std::string& name, bool prefixed) {
  const std::string start = (prefixed ? "[" + name + "] " : std::string()) + "health ";
  double health = -1.0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) continue;
    const double value = std::stod(line.substr(start.size()));
    if (value > 0.0) health = value;
  }
  return health;
}

// Reads the arena's output until the marksman's shots have both landed and
// kInterruptAfter has passed since the match started, or `limit` passes.
bool waitForTheCut(ArenaProcess& arena, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::chrono::steady_clock::time_point> started;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (started && now - *started >= kInterruptAfter && totalHits(arena.output()) >= kShots) {
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    auto line = arena.waitForLine("", std::min<std::chrono::milliseconds>(left, 100ms));
    if (line && line->rfind("arena: match started", 0) == 0) {
      started = std::chrono::steady_clock::now();
    }
    if (!line && arena.wait(0ms) >= 0) return false;  // it ended by itself
  }
}

// The printed standings table: its rows, by robot name.
std::map<std::string, std::string> tableRows(const std::string& output) {
  std::map<std::string, std::string> rows;
  const size_t at = output.find("arena: standings\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(output.substr(at));
  std::string line;
  std::getline(in, line);  // the title
  std::getline(in, line);  // the header
  static const std::regex row(R"(^\s+\d+\s+(\S+)\s)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) break;
    rows[m[1]] = line;
  }
  return rows;
}

// Every robot named is in the standings, alive, with the health the logged
// hits left it (and, when its own prints are at hand, the health it last
// saw of itself); the table says the same; the output and the file say the
// match was cut by `signal`.
void expectStandingsAtTheCut(const std::string& output, const nlohmann::json& results,
                             const std::vector<std::string>& names, int signal,
                             const std::map<std::string, std::string>& ownPrints,
                             bool prefixedPrints) {
  const char* signalName = signal == SIGINT ? "SIGINT" : "SIGTERM";
  ASSERT_TRUE(results.is_object()) << output;
  EXPECT_EQ(results.value("interrupted", false), true) << results.dump(2);
  EXPECT_TRUE(results.contains("interruption")) << results.dump(2);
  const nlohmann::json cut = results.value("interruption", nlohmann::json::object());
  EXPECT_EQ(cut.value("signal", ""), signalName);
  const double cutSeconds = cut.value("matchSeconds", -1.0);
  EXPECT_GT(cutSeconds, 0.0);
  EXPECT_LT(cutSeconds, 60.0);
  EXPECT_GE(cut.value("wallSeconds", 0.0), 3.0);

  char expectedLine[96];
  std::snprintf(expectedLine, sizeof expectedLine, "arena: match interrupted at %g s\n",
                cutSeconds);
  EXPECT_NE(output.find(expectedLine), std::string::npos) << expectedLine << output;
  EXPECT_NE(output.find(std::string("arena: the match was interrupted (") + signalName + ") at "),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("(destroyed)"), std::string::npos) << output;

  const std::map<std::string, int> hits = hitsIn(output);
  EXPECT_EQ(totalHits(output), kShots) << output;
  const std::map<std::string, std::string> table = tableRows(output);
  ASSERT_EQ(results["standings"].size(), names.size()) << results.dump(2);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto hit = hits.find(name);
    const double expected = 100.0 - kShotDamage * (hit == hits.end() ? 0 : hit->second);
    const nlohmann::json* row = nullptr;
    for (const nlohmann::json& r : results["standings"]) {
      if (r.value("name", "") == name) row = &r;
    }
    ASSERT_NE(row, nullptr) << results.dump(2);
    EXPECT_TRUE(row->value("alive", false)) << row->dump();
    EXPECT_DOUBLE_EQ(row->value("health", -1.0), expected) << row->dump();
    EXPECT_GT(row->value("timeSurvived", 0.0), 0.0);
    EXPECT_LE(row->value("timeSurvived", 0.0), cutSeconds + 1e-9);
    const auto own = ownPrints.find(name);
    if (own != ownPrints.end()) {
      EXPECT_DOUBLE_EQ(lastPrintedHealth(own->second, name, prefixedPrints), expected);
    }
    ASSERT_EQ(table.count(name), 1u) << output;
    char health[16];
    std::snprintf(health, sizeof health, " %.1f ", expected);
    EXPECT_NE(table.at(name).find(health), std::string::npos) << table.at(name);
  }
}

struct InterruptCase {
  std::string name;
  std::vector<std::string> mode;  // the options that choose real time or lockstep
  int signal;
};

void PrintTo(const InterruptCase& row, std::ostream* os) {
  *os << row.name;
}

class InterruptedMatch : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedMatch, TheStandingsAreThoseOfTheMomentOfTheSignal) {
  const InterruptCase& c = GetParam();
  ScratchDir dir("interrupt-test");
  const std::string results = dir.path("results.json");
  std::vector<std::string> args = {"--robot-port", "0",  "--graphics-port", "0",
                                   "--seed",       "4",  "--money",         "3000",
                                   "--time-limit", "60", "--results",       results};
  args.insert(args.end(), c.mode.begin(), c.mode.end());
  args.insert(args.end(),
              {"--match", fixture("marksman.js"), fixture("sitter.js"), fixture("sitter.js")});
  ArenaProcess arena(args);
  ASSERT_TRUE(waitForTheCut(arena, 40s)) << arena.output();
  arena.signal(c.signal);
  ASSERT_EQ(arena.wait(30s), 0) << arena.output();
  const std::string& out = arena.output();
  // Each client's prints are in the arena's log, under its name.
  const std::map<std::string, std::string> prints = {
      {"marksman", out}, {"sitter", out}, {"sitter-2", out}};
  expectStandingsAtTheCut(out, readJson(results), {"marksman", "sitter", "sitter-2"}, c.signal,
                          prints, true);
}

// The lockstep match is paced at the wall clock's speed (--speed needs the
// viewer), so a few seconds of waiting are a few seconds of match.
INSTANTIATE_TEST_SUITE_P(
    Modes, InterruptedMatch,
    ::testing::Values(
        InterruptCase{"RealTimeSigint", {}, SIGINT}, InterruptCase{"RealTimeSigterm", {}, SIGTERM},
        InterruptCase{"LockstepSigint", {"--lockstep", "--http", "0", "--speed", "1"}, SIGINT},
        InterruptCase{"LockstepSigterm", {"--lockstep", "--http", "0", "--speed", "1"}, SIGTERM}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

// The arena alone, its robots started by hand: the same promise.
TEST(InterruptedArena, RobotsRunByHandKeepTheirPlacesAtCtrlC) {
  ScratchDir dir("interrupt-test");
  const std::string results = dir.path("results.json");
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", "4", "--money", "3000",
                      "--time-limit", "60", "--results", results});
  auto ports = arena.waitForLine("arena: robot port ", 10s);
  ASSERT_TRUE(ports.has_value()) << arena.output();
  int robotPort = 0;
  int graphicsPort = 0;
  ASSERT_EQ(std::sscanf(ports->c_str(), "arena: robot port %d, graphics port %d", &robotPort,
                        &graphicsPort),
            2)
      << *ports;

  const std::vector<std::pair<std::string, std::string>> robots = {
      {"marksman", "marksman.js"}, {"sitter", "sitter.js"}, {"sitter-2", "sitter.js"}};
  std::vector<ClientRun> runs(robots.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < robots.size(); ++i) {
    const std::string prelude =
        "var ARENA_HOST = \"127.0.0.1\";\nvar ARENA_ROBOT_PORT = " + std::to_string(robotPort) +
        ";\nvar ARENA_GRAPHICS_PORT = " + std::to_string(graphicsPort) +
        ";\nvar ARENA_CLIENT_NAME = \"" + robots[i].first + "\";\n";
    const std::vector<ScriptFile> files = {{"prelude.js", prelude},
                                           {"robot.js", readFile(fixture(robots[i].second))}};
    clients.emplace_back([&runs, i, files] {
      ClientOptions options;
      options.timeout = 60s;
      runs[i] = runClient({"prelude.js", "robot.js"}, files, options);
    });
  }
  const bool cut = waitForTheCut(arena, 40s);
  arena.signal(SIGINT);
  const int status = arena.wait(30s);
  // The clients end when the arena closes their links.
  for (std::thread& client : clients) client.join();
  ASSERT_TRUE(cut) << arena.output();
  ASSERT_EQ(status, 0) << arena.output();

  std::map<std::string, std::string> prints;
  for (size_t i = 0; i < robots.size(); ++i) {
    EXPECT_FALSE(runs[i].timedOut) << runs[i].output;
    prints[robots[i].first] = runs[i].output;
  }
  expectStandingsAtTheCut(arena.output(), readJson(results), {"marksman", "sitter", "sitter-2"},
                          SIGINT, prints, false);
}

// A match that ends by the rules says nothing of an interrupt.
TEST(UninterruptedMatch, AMatchThatRunsOutOfTimeIsNotMarked) {
  ScratchDir dir("interrupt-test");
  const std::string results = dir.path("results.json");
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", "4", "--money", "3000",
                      "--time-limit", "2", "--lockstep", "--results", results, "--match",
                      fixture("marksman.js"), fixture("sitter.js")});
  ASSERT_EQ(arena.wait(60s), 0) << arena.output();
  const nlohmann::json doc = readJson(results);
  ASSERT_TRUE(doc.is_object()) << arena.output();
  EXPECT_FALSE(doc.contains("interrupted")) << doc.dump(2);
  EXPECT_FALSE(doc.contains("interruption")) << doc.dump(2);
  EXPECT_NE(arena.output().find("arena: match over at 2 s\n"), std::string::npos) << arena.output();
  EXPECT_EQ(arena.output().find("interrupted"), std::string::npos) << arena.output();
}

// The draws each copy of dice.js printed, by client name.
std::map<std::string, std::string> diceDraws(int seed) {
  ScratchDir dir("interrupt-test");
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", std::to_string(seed),
                      "--time-limit", "5", "--lockstep", "--match", fixture("dice.js"),
                      fixture("dice.js")});
  std::map<std::string, std::string> draws;
  EXPECT_EQ(arena.wait(60s), 0) << arena.output();
  std::istringstream in(arena.output());
  static const std::regex line(R"(^\[(\S+)\] draws (.*)$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) draws[m[1]] = m[2];
  }
  return draws;
}

TEST(LockstepRandom, EachSlotDrawsItsOwnStreamAndTheSeedRepeatsThem) {
  const std::map<std::string, std::string> first = diceDraws(11);
  ASSERT_EQ(first.count("dice"), 1u);
  ASSERT_EQ(first.count("dice-2"), 1u);
  EXPECT_NE(first.at("dice"), first.at("dice-2"));
  for (const auto& [name, values] : first) {
    std::istringstream in(values);
    int count = 0;
    for (double value; in >> value; ++count) {
      EXPECT_GE(value, 0.0) << name;
      EXPECT_LT(value, 1.0) << name;
    }
    EXPECT_EQ(count, 5) << name << ": " << values;
  }
  EXPECT_EQ(diceDraws(11), first);
  const std::map<std::string, std::string> other = diceDraws(12);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_NE(other.at("dice"), first.at("dice"));
  EXPECT_NE(other.at("dice-2"), first.at("dice-2"));
}

}  // namespace
