// The arena executable as a player runs it: ports picked by the system and
// printed, the seed printed, standings on a signal or at the match's end,
// the results file, and refusals of bad options.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "arena_process.h"
#include "link/controller.h"

namespace {

using namespace std::chrono_literals;

// The robot port from the arena's "robot port N, graphics port M" line.
int robotPortOf(ArenaProcess& arena) {
  // The result -1 stands both for a line that never came and for one in another form, so callers
  // check for a port above 0 before they connect.
  std::optional<std::string> line = arena.waitForLine("arena: robot port ", 10s);
  if (!line) return -1;
  std::smatch match;
  // regex_match must cover the whole line, so extra text after the second number gives -1 too. The
  // captures point into *line, which therefore has to outlive match.
  if (!std::regex_match(*line, match,
                        std::regex("arena: robot port (\\d+), graphics port (\\d+)"))) {
    return -1;
  }
  return std::stoi(match[1]);
}

// The process id keeps test processes that run at the same time from sharing a file. Within one
// process each caller needs its own name.
std::filesystem::path tempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         (name + "-" + std::to_string(::getpid()) + ".json");
}

TEST(ArenaBinaryTest, RunsOnEphemeralPortsAndPrintsStandingsOnSigterm) {
  std::filesystem::path results = tempFile("arena-results");
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", "12345", "--results",
                      results.string()});
  EXPECT_TRUE(arena.waitForLine("arena: seed 12345", 10s));
  int port = robotPortOf(arena);
  ASSERT_GT(port, 0) << arena.output();
  {
    // The block keeps the robot's link open until the arena has exited, so that Solo is still
    // connected when the standings are made.
    Controller_t robot;
    robot.connect("127.0.0.1", port);
    robot.createRobot();
    robot.setName("Solo");
    robot.setOwner("Tester");
    robot.enterSimulation();
    EXPECT_EQ(robot.getHealth(), 100.0);
    arena.signal(SIGTERM);
    // Status 0 shows that SIGTERM led to an orderly end. Waiting here also means that the output
    // and the results file are finished before they are read below.
    EXPECT_EQ(arena.wait(10s), 0) << arena.output();
  }
  EXPECT_NE(arena.output().find("arena: standings"), std::string::npos) << arena.output();
  EXPECT_NE(arena.output().find("Solo"), std::string::npos);

  std::ifstream in(results);
  ASSERT_TRUE(in) << results;
  nlohmann::json doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["seed"], 12345);
  ASSERT_EQ(doc["standings"].size(), 1u);
  EXPECT_EQ(doc["standings"][0]["name"], "Solo");
  EXPECT_EQ(doc["standings"][0]["owner"], "Tester");
  EXPECT_EQ(doc["standings"][0]["place"], 1);
  std::filesystem::remove(results);
}

TEST(ArenaBinaryTest, SigintAlsoEndsWithStandingsAndAFreshSeedIsPrinted) {
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0"});
  // Without --seed the value cannot be known in advance, so only the start of the line is matched.
  EXPECT_TRUE(arena.waitForLine("arena: seed ", 10s));
  ASSERT_GT(robotPortOf(arena), 0) << arena.output();
  arena.signal(SIGINT);
  EXPECT_EQ(arena.wait(10s), 0) << arena.output();
  EXPECT_NE(arena.output().find("arena: standings"), std::string::npos) << arena.output();
}

TEST(ArenaBinaryTest, ExitsByItselfWhenTheMatchEndsAtTheTimeLimit) {
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0", "--seed", "1", "--time-limit",
                      "0.5", "--exit-when-over"});
  int port = robotPortOf(arena);
  ASSERT_GT(port, 0) << arena.output();
  Controller_t robot;
  robot.connect("127.0.0.1", port);
  robot.createRobot();
  robot.setName("Timer");
  robot.enterSimulation();
  // No signal is sent and the robot stays connected, so an exit within 20 s has to come from the
  // match ending at its limit.
  EXPECT_EQ(arena.wait(20s), 0) << arena.output();
  EXPECT_NE(arena.output().find("match over"), std::string::npos) << arena.output();
  EXPECT_NE(arena.output().find("Timer"), std::string::npos) << arena.output();
}

TEST(ArenaBinaryTest, RefusesBadOptionsAndExplainsThemInHelp) {
  // The text must appear in the output whether the run succeeds or is refused. For a refused
  // option it is mostly the option's own name, so that the player can tell which one was wrong.
  struct Row {
    std::vector<std::string> args;
    bool ok;
    const char* text;
  };
  // Port 70000 lies above 65535, the largest TCP port. The last two rows ask for free ports, so
  // that a busy port cannot be the reason for the refusal.
  const Row rows[] = {
      {{"--help"}, true, "--tick-rate"},
      {{"--field", "100"}, false, "--field"},
      {{"--field", "0x100"}, false, "--field"},
      {{"--tick-rate", "0"}, false, "--tick-rate"},
      {{"--robot-port", "70000"}, false, "--robot-port"},
      // A range check alone passes NaN: each real-number option refuses it.
      {{"--handshake-timeout", "nan"}, false, "--handshake-timeout"},
      {{"--frame-timeout", "inf"}, false, "--frame-timeout"},
      {{"--frame-memory", "nan"}, false, "--frame-memory"},
      {{"--time-limit", "nan"}, false, "--time-limit"},
      {{"--snapshot-rate", "nan"}, false, "--snapshot-rate"},
      {{"--cpu-guard", "nan"}, false, "--cpu-guard"},
      {{"--listen", "not-an-address", "--robot-port", "0", "--graphics-port", "0"},
       false,
       "invalid listen address"},

      // A real-time match has no clock for the page to drive: refused with
      // what to do.
      {{"--http", "0", "--control", "--robot-port", "0", "--graphics-port", "0"},
       false,
       "--control: the page's pause, step and speed buttons drive a lockstep match's virtual "
       "clock, and this match runs in real time: add --lockstep"},
  };
  for (const Row& row : rows) {
    ArenaProcess arena(row.args);
    // Nothing signals these processes: each has to end on its own, before it settles down to
    // serve.
    int status = arena.wait(10s);
    if (row.ok) {
      EXPECT_EQ(status, 0) << row.args[0];
    } else {
      // A refusal is an ordinary exit code from 1 to 127. By shell convention 128 + n means death
      // by signal n, for example 134 for SIGABRT, so a crash in that form does not pass as a
      // refusal.
      EXPECT_GT(status, 0) << row.args[0];
      EXPECT_LT(status, 128) << row.args[0];
    }
    EXPECT_NE(arena.output().find(row.text), std::string::npos) << arena.output();
  }
}

TEST(ArenaBinaryTest, ABusyPortIsReportedAndTheArenaExits) {
  // The first arena has to hold its port while the second tries it. It is declared first and so
  // destroyed last.
  ArenaProcess first({"--robot-port", "0", "--graphics-port", "0"});
  int port = robotPortOf(first);
  ASSERT_GT(port, 0);
  // Only the robot port is reused. The graphics port stays free to choose, so the clash can come
  // from one place only.
  ArenaProcess second({"--robot-port", std::to_string(port), "--graphics-port", "0"});
  EXPECT_EQ(second.wait(10s), 1);
  EXPECT_NE(second.output().find("cannot listen"), std::string::npos) << second.output();
  // And what to do about it.
  EXPECT_NE(second.output().find("another program (another arena?) holds that port: stop it, or "
                                 "give --robot-port 0 --graphics-port 0 for free ports"),
            std::string::npos)
      << second.output();
}

// Robots started by hand need the ports the arena took: it prints the
// command with them.
TEST(ArenaBinaryTest, PrintsTheCommandThatStartsARobotOnItsPorts) {
  ArenaProcess arena({"--robot-port", "0", "--graphics-port", "0"});
  std::optional<std::string> ports = arena.waitForLine("arena: robot port ", 10s);
  std::optional<std::string> hint = arena.waitForLine("arena: start a robot with: ", 10s);
  // Both optionals are dereferenced below, so the test must stop here if either line is absent.
  ASSERT_TRUE(ports && hint) << arena.output();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*ports, match,
                               std::regex("arena: robot port (\\d+), graphics port (\\d+)")));
  // Both numbers come from the ports line: with ports 40001 and 40002 the hint must end in
  // "--robot-port 40001 --graphics-port 40002 my.js".
  EXPECT_EQ(*hint, "arena: start a robot with: robot --host 127.0.0.1 --robot-port " +
                       match[1].str() + " --graphics-port " + match[2].str() + " my.js");
  arena.signal(SIGTERM);
  EXPECT_EQ(arena.wait(10s), 0) << arena.output();
}

}  // namespace
