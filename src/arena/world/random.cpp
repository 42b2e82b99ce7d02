// The world's generator: the shared xoshiro256** stream, and the conversion
// to a range written out so that a seed gives the same match everywhere.
#include "arena/world/random.h"

Random::Random(uint64_t seed) : stream_(seed) {}

uint64_t Random::next() {
  return stream_.next();
}

double Random::unit() {
  return stream_.unit();
}

double Random::uniform(double low, double high) {
  if (!(high > low)) return low;
  const double value = low + (high - low) * unit();
  return value < high ? value : low;
}
