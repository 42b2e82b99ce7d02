// A client that the arena's match runner started: its slot, the token that
// proves it, whether the match runs on arena time and the seed of its
// Math.random, all read from its environment. Without these variables the
// client is an ordinary one and nothing here changes its behaviour.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <optional>
#include <string>

struct MatchClientSettings {
  int32_t slot = 0;  // 0: not a match runner's client
  std::string token;
  bool lockstep = false;
  std::optional<uint64_t> randomSeed;
};

// Parses the variables; anything malformed leaves the defaults.
MatchClientSettings readMatchClientSettings(const char* slot, const char* token,
                                            const char* lockstep, const char* randomSeed);

// Reads the environment once and, for a lockstep match, installs the arena
// clock. Runs before the global object is made.
void setUpMatchClient();

// Seeds Math.random when the runner gave a seed; true when nothing failed.
[[nodiscard]] bool seedMatchRandom(JSContext* cx, JS::HandleObject global);

// Right after the robot link's handshake: claims the slot and, in lockstep,
// hands the clock to the arena. Does nothing for an ordinary client.
// Throws std::runtime_error when the link fails.
void joinMatchSlot();
