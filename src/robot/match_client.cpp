// The match runner's environment and token, and the join of the robot link's slot.
#include "robot/match_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/run_context.h"
#include "host/seeded_random.h"
#include "link/controller.h"
#include "link/match_commands.h"
#include "robot/lockstep_clock.h"

namespace {

bool parseUnsigned(const char* text, uint64_t max, uint64_t* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || parsed > max) return false;
  *value = parsed;
  return true;
}

// The token on the descriptor the arena handed down, read once and closed,
// so nothing later in this process (a script that escaped the engine, say)
// finds it. Empty when there is none.
std::string readTokenFrom(const char* fdText) {
  uint64_t fd = 0;
  if (!parseUnsigned(fdText, 1 << 20, &fd) || fd <= 2) return "";
  std::string token;
  char buffer[256];
  for (;;) {
    ssize_t n = read(static_cast<int>(fd), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || token.size() > 4096) break;
    token.append(buffer, static_cast<size_t>(n));
  }
  close(static_cast<int>(fd));
  return token;
}

// "FD:PORT" from the environment, the variable then removed; false when it
// is absent or malformed.
bool takeInheritedLink(const char* name, int* fd, uint16_t* port) {
  const char* text = std::getenv(name);
  if (!text) return false;
  std::string value = text;
  unsetenv(name);
  const size_t colon = value.find(':');
  uint64_t number = 0, portNumber = 0;
  if (colon == std::string::npos ||
      !parseUnsigned(value.substr(0, colon).c_str(), 1 << 20, &number) || number <= 2 ||
      !parseUnsigned(value.c_str() + colon + 1, UINT16_MAX, &portNumber)) {
    return false;
  }
  *fd = static_cast<int>(number);
  *port = static_cast<uint16_t>(portNumber);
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
  std::string token = readTokenFrom(std::getenv(kTokenFdVariable));
  unsetenv(kTokenFdVariable);
  const char* byHand = std::getenv(kTokenVariable);
  if (token.empty() && byHand) token = byHand;
  run.match =
      readMatchClientSettings(std::getenv(kSlotVariable), token.c_str(),
                              std::getenv(kLockstepVariable), std::getenv(kRandomSeedVariable));
  int robotFd = -1, graphicsFd = -1;
  uint16_t robotPort = 0, graphicsPort = 0;
  const bool robotLink = takeInheritedLink(kRobotLinkVariable, &robotFd, &robotPort);
  const bool graphicsLink = takeInheritedLink(kGraphicsLinkVariable, &graphicsFd, &graphicsPort);
  if (robotLink) run.controller.inheritLink(robotFd, robotPort);
  if (graphicsLink) run.graphics.inheritLink(graphicsFd, graphicsPort);
  run.match.localLinks = robotLink && graphicsLink;
  if (!run.match.lockstep) return;
  auto on = [](const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
  };
  run.match.turnState = on(kTurnStateVariable);
  run.match.graphicsPipeline = on(kGraphicsPipelineVariable);
  run.controller.useTurnStates(run.match.turnState);
  run.graphics.pipeline(run.match.graphicsPipeline);
  auto clock = std::make_unique<LockstepClock>(run.controller, run.graphics, run.flags);
  // Only a handed-down link is known to the arena as this slot's.
  clock->graphicsHandedDown(graphicsLink);
  run.clock = std::move(clock);
}

bool seedMatchRandom(JSContext* cx, JS::HandleObject global, const MatchClientSettings& settings) {
  if (!settings.randomSeed) return true;
  return replaceMathRandom(cx, global, *settings.randomSeed);
}

void joinMatchSlot(RunContext_t& run) {
  const MatchClientSettings& settings = run.match;
  if (settings.slot == 0) return;
  // Graphics sent before the join reach the arena before the first turn.
  run.graphics.settle();
  Message_t request;
  request.appendInt(settings.slot);
  request.appendString(settings.token);
  request.appendDouble(run.clock->now());
  Message_t reply = run.controller.request(match_commands::kJoinSlot, request);
  std::string error = reply.readString();
  if (!error.empty()) {
    std::printf("The arena refused slot %d: %s\n", settings.slot, error.c_str());
    return;
  }
  double arenaSeconds = reply.readDouble();
  double tickSeconds = reply.readDouble();
  // Only a lockstep run has the arena's clock.
  if (auto* lockstep = dynamic_cast<LockstepClock*>(run.clock.get())) {
    lockstep->attach(arenaSeconds, tickSeconds);
  }
}
