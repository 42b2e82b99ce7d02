// The parts a robot can buy during the build phase, their prices and the
// checks on their parameters.
#pragma once

#include <cstddef>

struct EnginePart {
  double topSpeed = 0.0;  // units/s
  double turnRate = 0.0;  // rad/s
};

struct SensorPart {
  double range = 0.0;        // units
  double fieldOfView = 0.0;  // rad, at most 2π
  double turnRate = 0.0;     // rad/s
};

struct BatteryPart {
  double capacity = 0.0;  // energy
};

struct TurretPart {
  double turnRate = 0.0;  // rad/s
  double arc = 0.0;       // rad, at most 2π; the turret turns up to arc/2 to either side
};

struct WeaponPart {
  double damage = 0.0;
  double munitionSpeed = 0.0;  // units/s
  double chargeTime = 0.0;     // s, at least 0.1
  double range = 0.0;          // units
};

struct SolarPanelPart {
  double power = 0.0;  // energy/s
};

enum class PartKind : size_t { Engine, Sensor, Battery, Turret, Weapon, SolarPanel };
constexpr size_t kPartKinds = 6;

double priceOf(const EnginePart& part);
double priceOf(const SensorPart& part);
double priceOf(const BatteryPart& part);
double priceOf(const TurretPart& part);
double priceOf(const WeaponPart& part);
double priceOf(const SolarPanelPart& part);

// A part is valid when every parameter is finite and not negative and the
// limits of its kind hold (field of view and arc at most 2π, charge time at
// least 0.1 s).
bool isValid(const EnginePart& part);
bool isValid(const SensorPart& part);
bool isValid(const BatteryPart& part);
bool isValid(const TurretPart& part);
bool isValid(const WeaponPart& part);
bool isValid(const SolarPanelPart& part);

constexpr PartKind kindOf(const EnginePart&) {
  return PartKind::Engine;
}
constexpr PartKind kindOf(const SensorPart&) {
  return PartKind::Sensor;
}
constexpr PartKind kindOf(const BatteryPart&) {
  return PartKind::Battery;
}
constexpr PartKind kindOf(const TurretPart&) {
  return PartKind::Turret;
}
constexpr PartKind kindOf(const WeaponPart&) {
  return PartKind::Weapon;
}
constexpr PartKind kindOf(const SolarPanelPart&) {
  return PartKind::SolarPanel;
}
