// The robot protocol's commands: request layouts, reply layouts and the error
// text that opens every reply but that of command 1.
#include "robot/controller.h"

#include <stdexcept>

namespace {

// Turns each robot command into one request and one reply over the link. A method packs its
// arguments in wire order, sends them with a number from this enum, and reads the results in the
// order the reply holds them. Most go through exchange(), which takes the error text off the front
// of the reply and throws it if it is not empty. The numbers are part of the protocol, so they
// must not be renumbered or reused.
enum Command : int32_t {
  kGetFieldSize = 1,
  kCreateRobot = 2,
  kRemoveRobot = 3,
  kTaunt = 4,
  kSetName = 5,
  kSetOwner = 6,
  kGetMoney = 7,
  kPurchaseEngine = 8,
  kPurchaseSensor = 9,
  kPurchaseBattery = 10,
  kPurchaseTurret = 11,
  kPurchaseWeapon = 12,
  kPurchaseSolarPanel = 13,
  kEnterSimulation = 14,
  kGetHealth = 15,
  kGetPosition = 16,
  kGetOrientation = 17,
  kSetThrottle = 18,
  kSetOrientation = 19,
  kGetSensor = 20,
  kSetSensor = 21,
  kGetSensedRobots = 22,
  kGetSensedMunitions = 23,
  kGetEnergy = 24,
  kGetTurret = 25,
  kSetTurret = 26,
  kGetWeaponCharge = 27,
  kFireWeapon = 28,
  kSetRobotParameters = 29,
  kGetKills = 30,
  kGetKiller = 31,
  // 64 and 65 belong to the match runner's clients: link/match_commands.h.
};

// The smallest encoding of one record: every string empty.
constexpr size_t kIntSize = 5;
constexpr size_t kDoubleSize = 9;
constexpr size_t kEmptyStringSize = 5;
// 5 + 3 * 9 + 2 * 5 = 42 bytes. This must follow the fields that getSensedRobots() reads: too
// large a value would refuse valid replies.
constexpr size_t kMinRobotRecordSize = kIntSize + 3 * kDoubleSize + 2 * kEmptyStringSize;
// 5 + 2 * 9 = 23 bytes, matching the reads in getSensedMunitions().
constexpr size_t kMinMunitionRecordSize = kIntSize + 2 * kDoubleSize;

// A peer's count is believed only as far as the reply can hold that many
// records, so a hostile count never makes us allocate beyond the reply.
size_t readRecordCount(Message_t& reply, size_t minRecordSize) {
  int32_t count = reply.readInt();
  // The sign is tested first, as a negative count would become huge in the cast. Dividing, rather
  // than multiplying the count, avoids overflow. With 100 bytes left and 42 per robot, a count of
  // 2 passes and 3 is refused.
  if (count < 0 || static_cast<size_t>(count) > reply.remaining() / minRecordSize) {
    throw std::runtime_error("Unexpected end of message");
  }
  return static_cast<size_t>(count);
}

// The order in the braces is the order on the wire, so callers must list the values as the
// command's layout has them.
Message_t doubles(std::initializer_list<double> values) {
  Message_t payload;
  for (double v : values) payload.appendDouble(v);
  return payload;
}

// An empty string is still appended as a value, so the payload is not empty in that case.
Message_t text(const std::string& value) {
  Message_t payload;
  payload.appendString(value);
  return payload;
}

}  // namespace

Controller_t::Controller_t() : CommsClient_t("Controller", 4) {}

Controller_t::~Controller_t() = default;

// Reading the error text moves the reply on to the first result value, so callers start reading
// there. Commands without results also come through here, as this is how a refusal by the server
// reaches the caller as an exception.
Message_t Controller_t::exchange(int32_t command, const Message_t& payload) {
  Message_t reply = request(command, payload);
  std::string error = reply.readString();
  if (!error.empty()) throw std::runtime_error(error);
  return reply;
}

void Controller_t::getFieldSize(double& first, double& second) {
  // Calls request() directly because this reply has no error text in front. exchange() would try
  // to read a string where the first double stands.
  Message_t reply = request(kGetFieldSize, Message_t());
  first = reply.readDouble();
  second = reply.readDouble();
}

int32_t Controller_t::createRobot() {
  return exchange(kCreateRobot, Message_t()).readInt();
}

void Controller_t::removeRobot() {
  // The reply is dropped, but the call still throws when it carries an error.
  exchange(kRemoveRobot, Message_t());
}

void Controller_t::taunt(const std::string& value) {
  exchange(kTaunt, text(value));
}

void Controller_t::setName(const std::string& name) {
  exchange(kSetName, text(name));
}

void Controller_t::setOwner(const std::string& owner) {
  exchange(kSetOwner, text(owner));
}

int32_t Controller_t::getMoney() {
  return exchange(kGetMoney, Message_t()).readInt();
}

void Controller_t::purchaseEngine(double a, double b) {
  exchange(kPurchaseEngine, doubles({a, b}));
}

void Controller_t::purchaseSensor(double a, double b, double c) {
  exchange(kPurchaseSensor, doubles({a, b, c}));
}

void Controller_t::purchaseBattery(double a) {
  exchange(kPurchaseBattery, doubles({a}));
}

void Controller_t::purchaseTurret(double a, double b) {
  exchange(kPurchaseTurret, doubles({a, b}));
}

// The four values go out in parameter order, with no names or count added here, so swapping two of
// them would go unnoticed on this side.
void Controller_t::purchaseWeapon(double a, double b, double c, double d) {
  exchange(kPurchaseWeapon, doubles({a, b, c, d}));
}

void Controller_t::purchaseSolarPanel(double a) {
  exchange(kPurchaseSolarPanel, doubles({a}));
}

void Controller_t::enterSimulation() {
  exchange(kEnterSimulation, Message_t());
}

double Controller_t::getHealth() {
  return exchange(kGetHealth, Message_t()).readDouble();
}

std::pair<double, double> Controller_t::getPosition() {
  Message_t reply = exchange(kGetPosition, Message_t());
  // Separate statements fix the order of the reads, as each one moves the reply forward.
  double x = reply.readDouble();
  double y = reply.readDouble();
  return {x, y};
}

double Controller_t::getOrientation() {
  return exchange(kGetOrientation, Message_t()).readDouble();
}

void Controller_t::setThrottle(double throttle) {
  exchange(kSetThrottle, doubles({throttle}));
}

void Controller_t::setOrientation(double orientation) {
  exchange(kSetOrientation, doubles({orientation}));
}

double Controller_t::getSensor() {
  return exchange(kGetSensor, Message_t()).readDouble();
}

void Controller_t::setSensor(double sensor) {
  exchange(kSetSensor, doubles({sensor}));
}

std::vector<SensedRobot_t> Controller_t::getSensedRobots() {
  Message_t reply = exchange(kGetSensedRobots, Message_t());
  // The count is checked before the vector is sized, and all records exist before the loop fills
  // them. An empty list is a normal result.
  std::vector<SensedRobot_t> robots(readRecordCount(reply, kMinRobotRecordSize));
  for (SensedRobot_t& robot : robots) {
    // The field order is the record's wire layout. A field added here must also be added to
    // kMinRobotRecordSize.
    robot.id = reply.readInt();
    robot.x = reply.readDouble();
    robot.y = reply.readDouble();
    robot.orientation = reply.readDouble();
    robot.name = reply.readString();
    robot.owner = reply.readString();
  }
  return robots;
}

std::vector<SensedMunition_t> Controller_t::getSensedMunitions() {
  Message_t reply = exchange(kGetSensedMunitions, Message_t());
  std::vector<SensedMunition_t> munitions(readRecordCount(reply, kMinMunitionRecordSize));
  for (SensedMunition_t& munition : munitions) {
    // These records carry no orientation, name or owner, unlike those of the robots, hence the
    // smaller minimum size.
    munition.id = reply.readInt();
    munition.x = reply.readDouble();
    munition.y = reply.readDouble();
  }
  return munitions;
}

double Controller_t::getEnergy() {
  return exchange(kGetEnergy, Message_t()).readDouble();
}

double Controller_t::getTurret() {
  return exchange(kGetTurret, Message_t()).readDouble();
}

void Controller_t::setTurret(double turret) {
  exchange(kSetTurret, doubles({turret}));
}

double Controller_t::getWeaponCharge() {
  return exchange(kGetWeaponCharge, Message_t()).readDouble();
}

int32_t Controller_t::fireWeapon() {
  return exchange(kFireWeapon, Message_t()).readInt();
}

void Controller_t::setRobotParameters(int32_t a, int32_t b, int32_t c) {
  // Built by hand because these values travel as integers, while doubles() would encode them as
  // another kind.
  Message_t payload;
  payload.appendInt(a);
  payload.appendInt(b);
  payload.appendInt(c);
  exchange(kSetRobotParameters, payload);
}

int32_t Controller_t::getKills() {
  return exchange(kGetKills, Message_t()).readInt();
}

void Controller_t::getKiller(int32_t& id, std::string& first, std::string& second) {
  // A server error is thrown here, before any of the three outputs is touched, so the caller's
  // variables then keep their values.
  Message_t reply = exchange(kGetKiller, Message_t());
  id = reply.readInt();
  first = reply.readString();
  second = reply.readString();
}

Controller_t& robotController() {
  // Created on the first call, which C++ makes safe when several threads arrive together. Every
  // caller gets this same object and so shares its one link; the guarantee covers only its
  // creation, not the calls made on it.
  static Controller_t controller;
  return controller;
}
