// One robot's record: what it bought, where it is and how it fares. The world
// keeps the record while the robot's link is open, and after that as long as
// the match's standings name it, so standings and kill credits can name
// robots that have left the field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "arena/world/geometry.h"
#include "arena/world/parts.h"

using RobotId = int32_t;

enum class RobotPhase {
  Building,      // created, buying parts
  InSimulation,  // on the field
  Destroyed,     // health reached 0, removed, or its link closed
};

struct Colour {
  int32_t red = 200;
  int32_t green = 200;
  int32_t blue = 200;
};

// The robot that destroyed another, as it was at that moment.
struct KillerInfo {
  RobotId id = 0;  // 0: no killer
  std::string name;
  std::string owner;
};

struct Robot {
  // What another robot's sensor reports comes first, together, so a sensing
  // query touches as few cache lines of the robots it finds as it can.
  RobotId id = 0;
  RobotPhase phase = RobotPhase::Building;
  Vec2 position;
  double heading = 0.0;
  std::string name;
  std::string owner;

  // The world's handle for the record: its item in the robot grid. It stays
  // the same while the record is kept, whatever other records come and go.
  int32_t handle = -1;
  // Its client's link is open; World::disconnectRobot clears it.
  bool linked = true;
  int32_t slot = 0;      // the match runner's slot its link held; 0: none
  bool entered = false;  // has been in the simulation
  Colour colour;
  double speed = 0.0;     // signed, units/s along the heading
  double throttle = 0.0;  // percent of top speed, -100 to 100
  double turretDirection = 0.0;
  double sensorDirection = 0.0;
  // Wanted directions; unset ones take the entry heading.
  std::optional<double> wantedHeading;
  std::optional<double> wantedTurret;
  std::optional<double> wantedSensor;

  double health = 100.0;
  double energy = 0.0;
  double weaponCharge = 0.0;
  int32_t kills = 0;

  std::optional<EnginePart> engine;
  std::optional<SensorPart> sensor;
  std::optional<BatteryPart> battery;
  std::optional<TurretPart> turret;
  std::optional<WeaponPart> weapon;
  std::optional<SolarPanelPart> solarPanel;
  // Price paid for the part of each kind now fitted, in money units.
  std::array<int64_t, 6> paidUnits{};
  int64_t moneyUnits = 0;

  KillerInfo killer;
  std::string taunt;
  int64_t tauntTicksLeft = 0;

  int64_t enterTick = 0;
  int64_t endTick = 0;  // tick of destruction

  double batteryCapacity() const { return battery ? battery->capacity : 0.0; }
};
