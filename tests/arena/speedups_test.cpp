// The match runner's speed-ups change how fast a lockstep match runs and
// nothing else: the same match (seeds, the samples, a robot that draws and
// reads all it can) gives byte-identical results and recordings with every
// speed-up on, with all of them off (ARENA_SPEEDUPS_OFF=all, the exchanges
// of a client run by hand), and with each one off on its own. A match a
// tournament prepares ahead, held before its first tick until its go, is
// the same match too; one whose tournament goes away before the go ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arena_process.h"

using namespace std::chrono_literals;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string script(const std::string& relative) {
  return std::string(SOURCE_DIR) + "/" + relative;
}

struct Played {
  std::string output;
  std::string recording;
  nlohmann::json results;
};

// How a match is given its go when it is prepared ahead.
enum class Hold { None, Go, GoOnCpu0, Vanish };

// One lockstep match with ARENA_SPEEDUPS_OFF set to `off` ("" for none);
// with a hold, on the socket a tournament would hand it, given its go (or
// the socket's end) after a while.
Played play(ScratchDir& dir, const std::string& tag, const std::string& off, int seed,
            const std::vector<std::string>& scripts, Hold hold = Hold::None) {
  const std::string record = dir.path(tag + ".jsonl");
  const std::string results = dir.path(tag + ".json");
  std::vector<std::string> args = {
      "--robot-port", "0",  "--graphics-port", "0",    "--lockstep", "--seed", std::to_string(seed),
      "--time-limit", "12", "--record",        record, "--results",  results,  "--match"};
  args.insert(args.end(), scripts.begin(), scripts.end());
  // Read by the arena and the tournament only; the clients never see it.
  setenv("ARENA_SPEEDUPS_OFF", off.c_str(), 1);
  int link[2] = {-1, -1};
  if (hold != Hold::None) {
    // Only the arena's end passes to it: ours kept, the socket would never end.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    fcntl(link[1], F_SETFD, 0);
    setenv("ARENA_HOLD_FD", std::to_string(link[1]).c_str(), 1);
  }
  ArenaProcess arena(args);
  unsetenv("ARENA_SPEEDUPS_OFF");
  unsetenv("ARENA_HOLD_FD");
  if (hold != Hold::None) {
    close(link[1]);
    // Long enough for the clients to have joined and be waiting.
    std::this_thread::sleep_for(500ms);
    const std::string go = hold == Hold::GoOnCpu0 ? "0\n" : "\n";
    if (hold != Hold::Vanish) {
      EXPECT_EQ(send(link[0], go.data(), go.size(), 0), ssize_t(go.size()));
    }
    close(link[0]);
  }
  Played played;
  const int status = arena.wait(120s);
  if (hold == Hold::Vanish) {
    EXPECT_NE(status, -1) << arena.output();
  } else {
    EXPECT_EQ(status, 0) << arena.output();
  }
  played.output = arena.output();
  played.recording = readFile(record);
  std::ifstream in(results);
  played.results = nlohmann::json::parse(in, nullptr, false);
  return played;
}

// What the box allowed differs by design (no socket of its own when the
// links are handed down); everything else must not.
nlohmann::json withoutBox(nlohmann::json results) {
  if (results.is_object()) results.erase("box");
  return results;
}

struct Case {
  const char* name;
  int seed;
  std::vector<std::string> scripts;
};

}  // namespace

TEST(Speedups, TheSameMatchWithEverySpeedupOnAndOff) {
  const std::vector<std::string> samples = {
      script("examples/scanner.js"), script("examples/hunter.js"), script("examples/evader.js")};
  const std::string painter = script("tests/arena/robots/reading_painter.js");
  const std::vector<Case> cases = {
      {"samples, seed 1", 1, samples},
      {"samples, seed 2", 2, samples},
      {"samples, seed 3", 3, samples},
      {"painters and samples, seed 4", 4, {painter, samples[1], painter, samples[2]}},
  };
  ScratchDir dir("speedups-test");
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played on = play(dir, "run" + std::to_string(++run), "", c.seed, c.scripts);
    ASSERT_FALSE(on.recording.empty()) << on.output;
    ASSERT_TRUE(on.results.is_object()) << on.output;
    EXPECT_NE(on.output.find("match over at"), std::string::npos) << on.output;
    const Played off = play(dir, "run" + std::to_string(++run), "all", c.seed, c.scripts);
    EXPECT_TRUE(on.recording == off.recording) << "the recordings differ";
    EXPECT_EQ(withoutBox(on.results), withoutBox(off.results));
  }
  // Each speed-up off on its own, in the match that uses them all most.
  const Case& busiest = cases.back();
  const Played all = play(dir, "all-on", "", busiest.seed, busiest.scripts);
  for (const char* one : {"turn-state", "graphics-pipeline", "local-links", "core-placement"}) {
    SCOPED_TRACE(one);
    const Played off = play(dir, std::string("without-") + one, one, busiest.seed, busiest.scripts);
    EXPECT_TRUE(all.recording == off.recording) << "the recordings differ";
    EXPECT_EQ(withoutBox(all.results), withoutBox(off.results));
  }
}

TEST(Speedups, AMatchHeldBeforeItsFirstTickIsTheSameMatch) {
  const std::vector<std::string> scripts = {script("examples/scanner.js"),
                                            script("tests/arena/robots/reading_painter.js"),
                                            script("examples/evader.js")};
  ScratchDir dir("held-match-test");
  const Played plain = play(dir, "plain", "", 5, scripts);
  ASSERT_FALSE(plain.recording.empty()) << plain.output;
  for (Hold hold : {Hold::Go, Hold::GoOnCpu0}) {
    SCOPED_TRACE(hold == Hold::Go ? "go without a place" : "go on CPU 0");
    const Played held = play(dir, hold == Hold::Go ? "held" : "held-cpu0", "", 5, scripts, hold);
    EXPECT_TRUE(plain.recording == held.recording) << "the recordings differ";
    EXPECT_EQ(plain.results, held.results);
  }
  // The tournament gone before the go: the match ends, unplayed.
  const Played gone = play(dir, "gone", "", 5, scripts, Hold::Vanish);
  EXPECT_NE(gone.output.find("is gone before this match's go"), std::string::npos) << gone.output;
  EXPECT_EQ(gone.output.find("match over at"), std::string::npos) << gone.output;
}
