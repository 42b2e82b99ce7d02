// The protocol of the two links in one place: the handshake's magic and
// version, the frame headers, the client kinds and names, the default host
// and ports, and the command codes of the robot link and the graphics link.
// The client, the arena, the benchmark drivers and the fuzz targets all take
// these numbers from here.
#pragma once

#include <cstddef>
#include <cstdint>

// The four bytes that open every handshake, and the version after them.
inline constexpr char kHandshakeMagic[4] = {'Z', 'K', 'R', 'Q'};
inline constexpr uint32_t kHandshakeVersion = 1;
// The handshake reply byte that accepts a client.
inline constexpr uint8_t kHandshakeAccepted = 1;
// A request frame opens with the command code and the payload length, a
// response frame with the payload length.
inline constexpr size_t kRequestHeaderSize = 8;
inline constexpr size_t kResponseHeaderSize = 4;

// Who a client says it is in its handshake: the robot link and the graphics link.
inline constexpr const char* kRobotClientName = "Controller";
inline constexpr int32_t kRobotClientKind = 4;
inline constexpr const char* kGraphicsClientName = "Graphics";
inline constexpr int32_t kGraphicsClientKind = 1;

// Where the links connect when a script names no host or port, and where the
// arena listens unless told otherwise.
inline constexpr const char* kDefaultHost = "localhost";
inline constexpr uint16_t kDefaultRobotPort = 9386;
inline constexpr uint16_t kDefaultGraphicsPort = 9387;

// Command codes of the robot link and the graphics link; what each carries
// is in link/command_table.h.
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
inline constexpr int32_t kFirstRobotCommand = 1;
inline constexpr int32_t kLastRobotCommand = 31;

// The match runner's clients' own robot-link commands, outside 1..31 so that
// no other client sends them by accident; link/match_commands.h describes
// their requests and answers.
enum class MatchCommand : int32_t {
  JoinSlot = 64,
  WaitUntil = 65,
  WaitForTurn = 66,
};

enum class GraphicsCommand : int32_t {
  Circle = 1,
  Rectangle = 2,
  Line = 3,
  Remove = 4,
};

// The code a command travels as.
constexpr int32_t commandCode(RobotCommand command) {
  return static_cast<int32_t>(command);
}
constexpr int32_t commandCode(GraphicsCommand command) {
  return static_cast<int32_t>(command);
}
constexpr int32_t commandCode(MatchCommand command) {
  return static_cast<int32_t>(command);
}
