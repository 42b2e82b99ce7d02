// Real matches of robots that abuse what the arena writes for them or
// judges of them: a robot whose prints, name, owner, taunt and error carry
// terminal controls reaches the arena's output escaped; a robot that taunts
// in a tight loop is held to its output limit like a print flood (and a
// robot started by hand to the server's own limit); a robot
// that allocates without end is labelled over-memory, in real time and in
// lockstep, under the default limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arena_process.h"
#include "link/controller.h"

using namespace std::chrono_literals;

namespace {

std::string fixture(const std::string& name) {
  return std::string(SOURCE_DIR) + "/tests/arena/robots/" + name;
}

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

nlohmann::json readJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

std::map<std::string, nlohmann::json> clientsByName(const nlohmann::json& results) {
  std::map<std::string, nlohmann::json> rows;
  for (const auto& row : results["clients"]) rows[row["name"].get<std::string>()] = row;
  return rows;
}

size_t countContaining(const std::string& output, const std::string& part) {
  std::istringstream in(output);
  size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
  return count;
}

std::vector<std::string> matchArgs(bool lockstep, double timeLimit, const std::string& results,
                                   const std::vector<std::string>& scripts) {
  std::vector<std::string> args = {
      "--robot-port", "0",    "--graphics-port", "0",
      "--seed",       "3",    "--time-limit",    std::to_string(timeLimit),
      "--results",    results};
  if (lockstep) args.push_back("--lockstep");
  args.push_back("--match");
  args.insert(args.end(), scripts.begin(), scripts.end());
  return args;
}

struct Mode {
  const char* name;
  bool lockstep;
};
const Mode kModes[] = {{"real time", false}, {"lockstep", true}};

TEST(RobotText, ControlCharactersReachTheTerminalEscaped) {
  ScratchDir dir("robot-text-test");
  const std::string results = dir.path("results.json");
  ArenaProcess arena(
      matchArgs(true, 3, results, {fixture("hostile_text.js"), example("evader.js")}));
  ASSERT_EQ(arena.wait(60s), 0) << arena.output();
  const std::string& out = arena.output();

  // Nothing a terminal acts on: no C0 control but the line feed, no DEL, no
  // C1 control, no direction control.
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f))
        << "byte " << int(byte) << " at " << i << " in:\n"
        << out;
  }
  for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x80\xac", "\xe2\x81\xa6",
                          "\xe2\x81\xa9", "\xe2\x80\x8e", "\xe2\x80\x8f"}) {
    EXPECT_EQ(out.find(raw), std::string::npos) << out;
  }
  // Each text shows escaped where it is written: the prints under the
  // client's name, the robot's name and owner in the log and the standings,
  // the taunt, the last error line in the clients table.
  const std::string name = "Evil\\x1b]0;pwned\\x07\\x1b[2J\\u202eliveR";
  for (const std::string& line : {
           std::string("[hostile_text] clear\\x1b[2J\\x1b[Hscreen"),
           std::string("[hostile_text] title\\x1b]0;owned\\x07 clip\\x1b]52;c;cm0gLXJmIH4=\\x07"),
           std::string("[hostile_text] csi\\u009b2J c1"),
           std::string("[hostile_text] mine\\x0d[hunter] I give up"),
           std::string(
               "[hostile_text] bidi \\u202eevil\\u202c \\u2066x\\u2069 \\u200e\\u200f del\\x7f"),
           std::string("[hostile_text] kept caf\xc3\xa9 \xf0\x9f\xa4\x96"),
           "arena: " + name + " (1) entered the simulation",
           "arena: " + name + " (1) taunts: taunt\\x1b[31mred\\u202e",
           std::string("Error: boom\\x1b[2J\\u202e"),
       }) {
    EXPECT_GE(countContaining(out, line), 1u) << line << "\n" << out;
  }
  // The standings row: the name and the owner, a forged line start included,
  // on the robot's own line.
  EXPECT_EQ(countContaining(out, name + "  own\\u009b2Jer\\x0d[hunter] fake"), 1u) << out;
  EXPECT_EQ(countContaining(out, "[hunter]"), 2u) << out;  // both inside hostile lines

  // The results file keeps the robot's own text (JSON escapes it); the last
  // error line in it is the escaped one the table shows.
  nlohmann::json doc = readJson(results);
  ASSERT_TRUE(doc.is_object()) << out;
  auto rows = clientsByName(doc);
  EXPECT_NE(rows["hostile_text"].value("lastError", std::string()).find("boom\\x1b[2J\\u202e"),
            std::string::npos)
      << rows["hostile_text"].dump();
}

TEST(RobotText, ATauntFloodIsHeldToTheOutputLimitLikeAPrintFlood) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    ScratchDir dir("taunt-flood-test");
    const std::string results = dir.path("results.json");
    const double timeLimit = 4;
    const auto started = std::chrono::steady_clock::now();
    ArenaProcess arena(matchArgs(mode.lockstep, timeLimit, results,
                                 {fixture("taunt_flood.js"), example("evader.js")}));
    ASSERT_EQ(arena.wait(60s), 0) << arena.output().substr(0, 4000);
    // The limit's seconds: the match's, or the wall clock's when a lockstep
    // match takes longer than its virtual time.
    const double seconds =
        std::max(timeLimit,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const std::string& out = arena.output();
    auto rows = clientsByName(readJson(results));
    const nlohmann::json& taunter = rows["taunt_flood"];
    // Tens of thousands of taunts, at most the default 100 lines a second of
    // them logged (a second or two of slack for the ends of the match), the
    // rest dropped and counted, with the print flood's notice.
    const size_t logged = countContaining(out, " taunts: you cannot catch me");
    EXPECT_GE(logged, 50u) << out.substr(0, 4000);
    EXPECT_LE(logged, 100u * (static_cast<size_t>(seconds) + 3)) << logged;
    EXPECT_GT(taunter["droppedLines"].get<uint64_t>(), 2000u) << taunter.dump();
    EXPECT_GE(countContaining(out, "[taunt_flood] arena: "), 1u) << out.substr(0, 4000);
    EXPECT_NE(out.find(" lines dropped: more than 100 lines in a second"), std::string::npos);
    EXPECT_LE(out.size(), 256u << 10) << out.size();
  }
}

TEST(RobotText, TauntsOfAHandStartedRobotAreHeldToALimitToo) {
  // No match client answers for a robot started by hand: the arena's own
  // limit holds its taunts, with the same kind of notice.
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", "1"});
  std::optional<std::string> ports = arena.waitForLine("arena: robot port ", 10s);
  ASSERT_TRUE(ports) << arena.output();
  const int port = std::stoi(ports->substr(std::string("arena: robot port ").size()));
  uint64_t sent = 0;
  const auto started = std::chrono::steady_clock::now();
  double seconds = 0;
  {
    Controller_t robot;
    robot.connect("127.0.0.1", port);
    robot.createRobot();
    robot.setName("Hand\x1b[2J");
    robot.enterSimulation();
    while ((seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) <
           2.5) {
      robot.taunt("by hand " + std::to_string(sent++));
    }
    // A second without taunts, for the last notice.
    std::this_thread::sleep_for(1200ms);
  }
  arena.signal(SIGINT);
  ASSERT_EQ(arena.wait(10s), 0) << arena.output().substr(0, 4000);
  const std::string& out = arena.output();
  const size_t logged = countContaining(out, " taunts: by hand ");
  ASSERT_GT(sent, 2000u) << "the loop sent too few taunts to show a limit";
  EXPECT_GE(logged, 100u);
  EXPECT_LE(logged, 100u * (static_cast<size_t>(seconds) + 2)) << logged;
  EXPECT_GE(countContaining(out, "arena: Hand\\x1b[2J (1): "), 1u) << out.substr(0, 4000);
  EXPECT_NE(out.find(" taunts dropped: more than 100 taunts in a second"), std::string::npos)
      << out.substr(0, 4000);
}

TEST(RobotText, ARobotThatAllocatesWithoutEndIsOverMemory) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    ScratchDir dir("endless-allocator-test");
    const std::string results = dir.path("results.json");
    ArenaProcess arena(matchArgs(mode.lockstep, 20, results,
                                 {fixture("endless_allocator.js"), example("evader.js")}));
    ASSERT_EQ(arena.wait(90s), 0) << arena.output();
    auto rows = clientsByName(readJson(results));
    EXPECT_EQ(rows["endless_allocator"]["result"], "over-memory")
        << rows["endless_allocator"].dump();
    EXPECT_EQ(rows["evader"]["result"], "stopped-at-end") << rows["evader"].dump();
    EXPECT_NE(arena.output().find("over its memory limit of 512 MB"), std::string::npos)
        << arena.output();
  }
}

}  // namespace
