// Spawn spots by slot: the match runner's N-th script always enters at the
// N-th spot of its seed, however the clients' connections and entries
// interleave. Each slot draws from its own generator, seeded from the match
// seed and the slot, and keeps clear of the spots of the slots before it.
#pragma once

#include <cstdint>
#include <vector>

#include "arena/world/geometry.h"

struct SpawnSpot {
  Vec2 position;
  double heading = 0.0;
};

class SlotSpawns {
 public:
  SlotSpawns(double fieldWidth, double fieldHeight, double robotRadius, uint64_t seed);

  // The spot of slot `slot` (1, 2, ...); computed once, with every lower slot's.
  SpawnSpot spotOf(int32_t slot);

 private:
  SpawnSpot draw(int32_t slot) const;

  double width_;
  double height_;
  double radius_;
  uint64_t seed_;
  std::vector<SpawnSpot> spots_;  // slot N at index N - 1
};
