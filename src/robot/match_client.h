// A client that the arena's match runner started: its slot, the token that
// proves it, whether the match runs on arena time and the seed of its
// Math.random, read from its environment (the token from the descriptor it
// names, or, for a client started by hand, the environment itself). Without
// these variables the
// client is an ordinary one and nothing here changes its behaviour.
#pragma once

#include <jsapi.h>

#include "link/match_commands.h"

// Parses the variables; anything malformed leaves the defaults.
MatchClientSettings readMatchClientSettings(const char* slot, const char* token,
                                            const char* lockstep, const char* randomSeed);

struct RunContext_t;

// Reads the environment once into the run and, for a lockstep match, gives
// the run the arena clock over its robot link. Runs before the global object
// is made.
void setUpMatchClient(RunContext_t& run);

// Seeds Math.random when the runner gave a seed; true when nothing failed.
[[nodiscard]] bool seedMatchRandom(JSContext* cx, JS::HandleObject global,
                                   const MatchClientSettings& settings);

// Right after the robot link's handshake: claims the slot and, in lockstep,
// hands the clock to the arena. Does nothing for an ordinary client.
// Throws std::runtime_error when the link fails.
void joinMatchSlot(RunContext_t& run);
