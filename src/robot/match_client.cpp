// The match runner's environment and the join of the robot link's slot.
#include "robot/match_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/clock.h"
#include "host/run_context.h"
#include "host/seeded_random.h"
#include "link/controller.h"
#include "link/match_commands.h"
#include "robot/lockstep_clock.h"

namespace {

// Read once at start-up; the clock below is owned by the clock seam.
MatchClientSettings settings;
LockstepClock* lockstepClock = nullptr;

bool parseUnsigned(const char* text, uint64_t max, uint64_t* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace

MatchClientSettings readMatchClientSettings(const char* slot, const char* token,
                                            const char* lockstep, const char* randomSeed) {
  MatchClientSettings result;
  uint64_t value = 0;
  if (parseUnsigned(slot, INT32_MAX, &value) && value > 0 && token && *token) {
    result.slot = static_cast<int32_t>(value);
    result.token = token;
    result.lockstep = lockstep && std::strcmp(lockstep, "1") == 0;
  }
  if (result.lockstep && parseUnsigned(randomSeed, UINT64_MAX, &value)) result.randomSeed = value;
  return result;
}

void setUpMatchClient(RunContext_t& run) {
  using namespace match_commands;
  settings =
      readMatchClientSettings(std::getenv(kSlotVariable), std::getenv(kTokenVariable),
                              std::getenv(kLockstepVariable), std::getenv(kRandomSeedVariable));
  if (!settings.lockstep) return;
  auto clock = std::make_unique<LockstepClock>(run.controller, run.flags);
  lockstepClock = clock.get();
  installClientClock(std::move(clock));
}

bool seedMatchRandom(JSContext* cx, JS::HandleObject global) {
  if (!settings.randomSeed) return true;
  return replaceMathRandom(cx, global, *settings.randomSeed);
}

void joinMatchSlot(Controller_t& controller) {
  if (settings.slot == 0) return;
  Message_t request;
  request.appendInt(settings.slot);
  request.appendString(settings.token);
  request.appendDouble(elapsedSeconds());
  Message_t reply = controller.request(match_commands::kJoinSlot, request);
  std::string error = reply.readString();
  if (!error.empty()) {
    std::printf("The arena refused slot %d: %s\n", settings.slot, error.c_str());
    return;
  }
  double arenaSeconds = reply.readDouble();
  double tickSeconds = reply.readDouble();
  if (lockstepClock) lockstepClock->attach(arenaSeconds, tickSeconds);
}
