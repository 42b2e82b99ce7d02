// Robots that try to win a tournament without fighting, each a script in
// slot_attacks/, played in real tournaments through the real arena and robot
// binaries, in lockstep and on the wall clock: one that never creates its
// robot and one that throws before it does place last in every match, pairs
// and melee, and the other slots keep their own results; a second robot
// from another link is refused with a clear error and the honest robot
// wins; a robot that enters and quits at once cannot end a melee before
// the later slots have entered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "arena/arena_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string fixture(const std::string& name) {
  return std::string(SOURCE_DIR) + "/tests/tournament/slot_attacks/" + name;
}

std::string example(const std::string& name) {
  return std::string(SOURCE_DIR) + "/examples/" + name;
}

enum class Clock { Lockstep, RealTime };

const char* nameOf(Clock clock) {
  return clock == Clock::Lockstep ? "lockstep" : "real time";
}

// A played tournament: its results.json and every match's console log.
struct Played {
  int status = -1;
  std::string output;
  json results;
  std::string logs;                  // all matches'
  std::map<int, std::string> logOf;  // by match number
};

Played playTournament(const ScratchDir& scratch, const std::string& name,
                      const std::vector<std::string>& scripts, const std::string& format,
                      Clock clock) {
  const std::string out = scratch.path(name);
  std::vector<std::string> args{"--tournament"};
  args.insert(args.end(), scripts.begin(), scripts.end());
  // Lockstep time is virtual and cheap; a wall-clock match is kept short.
  args.insert(args.end(),
              {"--format", format, "--matches", format == "melee" ? "3" : "4", "--time-limit",
               clock == Clock::Lockstep ? "10" : "2", "--seed", "3", "--jobs", "4", "--out", out});
  if (clock == Clock::RealTime) args.push_back("--real-time");
  ArenaProcess arena(args);
  Played played;
  played.status = arena.wait(100s);
  played.output = arena.output();
  std::ifstream in(out + "/results.json");
  played.results = json::parse(in, nullptr, false);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(out + "/matches", error)) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".log" || stem.rfind("match-", 0) != 0) continue;
    std::ifstream log(entry.path());
    std::stringstream text;
    text << log.rdbuf();
    played.logs += text.str();
    played.logOf[std::atoi(stem.c_str() + 6)] = text.str();
  }
  return played;
}

// The match's slot of the robot named `robot`.
const json& slotOf(const json& match, const std::string& robot) {
  for (const json& slot : match["slots"]) {
    if (slot["robot"] == robot) return slot;
  }
  static const json none;
  return none;
}

const json& rankingRow(const json& results, const std::string& robot) {
  for (const json& row : results["ranking"]) {
    if (row["name"] == robot) return row;
  }
  static const json none;
  return none;
}

void expectEveryMatchCounted(const Played& played, size_t matches, const std::string& what) {
  ASSERT_EQ(played.status, 0) << what << "\n" << played.output;
  ASSERT_TRUE(played.results.is_object()) << what << "\n" << played.output;
  ASSERT_EQ(played.results["matches"].size(), matches) << what;
  EXPECT_TRUE(played.results["missing"].empty()) << what << ": " << played.results["missing"];
}

struct AbsentCase {
  const char* what;
  std::string absent;  // the robot that never creates its robot
  std::vector<std::string> scripts;
  std::string format;
};

void robotsThatNeverEnterPlaceLast(Clock clock) {
  ScratchDir scratch("slot-attacks");
  std::vector<AbsentCase> cases{
      {"a no-show against the hunter",
       "noshow",
       {fixture("noshow.js"), example("hunter.js")},
       "pairs"},
      {"a no-show in a melee",
       "noshow",
       {fixture("noshow.js"), example("hunter.js"), example("evader.js")},
       "melee"},
      {"a robot that throws before creating its robot",
       "throws_early",
       {fixture("throws_early.js"), example("hunter.js")},
       "pairs"},
  };
  int n = 0;
  for (const AbsentCase& c : cases) {
    const std::string what = std::string(c.what) + ", " + nameOf(clock);
    Played played = playTournament(scratch, "t" + std::to_string(n++), c.scripts, c.format, clock);
    expectEveryMatchCounted(played, c.format == "melee" ? 3 : 4, what);
    for (const json& match : played.results["matches"]) {
      const json& absent = slotOf(match, c.absent);
      ASSERT_TRUE(absent.is_object()) << what << ": " << match;
      EXPECT_FALSE(absent["entered"].get<bool>()) << what << ": " << match;
      EXPECT_FALSE(absent.contains("place")) << what << ": " << match;
      // Every robot that fought has its own row, and in pairs it won.
      for (const json& slot : match["slots"]) {
        if (slot["robot"] == c.absent) continue;
        EXPECT_TRUE(slot["entered"].get<bool>()) << what << ": " << match;
        if (c.format == "pairs") {
          EXPECT_EQ(slot["place"], 1) << what << ": " << match;
        }
      }
      ASSERT_EQ(match["standings"].size(), c.scripts.size() - 1) << what << ": " << match;
      for (const json& row : match["standings"]) {
        EXPECT_NE(slotOf(match, c.absent)["slot"], row["slot"]) << what << ": " << match;
      }
    }
    const json& ranked = played.results["ranking"];
    ASSERT_EQ(ranked.size(), c.scripts.size()) << what;
    EXPECT_EQ(ranked.back()["name"], c.absent) << what << ": " << ranked;
    EXPECT_EQ(rankingRow(played.results, c.absent)["wins"], 0) << what << ": " << ranked;
  }
}

TEST(SlotAttacks, RobotsThatNeverEnterPlaceLastInLockstep) {
  robotsThatNeverEnterPlaceLast(Clock::Lockstep);
}

TEST(SlotAttacks, RobotsThatNeverEnterPlaceLastInRealTime) {
  robotsThatNeverEnterPlaceLast(Clock::RealTime);
}

void aSecondRobotIsRefused(Clock clock) {
  ScratchDir scratch("slot-attacks");
  const std::string what = nameOf(clock);
  Played played = playTournament(scratch, "t", {fixture("two_robots.js"), example("hunter.js")},
                                 "pairs", clock);
  expectEveryMatchCounted(played, 4, what);
  // The script is told why, in its own console output. Where it plays slot
  // 1 in lockstep its opponent has not had its turn yet, so the match cannot
  // end (and the client be stopped) before it has printed that; elsewhere
  // the end may come first. The refusal itself is certain everywhere. A
  // client whose box allows no socket of its own (its links handed down)
  // is refused the second link itself.
  const std::string refusal =
      "trick: second robot refused: This match's robots come from its slots: join your slot "
      "first";
  const std::string noSecondLink = "two_robots.js:7: Error: Unable to create socket";
  for (const json& match : played.results["matches"]) {
    if (clock != Clock::Lockstep || match["slots"][0]["robot"] != "two_robots") continue;
    const std::string& log = played.logOf[match["number"].get<int>()];
    EXPECT_TRUE(log.find(refusal) != std::string::npos ||
                log.find(noSecondLink) != std::string::npos)
        << what << "\n"
        << log;
  }
  EXPECT_EQ(played.logs.find("trick: second robot entered"), std::string::npos) << what;
  for (const json& match : played.results["matches"]) {
    EXPECT_EQ(slotOf(match, "hunter")["place"], 1) << what << ": " << match;
    EXPECT_LE(match["standings"].size(), 2u) << what << ": " << match;  // one robot per slot
  }
  EXPECT_EQ(played.results["ranking"][0]["name"], "hunter") << what;
  EXPECT_EQ(rankingRow(played.results, "hunter")["wins"], 4) << what;
}

TEST(SlotAttacks, ASecondRobotIsRefusedAndTheHonestRobotWinsInLockstep) {
  aSecondRobotIsRefused(Clock::Lockstep);
}

TEST(SlotAttacks, ASecondRobotIsRefusedAndTheHonestRobotWinsInRealTime) {
  aSecondRobotIsRefused(Clock::RealTime);
}

void laterSlotsStillEnter(Clock clock) {
  ScratchDir scratch("slot-attacks");
  const std::string what = nameOf(clock);
  // Three matches: the quitter takes each slot once, the middle one too.
  Played played = playTournament(
      scratch, "t", {example("hunter.js"), fixture("quits_at_once.js"), example("evader.js")},
      "melee", clock);
  expectEveryMatchCounted(played, 3, what);
  for (const json& match : played.results["matches"]) {
    EXPECT_EQ(match["standings"].size(), 3u) << what << ": " << match;
    for (const json& slot : match["slots"]) {
      EXPECT_TRUE(slot["entered"].get<bool>()) << what << ": " << match;
    }
    EXPECT_EQ(slotOf(match, "quits_at_once")["place"], 3) << what << ": " << match;
  }
  EXPECT_EQ(played.logs.find("match over at 0 s"), std::string::npos) << what;
}

TEST(SlotAttacks, AQuitterCannotEndAMeleeBeforeTheLaterSlotsEnterInLockstep) {
  laterSlotsStillEnter(Clock::Lockstep);
}

TEST(SlotAttacks, AQuitterCannotEndAMeleeBeforeTheLaterSlotsEnterInRealTime) {
  laterSlotsStillEnter(Clock::RealTime);
}

}  // namespace
