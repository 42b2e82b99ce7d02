// Prices and parameter checks of the robot parts.
#include "arena/world/parts.h"

#include <cmath>
#include <initializer_list>

#include "arena/world/geometry.h"
#include "arena/world/world_config.h"

namespace {

// Prices each kind of part as a weighted sum over its parameters and checks those parameters
// through one shared helper, to which some kinds add a limit of their own. The price functions
// check nothing, so a price means something only for a part that isValid accepts.
bool allUsable(std::initializer_list<double> values) {
  for (double v : values) {
    // NaN is not below 0, so the sign test alone would let it through.
    if (!std::isfinite(v) || v < 0.0) return false;
  }
  return true;
}

}  // namespace

double priceOf(const EnginePart& p) {
  return 2.0 * p.topSpeed + 60.0 * p.turnRate;
}
double priceOf(const SensorPart& p) {
  return 0.5 * p.range + 40.0 * p.fieldOfView + 20.0 * p.turnRate;
}
double priceOf(const BatteryPart& p) {
  return 0.2 * p.capacity;
}
double priceOf(const TurretPart& p) {
  return 30.0 * p.turnRate + 20.0 * p.arc;
}
// Charge time divides, so a faster weapon costs more: 0.1 s adds 400, 2 s adds 20.
double priceOf(const WeaponPart& p) {
  return 6.0 * p.damage + 0.2 * p.munitionSpeed + 40.0 / p.chargeTime + 0.1 * p.range;
}
double priceOf(const SolarPanelPart& p) {
  return 15.0 * p.power;
}

bool isValid(const EnginePart& p) {
  return allUsable({p.topSpeed, p.turnRate});
}
bool isValid(const SensorPart& p) {
  return allUsable({p.range, p.fieldOfView, p.turnRate}) && p.fieldOfView <= kTwoPi;
}
bool isValid(const BatteryPart& p) {
  return allUsable({p.capacity});
}
bool isValid(const TurretPart& p) {
  return allUsable({p.turnRate, p.arc}) && p.arc <= kTwoPi;
}
bool isValid(const WeaponPart& p) {
  return allUsable({p.damage, p.munitionSpeed, p.chargeTime, p.range}) &&
         p.chargeTime >= rules::kMinChargeTime;
}
bool isValid(const SolarPanelPart& p) {
  return allUsable({p.power});
}
