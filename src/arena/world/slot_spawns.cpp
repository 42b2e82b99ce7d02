// Drawing each slot's spot in turn.
#include "arena/world/slot_spawns.h"

#include <algorithm>

#include "arena/world/random.h"

namespace {

constexpr int kAttempts = 64;
// The most slots worth a spot of their own; beyond it spots repeat, and the
// robots are pushed apart as on a crowded field.
constexpr int32_t kMaxSlots = 4096;

}  // namespace

SlotSpawns::SlotSpawns(double fieldWidth, double fieldHeight, double robotRadius, uint64_t seed)
    : width_(fieldWidth), height_(fieldHeight), radius_(robotRadius), seed_(seed) {}

SpawnSpot SlotSpawns::spotOf(int32_t slot) {
  slot = std::clamp(slot, 1, kMaxSlots);
  while (spots_.size() < static_cast<size_t>(slot)) {
    spots_.push_back(draw(static_cast<int32_t>(spots_.size()) + 1));
  }
  return spots_[slot - 1];
}

SpawnSpot SlotSpawns::draw(int32_t slot) const {
  // A stream of its own per slot: the golden-ratio step keeps streams apart.
  Random random(seed_ ^ (static_cast<uint64_t>(slot) * 0x9E3779B97F4A7C15ull));
  const double x1 = std::max(radius_, width_ - radius_);
  const double y1 = std::max(radius_, height_ - radius_);
  const double reach = 2.0 * radius_;
  SpawnSpot spot;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    spot.position.x = random.uniform(std::min(radius_, x1), x1);
    spot.position.y = random.uniform(std::min(radius_, y1), y1);
    bool free = std::none_of(spots_.begin(), spots_.end(), [&](const SpawnSpot& other) {
      return lengthSquared(other.position - spot.position) < reach * reach;
    });
    if (free) break;
  }
  spot.heading = random.uniform(0.0, kTwoPi);
  return spot;
}
