// Math.random from a fixed seed: a match that asks for it gives every client
// the same stream of numbers on every run, which the engine's own generator
// (seeded from the operating system) cannot.
#pragma once

#include <jsapi.h>

#include <cstdint>

// Replaces Math.random on `global` with a native drawing from a stream seeded
// with `seed`, kept by the run (attached to `global` before this call).
// False when Math cannot be found or changed.
[[nodiscard]] bool replaceMathRandom(JSContext* cx, JS::HandleObject global, uint64_t seed);
