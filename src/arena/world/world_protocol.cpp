// The wire side of the World: decodes a request payload, runs the typed
// command and encodes its reply in the layout the client reads. A request
// whose values are missing or of the wrong kind is refused before anything
// happens.
#include <string>

#include "arena/world/world.h"
#include "link/protocol.h"
#include "link/record_codec.h"
#include "link/shape_codec.h"

namespace {

// Reads request values; a failed read marks the request malformed, and later
// reads return zeros. A malformed request is a peer's everyday mistake, not
// an exceptional one: nothing is thrown.
class RequestValues {
 public:
  // Holds a reference, not a copy: each read consumes the caller's message, so the values come out
  // in the order the peer wrote them and can be read only once. The message must outlive this
  // reader.
  explicit RequestValues(Message_t& message) : message_(message) {}

  // Once ok_ is false the && skips the read itself, so a failure is never undone by a later value
  // that happens to fit. If red reads as 10 and green is missing, the three calls give 10, 0, 0
  // and ok() is false.
  int32_t integer() {
    int32_t value = 0;
    ok_ = ok_ && message_.tryReadInt(value);
    return ok_ ? value : 0;
  }
  double number() {
    double value = 0.0;
    ok_ = ok_ && message_.tryReadDouble(value);
    return ok_ ? value : 0.0;
  }
  // Clearing on failure drops whatever the failed read may have left in the string, so the caller
  // gets an empty text, as the numeric readers give 0.
  std::string text() {
    std::string value;
    ok_ = ok_ && message_.tryReadString(value);
    if (!ok_) value.clear();
    return value;
  }
  bool atEnd() const { return message_.remaining() == 0; }
  // One check after the last read covers the whole request, since a single failure sticks.
  bool ok() const { return ok_; }

 private:
  Message_t& message_;
  bool ok_ = true;
};

// answer() picks among these overloads by the type of the result's value, so a new result type
// needs its own. They must stay declared above that template: for int32_t and double, the lookup
// at instantiation finds no later ones.
void put(Message_t& m, int32_t v) {
  m.appendInt(v);
}
void put(Message_t& m, double v) {
  m.appendDouble(v);
}
// Two bare doubles, x first, with no count or tag before them; the reader has to know that a pair
// follows.
void put(Message_t& m, Vec2 v) {
  m.appendDouble(v.x);
  m.appendDouble(v.y);
}
void put(Message_t& m, const KillerInfo& k) {
  encodeKiller(m, static_cast<int32_t>(k.id), k.name, k.owner);
}
void put(Message_t& m, const std::vector<RobotSighting>& list) {
  encodeSensedRobots(m, list);
}
void put(Message_t& m, const std::vector<MunitionSighting>& list) {
  encodeSensedMunitions(m, list);
}

// The world's shape from the drawing command's record. The alpha after the
// colour is optional (the robot client sends none) and defaults to opaque.
Shape shapeFrom(GraphicsCommand command, const ShapeRecord& record) {
  // The meaning of numbers[] depends on the command: 0 and 1 are the position in all three, then a
  // radius, or width, height and rotation, or the second end point. Fields that the kind does not
  // use keep Shape's defaults.
  Shape shape;
  shape.id = record.shapeId;
  shape.x = record.numbers[0];
  shape.y = record.numbers[1];
  switch (command) {
    case GraphicsCommand::Circle:
      shape.kind = ShapeKind::Circle;
      shape.radius = record.numbers[2];
      break;
    case GraphicsCommand::Rectangle:
      shape.kind = ShapeKind::Rectangle;
      shape.width = record.numbers[2];
      shape.height = record.numbers[3];
      shape.rotation = record.numbers[4];
      break;
    // Stands for Line: handleGraphicsCommand() calls this for the three drawing commands only.
    default:
      shape.kind = ShapeKind::Line;
      shape.x2 = record.numbers[2];
      shape.y2 = record.numbers[3];
      break;
  }
  shape.style.lineWidth = record.style[0];
  shape.style.red = record.style[1];
  shape.style.green = record.style[2];
  shape.style.blue = record.style[3];
  shape.style.alpha = record.alpha.value_or(255);
  return shape;
}

void answer(Message_t& out, const Status& status) {
  out.appendString(status.error);
}

// The error text goes first on success too, so the reader can tell from it whether a value
// follows. A failed command sends the text alone, and its value is never encoded.
template <typename T>
void answer(Message_t& out, const Result<T>& result) {
  out.appendString(result.error);
  if (result.ok()) put(out, result.value);
}

}  // namespace

// Convenience form that makes a fresh reply; the overload below does the work and lets a caller
// reuse one message for many replies.
Message_t World::handleRobotCommand(ConnectionId link, int32_t code, Message_t& request) {
  Message_t reply;
  handleRobotCommand(link, code, request, reply);
  return reply;
}

void World::handleRobotCommand(ConnectionId link, int32_t code, Message_t& request,
                               Message_t& out) {
  // Removes what an earlier reply left in a reused message. It runs before any value is read, so
  // `request` and `out` must be different objects.
  out.clear();
  // The match runner's commands (link/match_commands.h) are answered by the
  // server's link scheduler and reach the world only without one.
  if (code < kFirstRobotCommand || code > kLastRobotCommand) {
    out.appendString("Unknown command " + std::to_string(code));
    return;
  }
  RequestValues in(request);
  // Gives a refused request the same layout as a failed command, an error text and nothing after
  // it.
  const auto malformed = [&out] { out.appendString(errors::kMalformed); };

  // There is no default label, and each case returns: a code within the range that matches no case
  // falls through to the end of the function.
  switch (static_cast<RobotCommand>(code)) {
    case RobotCommand::GetFieldSize: {
      // The one reply without an error text.
      put(out, config_.fieldWidth);
      put(out, config_.fieldHeight);
      return;
    }
    case RobotCommand::CreateRobot:
      answer(out, createRobot(link));
      return;
    case RobotCommand::RemoveRobot:
      answer(out, removeRobot(link));
      return;
    // Only presence and kind are checked here; the text reaches taunt() as it was read, and so do
    // the name and owner below.
    case RobotCommand::Taunt: {
      const std::string text = in.text();
      if (!in.ok()) return malformed();
      answer(out, taunt(link, text));
      return;
    }
    case RobotCommand::SetName: {
      const std::string text = in.text();
      if (!in.ok()) return malformed();
      answer(out, setName(link, text));
      return;
    }
    case RobotCommand::SetOwner: {
      const std::string text = in.text();
      if (!in.ok()) return malformed();
      answer(out, setOwner(link, text));
      return;
    }
    case RobotCommand::GetMoney:
      answer(out, getMoney(link));
      return;
    // The order of the reads is the wire order. Both values are doubles, so swapping the two lines
    // would still decode, with speed and turn rate exchanged and no error.
    case RobotCommand::PurchaseEngine: {
      EnginePart p;
      p.topSpeed = in.number();
      p.turnRate = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseEngine(link, p));
      return;
    }
    case RobotCommand::PurchaseSensor: {
      SensorPart p;
      p.range = in.number();
      p.fieldOfView = in.number();
      p.turnRate = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseSensor(link, p));
      return;
    }
    case RobotCommand::PurchaseBattery: {
      BatteryPart p;
      p.capacity = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseBattery(link, p));
      return;
    }
    case RobotCommand::PurchaseTurret: {
      TurretPart p;
      p.turnRate = in.number();
      p.arc = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseTurret(link, p));
      return;
    }
    // Four doubles in a row: damage, munition speed, charge time, range. A request with only three
    // fails at the last read, and nothing is bought.
    case RobotCommand::PurchaseWeapon: {
      WeaponPart p;
      p.damage = in.number();
      p.munitionSpeed = in.number();
      p.chargeTime = in.number();
      p.range = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseWeapon(link, p));
      return;
    }
    case RobotCommand::PurchaseSolarPanel: {
      SolarPanelPart p;
      p.power = in.number();
      if (!in.ok()) return malformed();
      answer(out, purchaseSolarPanel(link, p));
      return;
    }
    case RobotCommand::EnterSimulation:
      answer(out, enterSimulation(link));
      return;
    case RobotCommand::GetHealth:
      answer(out, getHealth(link));
      return;
    case RobotCommand::GetPosition:
      answer(out, getPosition(link));
      return;
    case RobotCommand::GetOrientation:
      answer(out, getOrientation(link));
      return;
    // The number is passed on as read, with no clamping at this level.
    case RobotCommand::SetThrottle: {
      const double v = in.number();
      if (!in.ok()) return malformed();
      answer(out, setThrottle(link, v));
      return;
    }
    case RobotCommand::SetOrientation: {
      const double v = in.number();
      if (!in.ok()) return malformed();
      answer(out, setOrientation(link, v));
      return;
    }
    case RobotCommand::GetSensor:
      answer(out, getSensor(link));
      return;
    case RobotCommand::SetSensor: {
      const double v = in.number();
      if (!in.ok()) return malformed();
      answer(out, setSensor(link, v));
      return;
    }
    case RobotCommand::GetSensedRobots:
      answer(out, getSensedRobots(link));
      return;
    case RobotCommand::GetSensedMunitions:
      answer(out, getSensedMunitions(link));
      return;
    case RobotCommand::GetEnergy:
      answer(out, getEnergy(link));
      return;
    case RobotCommand::GetTurret:
      answer(out, getTurret(link));
      return;
    case RobotCommand::SetTurret: {
      const double v = in.number();
      if (!in.ok()) return malformed();
      answer(out, setTurret(link, v));
      return;
    }
    case RobotCommand::GetWeaponCharge:
      answer(out, getWeaponCharge(link));
      return;
    case RobotCommand::FireWeapon:
      answer(out, fireWeapon(link));
      return;
    case RobotCommand::SetRobotParameters: {
      // Integers here, unlike the doubles of the other setters. Each is read in its own statement
      // because C++ leaves the evaluation order of call arguments open, and reads inside the call
      // could mix up the colours.
      const int32_t red = in.integer();
      const int32_t green = in.integer();
      const int32_t blue = in.integer();
      if (!in.ok()) return malformed();
      answer(out, setRobotParameters(link, red, green, blue));
      return;
    }
    case RobotCommand::GetKills:
      answer(out, getKills(link));
      return;
    case RobotCommand::GetKiller:
      answer(out, getKiller(link));
      return;
  }
  out.appendString("Unknown command " + std::to_string(code));
}

// Drawing has no error path on the wire: an unknown code or a record that fails to decode changes
// nothing, and the reply is the same empty message as after success.
Message_t World::handleGraphicsCommand(GraphicsLinkId link, int32_t code, Message_t& request) {
  const auto command = static_cast<GraphicsCommand>(code);
  ShapeRecord record;
  switch (command) {
    case GraphicsCommand::Circle:
    case GraphicsCommand::Rectangle:
    case GraphicsCommand::Line:
      // The record is used only after decodeShape() succeeds, so a half-read shape is never drawn.
      if (decodeShape(command, request, &record)) drawShape(link, shapeFrom(command, record));
      break;
    case GraphicsCommand::Remove: {
      ShapeId id = 0;
      if (decodeShapeRemoval(request, &id)) removeShape(link, id);
      break;
    }
    default:
      break;
  }
  return Message_t();
}
