// The world's options of one match and the fixed numbers of the rules of
// play. The arena's command line starts from these defaults (through
// MatchConfig), except the seed: it takes --seed or a random one, and 1 here
// serves worlds made directly (tests, fuzz targets, benchmarks).
#pragma once

#include <cstdint>

struct WorldConfig {
  double fieldWidth = 1000.0;
  double fieldHeight = 1000.0;
  int tickRate = 50;  // ticks per simulated second
  uint64_t seed = 1;
  int32_t startingMoney = 1000;
  double timeLimit = 120.0;  // seconds of match time; 0 or less: no limit
};

namespace rules {
constexpr double kRobotRadius = 10.0;
constexpr double kStartHealth = 100.0;
constexpr int32_t kBounty = 250;
constexpr double kTauntSeconds = 3.0;
constexpr size_t kNameBytes = 64;
constexpr size_t kTauntBytes = 200;

// Energy drain coefficients.
constexpr double kEngineDrain = 0.02;    // per unit of top speed at full throttle, per second
constexpr double kSensorDrain = 0.0005;  // per unit of range, per second
constexpr double kWeaponDrain = 0.5;     // per unit of damage, per full charge

constexpr double kMinChargeTime = 0.1;

// Money is kept in millionths so that fractional prices refund exactly.
constexpr int64_t kMoneyUnit = 1000000;
}  // namespace rules
