// The match runner's speed-ups change how fast a lockstep match runs and
// nothing else: the same match (seeds, the samples, a robot that draws and
// reads all it can) gives byte-identical results and recordings with every
// speed-up on, with all of them off (ARENA_SPEEDUPS_OFF=all, the exchanges
// of a client run by hand), and with each one off on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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

// One lockstep match with ARENA_SPEEDUPS_OFF set to `off` ("" for none).
Played play(ScratchDir& dir, const std::string& tag, const std::string& off, int seed,
            const std::vector<std::string>& scripts) {
  const std::string record = dir.path(tag + ".jsonl");
  const std::string results = dir.path(tag + ".json");
  std::vector<std::string> args = {
      "--robot-port", "0",  "--graphics-port", "0",    "--lockstep", "--seed", std::to_string(seed),
      "--time-limit", "12", "--record",        record, "--results",  results,  "--match"};
  args.insert(args.end(), scripts.begin(), scripts.end());
  // Read by the arena and the tournament only; the clients never see it.
  setenv("ARENA_SPEEDUPS_OFF", off.c_str(), 1);
  ArenaProcess arena(args);
  unsetenv("ARENA_SPEEDUPS_OFF");
  Played played;
  EXPECT_EQ(arena.wait(120s), 0) << arena.output();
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
