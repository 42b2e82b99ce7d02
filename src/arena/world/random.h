// The arena's own random numbers: xoshiro256** seeded through splitmix64, with
// the conversions to doubles written out here, so that a seed gives the same
// match on every standard library.
#pragma once

#include <cstdint>

#include "common/random_streams.h"

class Random {
 public:
  explicit Random(uint64_t seed);

  uint64_t next();
  // Uniform in [0, 1), 53 random bits.
  double unit();
  // Uniform in [low, high); low when the range is empty.
  double uniform(double low, double high);

 private:
  Xoshiro256 stream_;
};
