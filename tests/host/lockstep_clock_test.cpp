// The client on arena time, without an arena: the environment that the match
// runner sets is read strictly; until the robot link joins a slot the
// lockstep clock jumps straight to each due timer and sleep advances it
// exactly; Math.random repeats for a seed and differs between seeds.
#include <stdlib.h>

#include "robot/match_client.h"
#include "support/client_run.h"

namespace {

struct SettingsCase {
  const char* what;
  const char* slot;
  const char* token;
  const char* lockstep;
  const char* seed;
  int32_t wantSlot;
  bool wantLockstep;
  std::optional<uint64_t> wantSeed;
};

TEST(MatchClientSettings, OnlyAWholeSetOfVariablesMakesAMatchClient) {
  const SettingsCase cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, nullptr, 0, false, std::nullopt},
      {"real-time slot", "2", "tok", nullptr, nullptr, 2, false, std::nullopt},
      {"lockstep slot", "1", "tok", "1", "42", 1, true, 42},
      {"largest seed", "1", "tok", "1", "18446744073709551615", 1, true, UINT64_MAX},
      {"slot without a token", "1", nullptr, "1", "42", 0, false, std::nullopt},
      {"empty token", "1", "", "1", "42", 0, false, std::nullopt},
      {"slot zero", "0", "tok", "1", "42", 0, false, std::nullopt},
      {"negative slot", "-1", "tok", "1", "42", 0, false, std::nullopt},
      {"slot with junk", "1x", "tok", "1", "42", 0, false, std::nullopt},
      {"slot too large", "4294967296", "tok", "1", "42", 0, false, std::nullopt},
      {"lockstep not 1", "1", "tok", "yes", "42", 1, false, std::nullopt},
      {"seed with junk", "1", "tok", "1", "4x2", 1, true, std::nullopt},
      {"negative seed", "1", "tok", "1", "-5", 1, true, std::nullopt},
      {"seed without lockstep", "1", "tok", nullptr, "42", 1, false, std::nullopt},
  };
  for (const SettingsCase& c : cases) {
    MatchClientSettings s = readMatchClientSettings(c.slot, c.token, c.lockstep, c.seed);
    EXPECT_EQ(s.slot, c.wantSlot) << c.what;
    EXPECT_EQ(s.lockstep, c.wantLockstep) << c.what;
    EXPECT_EQ(s.randomSeed, c.wantSeed) << c.what;
  }
}

// Runs `source` as a lockstep client of slot 1 that never connects.
ClientRun runLockstep(const std::string& source, const char* seed = "42") {
  setenv("ARENA_SLOT", "1", 1);
  setenv("ARENA_SLOT_TOKEN", "token", 1);
  setenv("ARENA_LOCKSTEP", "1", 1);
  setenv("ARENA_RANDOM_SEED", seed, 1);
  ClientRun run = runClient({"s.js"}, {{"s.js", source}});
  for (const char* name :
       {"ARENA_SLOT", "ARENA_SLOT_TOKEN", "ARENA_LOCKSTEP", "ARENA_RANDOM_SEED"}) {
    unsetenv(name);
  }
  return run;
}

TEST(LockstepClock, BeforeTheLinkJoinsTheClockJumpsToEachDueTimer) {
  // A minute of timers runs at once; every reading is exact.
  ClientRun run = runLockstep(R"(
print(Date.now());
sleep(1500);
print(Date.now());
yield();
print(Date.now());
var n = 0;
var id = setInterval(function () {
  print("every " + Date.now());
  if (++n == 3) clearInterval(id);
}, 250);
setTimeout(function () { print("late " + Date.now()); quit(); }, 60000);
)");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(linesMatch(run.output,
                         {"0", "1.5", "1.5", "every 1.75", "every 2", "every 2.25", "late 61.5"}));
}

TEST(LockstepClock, MathRandomRepeatsForASeedAndDiffersBetweenSeeds) {
  const std::string source =
      "var s = []; for (var i = 0; i < 4; i++) { var r = Math.random();"
      "  if (!(r >= 0 && r < 1)) print('out of range ' + r); s.push(r); }"
      "print(s.join(' ')); quit();";
  ClientRun first = runLockstep(source, "42");
  ClientRun again = runLockstep(source, "42");
  ClientRun other = runLockstep(source, "43");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(first.output, again.output);
  EXPECT_NE(first.output, other.output);
  EXPECT_EQ(first.lines().size(), 1u) << first.output;
}

}  // namespace
