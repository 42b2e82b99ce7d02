// The tournament's own small random source: a splitmix64 stream, so that
// match seeds and bootstrap samples are the same on every platform and
// standard library (the standard distributions are not).
#pragma once

#include <cstdint>

#include "common/random_streams.h"

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}

  uint64_t next() { return splitmix64(state_); }

  // Uniform in [0, bound), without the bias of a plain modulo.
  uint64_t below(uint64_t bound) {
    if (bound <= 1) return 0;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t value;
    do value = next();
    while (value >= limit);
    return value % bound;
  }

 private:
  uint64_t state_;
};

// A seed for one part of a tournament (a match, the bootstrap) from the
// tournament's seed and that part's number, kept below 2^53 so that it
// survives a trip through JSON.
inline uint64_t deriveSeed(uint64_t tournamentSeed, uint64_t part) {
  SeededRandom random(tournamentSeed ^ (part * 0xD1B54A32D192ED03ull));
  random.next();
  return random.next() & ((1ull << 53) - 1);
}
