// Command codes of the robot link and the graphics link.
#pragma once

#include <cstdint>

enum class RobotCommand : int32_t {
  GetFieldSize = 1,
  CreateRobot = 2,
  RemoveRobot = 3,
  Taunt = 4,
  SetName = 5,
  SetOwner = 6,
  GetMoney = 7,
  PurchaseEngine = 8,
  PurchaseSensor = 9,
  PurchaseBattery = 10,
  PurchaseTurret = 11,
  PurchaseWeapon = 12,
  PurchaseSolarPanel = 13,
  EnterSimulation = 14,
  GetHealth = 15,
  GetPosition = 16,
  GetOrientation = 17,
  SetThrottle = 18,
  SetOrientation = 19,
  GetSensor = 20,
  SetSensor = 21,
  GetSensedRobots = 22,
  GetSensedMunitions = 23,
  GetEnergy = 24,
  GetTurret = 25,
  SetTurret = 26,
  GetWeaponCharge = 27,
  FireWeapon = 28,
  SetRobotParameters = 29,
  GetKills = 30,
  GetKiller = 31,
};

enum class GraphicsCommand : int32_t {
  Circle = 1,
  Rectangle = 2,
  Line = 3,
  Remove = 4,
};
