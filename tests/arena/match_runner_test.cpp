// `arena --match` through the real arena and robot binaries: a match of two
// sample robots ends with standings and status 0, clients that crash, fail
// to start or ignore SIGTERM are reported and never hold the match up; and
// the prelude and client names that the runner generates.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "arena/match/prelude.h"
#include "arena_process.h"
#include "support/client_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

// The client rows of a results file by name.
std::map<std::string, nlohmann::json> clientsByName(const nlohmann::json& results) {
  std::map<std::string, nlohmann::json> rows;
  for (const auto& row : results["clients"]) rows[row["name"].get<std::string>()] = row;
  return rows;
}

bool hasLine(const std::string& output, const std::string& pattern) {
  std::istringstream in(output);
  std::regex re(pattern);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, re)) return true;
  }
  return false;
}

// Common arguments: free ports, a fixed seed, a short time limit.
std::vector<std::string> matchArgs(const std::vector<std::string>& scripts, double timeLimit,
                                   const std::string& results) {
  std::vector<std::string> args = {
      "--robot-port", "0",     "--graphics-port", "0",
      "--seed",       "1",     "--time-limit",    std::to_string(timeLimit),
      "--results",    results, "--match"};
  args.insert(args.end(), scripts.begin(), scripts.end());
  return args;
}

TEST(MatchRunner, TwoSampleRobotsFightToStandings) {
  ScratchDir dir("match-test");
  std::string results = dir.path("results.json");
  auto started = std::chrono::steady_clock::now();
  ArenaProcess arena(matchArgs({example("scanner.js"), example("hunter.js")}, 10, results));
  int status = arena.wait(60s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string& out = arena.output();
  ASSERT_EQ(status, 0) << out;
  // The time limit bounds the match; starting and stopping take little more.
  EXPECT_LT(took, 30.0) << out;

  // Each robot's output, under its name.
  EXPECT_TRUE(hasLine(out, R"(\[scanner\] scanner: in the field with \d+ money left)")) << out;
  EXPECT_TRUE(hasLine(out, R"(\[hunter\] hunter: hunting with \d+ money left)")) << out;
  // The standings come after the match, the clients' outcomes after them.
  size_t standings = out.find("arena: standings\n");
  size_t clients = out.find("arena: clients\n");
  ASSERT_NE(standings, std::string::npos) << out;
  ASSERT_NE(clients, std::string::npos) << out;
  EXPECT_LT(standings, clients);
  EXPECT_TRUE(hasLine(out, R"( +1  (scanner|hunter) +samples .*)")) << out;
  EXPECT_TRUE(hasLine(out, R"( +2  (scanner|hunter) +samples .*)")) << out;

  nlohmann::json doc = readJson(results);
  ASSERT_TRUE(doc.is_object()) << out;
  EXPECT_EQ(doc["seed"], 1);
  ASSERT_EQ(doc["standings"].size(), 2u) << doc.dump(2);
  auto rows = clientsByName(doc);
  ASSERT_EQ(rows.size(), 2u) << doc.dump(2);
  for (const char* name : {"scanner", "hunter"}) {
    std::string end = rows[name]["end"];
    // Both enter and fight: each is either still running at the end or
    // ended by itself when its robot was destroyed.
    EXPECT_TRUE(end == "stopped" || end == "exited") << name << ": " << rows[name].dump();
    EXPECT_EQ(rows[name]["script"], example(std::string(name) + ".js"));
  }
}

size_t countLines(const std::string& output, const std::string& pattern) {
  std::istringstream in(output);
  std::regex re(pattern);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += std::regex_match(line, re) ? 1 : 0;
  return count;
}

// The samples are meant to be fought against: in a match of the three, shots
// land and the match has a winner well within the time limit of the demo.
TEST(MatchRunner, TheThreeSamplesFightForReal) {
  ScratchDir dir("match-test");
  std::string results = dir.path("results.json");
  ArenaProcess arena(
      matchArgs({example("scanner.js"), example("hunter.js"), example("evader.js")}, 30, results));
  ASSERT_EQ(arena.wait(90s), 0) << arena.output();
  const std::string& out = arena.output();
  EXPECT_GE(countLines(out, R"(arena: \w+ \(\d+\) hit by \w+ \(\d+\))"), 1u) << out;
  nlohmann::json doc = readJson(results);
  ASSERT_EQ(doc["standings"].size(), 3u) << out;
  EXPECT_EQ(doc["standings"][0]["place"], 1);
  EXPECT_TRUE(doc["standings"][0]["alive"]) << doc.dump(2);
  for (const auto& row : doc["clients"]) EXPECT_NE(row["end"], "crashed") << row.dump();
}

// A stand-in client: sample robots pass through to the real client; scripts
// named crash / hang / chatty misbehave in their own way.
const char* kFakeClient = R"(#!/bin/sh
script="$2"
case "$script" in
  *crash.js) echo "about to crash"; kill -SEGV $$ ;;
  *hang.js) trap '' TERM; echo "ignoring SIGTERM"; while :; do sleep 0.2; done ;;
  *chatty.js) printf 'one\r\ntwo\nno newline at the end'; exit 3 ;;
  *) exec ")" ROBOT_BINARY R"(" "$@" ;;
esac
)";

TEST(MatchRunner, MisbehavingClientsAreReportedAndNeverHoldTheMatch) {
  ScratchDir dir("match-test");
  std::string client = dir.file("fake-robot.sh", kFakeClient, true);
  std::string crash = dir.file("crash.js", "// crashes\n");
  std::string hang = dir.file("hang.js", "// never ends\n");
  std::string chatty = dir.file("chatty.js", "// prints and exits\n");
  std::string missing = dir.path("missing.js");
  std::string results = dir.path("results.json");

  std::vector<std::string> args =
      matchArgs({example("hunter.js"), crash, hang, chatty, missing}, 3, results);
  args.insert(args.end(), {"--client", client});
  auto started = std::chrono::steady_clock::now();
  ArenaProcess arena(args);
  int status = arena.wait(60s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string& out = arena.output();
  ASSERT_EQ(status, 0) << out;
  // Time limit, then the grace period before SIGKILL, and some slack.
  EXPECT_LT(took, 25.0) << out;

  EXPECT_TRUE(hasLine(out, R"(\[crash\] about to crash)")) << out;
  EXPECT_TRUE(hasLine(out, R"(\[hang\] ignoring SIGTERM)")) << out;
  EXPECT_TRUE(hasLine(out, R"(\[chatty\] one)")) << out;
  EXPECT_TRUE(hasLine(out, R"(\[chatty\] two)")) << out;
  EXPECT_TRUE(hasLine(out, R"(\[chatty\] no newline at the end)")) << out;
  EXPECT_TRUE(hasLine(out, R"(crash +.*crash\.js +crashed: killed by signal 11 .*)")) << out;
  EXPECT_TRUE(hasLine(out, R"(missing +.*missing\.js +failed to start: no script file .*)")) << out;

  nlohmann::json doc = readJson(results);
  ASSERT_TRUE(doc.is_object()) << out;
  auto rows = clientsByName(doc);
  ASSERT_EQ(rows.size(), 5u) << doc.dump(2);
  EXPECT_EQ(rows["crash"]["end"], "crashed");
  EXPECT_EQ(rows["crash"]["signal"], 11);
  EXPECT_EQ(rows["chatty"]["end"], "exited");
  EXPECT_EQ(rows["chatty"]["exitStatus"], 3);
  EXPECT_EQ(rows["missing"]["end"], "failed-to-start");
  EXPECT_EQ(rows["hang"]["end"], "stopped");
  EXPECT_EQ(rows["hang"]["outcome"],
            "never connected to the arena; still running at the end; killed after the grace "
            "period");
  EXPECT_EQ(rows["hang"]["result"], "never-connected");
  EXPECT_EQ(rows["crash"]["result"], "crashed");
  EXPECT_EQ(rows["hang"]["signal"], 9);
  // The hunter was alone on the field, so it ran to the time limit.
  EXPECT_EQ(rows["hunter"]["end"], "stopped") << rows["hunter"].dump();
  ASSERT_EQ(doc["standings"].size(), 1u) << doc.dump(2);
  EXPECT_EQ(doc["standings"][0]["name"], "hunter");
}

TEST(MatchRunner, ClientBinaryThatCannotRunEndsTheMatchAtOnce) {
  ScratchDir dir("match-test");
  std::string results = dir.path("results.json");
  std::vector<std::string> args =
      matchArgs({example("scanner.js"), example("evader.js")}, 30, results);
  args.insert(args.end(), {"--client", dir.path("no-such-robot")});
  auto started = std::chrono::steady_clock::now();
  ArenaProcess arena(args);
  int status = arena.wait(30s);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string& out = arena.output();
  ASSERT_EQ(status, 0) << out;
  EXPECT_LT(took, 10.0) << out;  // well before the 30-second time limit
  EXPECT_TRUE(hasLine(
      out,
      R"(scanner +.* +failed to start: cannot run .*no-such-robot: No such file or directory)"))
      << out;
  EXPECT_TRUE(hasLine(out, R"(\(no robot entered the match\))")) << out;
  auto rows = clientsByName(readJson(results));
  EXPECT_EQ(rows["evader"]["end"], "failed-to-start");
}

// ---- what the runner generates --------------------------------------------

struct NamesCase {
  std::vector<std::string> scripts;
  std::vector<std::string> names;
};

TEST(MatchRunner, ClientNames) {
  const NamesCase cases[] = {
      {{"examples/scanner.js", "/abs/hunter.js"}, {"scanner", "hunter"}},
      {{"a/bot.js", "b/bot.js", "bot.js"}, {"bot", "bot-2", "bot-3"}},
      {{"my bot.js", "x[1].js", "tab\tbot.js"}, {"my_bot", "x_1_", "tab_bot"}},
      {{"noext", "dir/"}, {"noext", "robot"}},
  };
  for (const NamesCase& c : cases) EXPECT_EQ(clientNames(c.scripts), c.names);
}

TEST(MatchRunner, PreludeDefinesTheArenaForConnectToArena) {
  PreludeValues values{"127.0.0.1", 4001, 4002, "we\"ird\\name\n"};
  // The generated prelude runs in the real client and gives back what was put in.
  ClientRun run =
      runClient({"prelude.js", "s.js"},
                {{"prelude.js", makePrelude(values)},
                 {"s.js",
                  "print(ARENA_HOST); print(ARENA_ROBOT_PORT + 1); print(ARENA_GRAPHICS_PORT + 1);"
                  "print(JSON.stringify(ARENA_CLIENT_NAME)); quit();"}});
  EXPECT_TRUE(linesMatch(run.output, {"127.0.0.1", "4002", "4003", R"("we\"ird\\name\n")"}));
}

TEST(MatchRunner, ConnectHostForListenAddress) {
  EXPECT_EQ(connectHostFor("0.0.0.0"), "127.0.0.1");
  EXPECT_EQ(connectHostFor("::"), "127.0.0.1");
  EXPECT_EQ(connectHostFor(""), "127.0.0.1");
  EXPECT_EQ(connectHostFor("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(connectHostFor("192.168.1.5"), "192.168.1.5");
}

}  // namespace
