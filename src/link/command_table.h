// Every command of the robot link, the match runner's clients and the
// graphics link in one table: its code, its name, what its request carries
// and what its reply carries. The client's operations, the arena's dispatch,
// the fuzz targets and the protocol tests are driven by these rows or checked
// against them, so a new command is one row here plus the code that does it.
//
// A layout is a string of value kinds in wire order:
//   i  int32            d  double            s  string
//   R  sensed robots: a count, then that many records of kSensedRobotLayout
//   M  sensed munitions: a count, then that many records of kSensedMunitionLayout
//   T  turn state: a count, then that many pairs of int code and string
//      reply (the reply, error text and all, that the read of that code
//      would get now)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "link/protocol.h"

inline constexpr const char* kSensedRobotLayout = "idddss";  // id, x, y, orientation, name, owner
inline constexpr const char* kSensedMunitionLayout = "idd";  // id, x, y

enum class CommandLink { Robot, Match, Graphics };

struct CommandRow {
  CommandLink link;
  int32_t code;
  const char* name;     // as the protocol's documents name it
  const char* request;  // the request's layout
  const char* reply;    // the reply's layout, after the error text when there is one
  bool errorText;       // the reply opens with an error text ("" when it went well)
  // The member of the script's `robot` or `graphics` object whose use sends
  // it (createRobot also sends setName, setOwner and setRobotParameters);
  // nullptr for the match runner's commands, which no script sends itself.
  const char* member;
  // Robot link only. A read whose answer a lockstep client may take from
  // the turn state that came with the start of its turn: within one turn
  // the world does not move, so the answer stays what it was.
  bool turnRead = false;
  // Robot link only: the reads (bit `code` for each) whose answers this
  // command may change within the turn; a client drops them from its turn
  // state when it sends the command.
  uint32_t stales = ~0u;
  // Robot link only: answered with an empty error text whenever one of
  // kReadsOfARobot was so answered in the same turn (its only failure is
  // having no robot, or a destroyed one), so such a client may send it
  // without waiting for the answer.
  bool postable = false;
};

// The bit of a read in a CommandRow's `stales` and in a turn state request.
constexpr uint32_t readBit(RobotCommand command) {
  return 1u << commandCode(command);
}
// The reads whose answer, when its error text is empty, shows that the
// link's robot is there and not destroyed.
inline constexpr uint32_t kReadsOfARobot =
    readBit(RobotCommand::GetHealth) | readBit(RobotCommand::GetPosition) |
    readBit(RobotCommand::GetOrientation) | readBit(RobotCommand::GetSensor) |
    readBit(RobotCommand::GetSensedRobots) | readBit(RobotCommand::GetSensedMunitions) |
    readBit(RobotCommand::GetEnergy) | readBit(RobotCommand::GetTurret) |
    readBit(RobotCommand::GetWeaponCharge);
inline constexpr uint32_t kStalesNothing = 0;
inline constexpr uint32_t kStalesEverything = ~0u;
// Firing empties the weapon's charge and puts a munition on the field, where
// the robot's own sensor may see it.
inline constexpr uint32_t kStalesOfFiring =
    readBit(RobotCommand::GetWeaponCharge) | readBit(RobotCommand::GetSensedMunitions);

inline constexpr CommandRow kCommandTable[] = {
    // The robot link. Only getFieldSize answers without an error text.
    {CommandLink::Robot, 1, "getFieldSize", "", "dd", false, "fieldSize", true, kStalesNothing},
    {CommandLink::Robot, 2, "createRobot", "", "i", true, "createRobot", false, kStalesEverything},
    {CommandLink::Robot, 3, "removeRobot", "", "", true, "removeRobot", false, kStalesEverything},
    {CommandLink::Robot, 4, "taunt", "s", "", true, "taunt", false, kStalesNothing},
    {CommandLink::Robot, 5, "setName", "s", "", true, "createRobot", false, kStalesEverything},
    {CommandLink::Robot, 6, "setOwner", "s", "", true, "createRobot", false, kStalesEverything},
    {CommandLink::Robot, 7, "getMoney", "", "i", true, "money", true, kStalesNothing},
    {CommandLink::Robot, 8, "purchaseEngine", "dd", "", true, "purchaseEngine", false,
     kStalesEverything},
    {CommandLink::Robot, 9, "purchaseSensor", "ddd", "", true, "purchaseSensor", false,
     kStalesEverything},
    {CommandLink::Robot, 10, "purchaseBattery", "d", "", true, "purchaseBattery", false,
     kStalesEverything},
    {CommandLink::Robot, 11, "purchaseTurret", "dd", "", true, "purchaseTurret", false,
     kStalesEverything},
    {CommandLink::Robot, 12, "purchaseWeapon", "dddd", "", true, "purchaseWeapon", false,
     kStalesEverything},
    {CommandLink::Robot, 13, "purchaseSolarPanel", "d", "", true, "purchaseSolarPanel", false,
     kStalesEverything},
    {CommandLink::Robot, 14, "enterSimulation", "", "", true, "enterSimulation", false,
     kStalesEverything},
    {CommandLink::Robot, 15, "getHealth", "", "d", true, "health", true, kStalesNothing},
    {CommandLink::Robot, 16, "getPosition", "", "dd", true, "position", true, kStalesNothing},
    {CommandLink::Robot, 17, "getOrientation", "", "d", true, "orientation", true, kStalesNothing},
    {CommandLink::Robot, 18, "setThrottle", "d", "", true, "throttle", false, kStalesNothing, true},
    {CommandLink::Robot, 19, "setOrientation", "d", "", true, "orientation", false, kStalesNothing,
     true},
    {CommandLink::Robot, 20, "getSensor", "", "d", true, "sensor", true, kStalesNothing},
    {CommandLink::Robot, 21, "setSensor", "d", "", true, "sensor", false, kStalesNothing, true},
    {CommandLink::Robot, 22, "getSensedRobots", "", "R", true, "sensedRobots", true,
     kStalesNothing},
    {CommandLink::Robot, 23, "getSensedMunitions", "", "M", true, "sensedMunitions", true,
     kStalesNothing},
    {CommandLink::Robot, 24, "getEnergy", "", "d", true, "energy", true, kStalesNothing},
    {CommandLink::Robot, 25, "getTurret", "", "d", true, "turret", true, kStalesNothing},
    {CommandLink::Robot, 26, "setTurret", "d", "", true, "turret", false, kStalesNothing, true},
    {CommandLink::Robot, 27, "getWeaponCharge", "", "d", true, "weaponCharge", true,
     kStalesNothing},
    {CommandLink::Robot, 28, "fireWeapon", "", "i", true, "fireWeapon", false, kStalesOfFiring},
    {CommandLink::Robot, 29, "setRobotParameters", "iii", "", true, "createRobot", false,
     kStalesEverything},
    {CommandLink::Robot, 30, "getKills", "", "i", true, "kills", true, kStalesNothing},
    {CommandLink::Robot, 31, "getKiller", "", "iss", true, "killer", true, kStalesNothing},
    // The match runner's clients, on the robot link (link/match_commands.h).
    {CommandLink::Match, 64, "joinSlot", "isd", "dd", true, nullptr},
    {CommandLink::Match, 65, "waitUntil", "d", "d", true, nullptr},
    // Wait until, for a client told it may use turn states: the request
    // adds the reads it wants (readBit of each) and the graphics requests
    // it has sent on a handed-down graphics link, the reply the reads'
    // answers.
    {CommandLink::Match, 66, "waitForTurn", "dii", "dT", true, nullptr},
    // The graphics link: the shape id, the shape's numbers, then line width,
    // red, green and blue (the arena also takes an alpha after them). The
    // reply is empty.
    {CommandLink::Graphics, 1, "circle", "idddiiii", "", false, "circle"},
    {CommandLink::Graphics, 2, "rectangle", "idddddiiii", "", false, "rectangle"},
    {CommandLink::Graphics, 3, "line", "iddddiiii", "", false, "line"},
    {CommandLink::Graphics, 4, "remove", "i", "", false, "remove"},
};

// The index in kCommandTable of `code` on `link`; -1 when there is none.
// (Indices rather than pointers: a pointer compared in a constant expression
// is not constant under the sanitizers' null checks.)
constexpr int commandIndex(CommandLink link, int32_t code) {
  for (size_t i = 0; i < std::size(kCommandTable); ++i) {
    if (kCommandTable[i].link == link && kCommandTable[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

// The row of `code` on `link`; nullptr when there is none.
constexpr const CommandRow* findCommand(CommandLink link, int32_t code) {
  const int index = commandIndex(link, code);
  return index < 0 ? nullptr : &kCommandTable[index];
}

constexpr const CommandRow& commandRow(RobotCommand command) {
  return kCommandTable[commandIndex(CommandLink::Robot, commandCode(command))];
}
constexpr const CommandRow& commandRow(MatchCommand command) {
  return kCommandTable[commandIndex(CommandLink::Match, commandCode(command))];
}
constexpr const CommandRow& commandRow(GraphicsCommand command) {
  return kCommandTable[commandIndex(CommandLink::Graphics, commandCode(command))];
}

// The robot link's codes run from kFirstRobotCommand to kLastRobotCommand
// with no gap, each with its row.
constexpr bool robotCodesComplete() {
  for (int32_t code = kFirstRobotCommand; code <= kLastRobotCommand; ++code) {
    if (commandIndex(CommandLink::Robot, code) < 0) return false;
  }
  size_t robotRows = 0;
  for (const CommandRow& row : kCommandTable) robotRows += row.link == CommandLink::Robot;
  return robotRows == static_cast<size_t>(kLastRobotCommand - kFirstRobotCommand + 1);
}
static_assert(robotCodesComplete(), "every robot command code has exactly one row");
static_assert(commandRow(MatchCommand::JoinSlot).link == CommandLink::Match);
static_assert(commandRow(MatchCommand::WaitUntil).link == CommandLink::Match);
static_assert(commandRow(MatchCommand::WaitForTurn).link == CommandLink::Match);
static_assert(commandRow(GraphicsCommand::Remove).link == CommandLink::Graphics);
