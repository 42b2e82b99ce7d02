// The robot protocol's commands: request layouts, reply layouts and the error
// text that opens every reply but that of command 1.
#include "link/controller.h"

#include <stdexcept>

#include "link/command_table.h"
#include "link/match_commands.h"
#include "link/protocol.h"
#include "link/record_codec.h"

namespace {

// The order of the list is the order on the wire, so callers pass values as the command's row lays
// them out.
Message_t doubles(std::initializer_list<double> values) {
  Message_t payload;
  for (double v : values) payload.appendDouble(v);
  return payload;
}

Message_t text(const std::string& value) {
  Message_t payload;
  payload.appendString(value);
  return payload;
}

}  // namespace

// Every posted setting is matched byte for byte against this frame, so it has to be the reply of a
// setting that went well: an empty error text. The connection's own default, a frame with no
// payload, is a different answer.
Controller_t::Controller_t() : CommsClient_t(kRobotClientName, kRobotClientKind) {
  expectPostedAnswer(text(""));
}

Controller_t::Controller_t(std::unique_ptr<LinkTransport_t> transport)
    : CommsClient_t(kRobotClientName, kRobotClientKind, std::move(transport)) {
  expectPostedAnswer(text(""));
}

Controller_t::~Controller_t() = default;

// With turn states off this is a plain request. With them on, a held read is answered locally, and
// any other command first drops the reads it may change, then is posted if its answer is certain.
// The reply still opens with its error text, where the command has one.
Message_t Controller_t::answer(RobotCommand command, const Message_t& payload) {
  if (turnStates_) {
    const CommandRow& row = commandRow(command);
    if (row.turnRead) {
      const uint32_t bit = readBit(command);
      // Noted even when the answer is held, since waitUntil asks again only for the reads of the
      // turn that ends; a read not made in one turn is not held in the next.
      readNow_ |= bit;
      if (held_ & bit) {
        ++fromTurnState_;
        return Message_t(heldReplies_[commandCode(command)]);
      }
    } else {
      // Dropped before anything is sent, so a failed exchange cannot leave outdated answers
      // behind. Only takeTurnState sets these bits again, so a dropped read goes to the server for
      // the rest of the turn.
      held_ &= ~row.stales;
      // heldOk_ keeps its bits when reads go stale, so it counts only together with held_. A held
      // getHealth without an error lets setThrottle be posted; after purchaseEngine, which clears
      // held_, setThrottle waits for its answer again.
      if (row.postable && (held_ & heldOk_ & kReadsOfARobot)) {
        // Its answer is known: an empty error text.
        post(commandCode(command), payload);
        ++posted_;
        // exchange takes an error text off this reply as off any other. Should the server answer
        // differently, the failure surfaces in a later call that takes the posted answers.
        Message_t done;
        done.appendString("");
        return done;
      }
    }
  }
  return request(commandCode(command), payload);
}

Message_t Controller_t::exchange(RobotCommand command, const Message_t& payload) {
  Message_t reply = answer(command, payload);
  std::string error = reply.readString();
  if (!error.empty()) throw std::runtime_error(error);
  return reply;
}

// An error text from the server is returned in the message, not thrown as exchange would do. Both
// paths return the same shape, so the turn state is taken out here and callers see only the error
// text and the time.
Message_t Controller_t::waitUntil(double arenaSeconds, int32_t graphicsSent) {
  Message_t payload;
  payload.appendDouble(arenaSeconds);
  if (!turnStates_) return request(match_commands::kWaitUntil, payload);
  // Has to be appended before readNow_ is cleared below. A turn that read getHealth (15) and
  // getPosition (16) sends 32768 + 65536 = 98304.
  payload.appendInt(static_cast<int32_t>(readNow_));
  payload.appendInt(graphicsSent);
  // Cleared before the wait, so that if it fails or throws, no answer of the old turn can be given
  // in the new one.
  held_ = 0;
  heldOk_ = 0;
  readNow_ = 0;
  Message_t reply = request(match_commands::kWaitForTurn, payload);
  std::string error = reply.readString();
  Message_t result;
  result.appendString(error);
  if (!error.empty()) return result;
  result.appendDouble(reply.readDouble());
  takeTurnState(reply);
  return result;
}

void Controller_t::takeTurnState(Message_t& reply) {
  const int32_t count = reply.readInt();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t code = reply.readInt();
    std::string bytes = reply.readString();
    const CommandRow* row = findCommand(CommandLink::Robot, code);
    // The code becomes an array index and a shift count below, so it must first be that of a turn
    // read in the table, which keeps both in range.
    if (!row || !row->turnRead) throw std::runtime_error("Unexpected server response");
    heldReplies_[code].assign(bytes.begin(), bytes.end());
    held_ |= 1u << code;
    // getFieldSize has no error text, so its first bytes must not be read as one. For the others,
    // a reply whose text is unreadable or not empty is still held, but does not allow posting.
    if (row->errorText) {
      Message_t answer(heldReplies_[code]);
      std::string error;
      if (answer.tryReadString(error) && error.empty()) heldOk_ |= 1u << code;
    }
  }
}

// Goes through answer because exchange would take the start of the first double for an error text.
void Controller_t::getFieldSize(double& first, double& second) {
  Message_t reply = answer(RobotCommand::GetFieldSize, Message_t());
  first = reply.readDouble();
  second = reply.readDouble();
}

int32_t Controller_t::createRobot() {
  return exchange(RobotCommand::CreateRobot, Message_t()).readInt();
}

void Controller_t::removeRobot() {
  exchange(RobotCommand::RemoveRobot, Message_t());
}

// Leaves the turn state whole but is not postable, so it waits for the server's answer.
void Controller_t::taunt(const std::string& value) {
  exchange(RobotCommand::Taunt, text(value));
}

void Controller_t::setName(const std::string& name) {
  exchange(RobotCommand::SetName, text(name));
}

void Controller_t::setOwner(const std::string& owner) {
  exchange(RobotCommand::SetOwner, text(owner));
}

int32_t Controller_t::getMoney() {
  return exchange(RobotCommand::GetMoney, Message_t()).readInt();
}

void Controller_t::purchaseEngine(double a, double b) {
  exchange(RobotCommand::PurchaseEngine, doubles({a, b}));
}

void Controller_t::purchaseSensor(double a, double b, double c) {
  exchange(RobotCommand::PurchaseSensor, doubles({a, b, c}));
}

void Controller_t::purchaseBattery(double a) {
  exchange(RobotCommand::PurchaseBattery, doubles({a}));
}

void Controller_t::purchaseTurret(double a, double b) {
  exchange(RobotCommand::PurchaseTurret, doubles({a, b}));
}

void Controller_t::purchaseWeapon(double a, double b, double c, double d) {
  exchange(RobotCommand::PurchaseWeapon, doubles({a, b, c, d}));
}

void Controller_t::purchaseSolarPanel(double a) {
  exchange(RobotCommand::PurchaseSolarPanel, doubles({a}));
}

void Controller_t::enterSimulation() {
  exchange(RobotCommand::EnterSimulation, Message_t());
}

double Controller_t::getHealth() {
  return exchange(RobotCommand::GetHealth, Message_t()).readDouble();
}

std::pair<double, double> Controller_t::getPosition() {
  Message_t reply = exchange(RobotCommand::GetPosition, Message_t());
  double x = reply.readDouble();
  double y = reply.readDouble();
  return {x, y};
}

double Controller_t::getOrientation() {
  return exchange(RobotCommand::GetOrientation, Message_t()).readDouble();
}

void Controller_t::setThrottle(double throttle) {
  exchange(RobotCommand::SetThrottle, doubles({throttle}));
}

// No held read goes stale here: a held getOrientation keeps giving the value from the start of the
// turn, not the one just set.
void Controller_t::setOrientation(double orientation) {
  exchange(RobotCommand::SetOrientation, doubles({orientation}));
}

double Controller_t::getSensor() {
  return exchange(RobotCommand::GetSensor, Message_t()).readDouble();
}

void Controller_t::setSensor(double sensor) {
  exchange(RobotCommand::SetSensor, doubles({sensor}));
}

std::vector<SensedRobot_t> Controller_t::getSensedRobots() {
  Message_t reply = exchange(RobotCommand::GetSensedRobots, Message_t());
  return decodeSensedRobots(reply);
}

std::vector<SensedMunition_t> Controller_t::getSensedMunitions() {
  Message_t reply = exchange(RobotCommand::GetSensedMunitions, Message_t());
  return decodeSensedMunitions(reply);
}

double Controller_t::getEnergy() {
  return exchange(RobotCommand::GetEnergy, Message_t()).readDouble();
}

double Controller_t::getTurret() {
  return exchange(RobotCommand::GetTurret, Message_t()).readDouble();
}

void Controller_t::setTurret(double turret) {
  exchange(RobotCommand::SetTurret, doubles({turret}));
}

double Controller_t::getWeaponCharge() {
  return exchange(RobotCommand::GetWeaponCharge, Message_t()).readDouble();
}

// Drops getWeaponCharge and getSensedMunitions from the turn state; other held reads, such as
// getPosition, are still answered locally.
int32_t Controller_t::fireWeapon() {
  return exchange(RobotCommand::FireWeapon, Message_t()).readInt();
}

void Controller_t::setRobotParameters(int32_t a, int32_t b, int32_t c) {
  Message_t payload;
  payload.appendInt(a);
  payload.appendInt(b);
  payload.appendInt(c);
  exchange(RobotCommand::SetRobotParameters, payload);
}

int32_t Controller_t::getKills() {
  return exchange(RobotCommand::GetKills, Message_t()).readInt();
}

// A server error is thrown before any out-parameter is touched.
void Controller_t::getKiller(int32_t& id, std::string& first, std::string& second) {
  Message_t reply = exchange(RobotCommand::GetKiller, Message_t());
  decodeKiller(reply, id, first, second);
}
