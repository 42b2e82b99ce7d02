// The wire side of the World: decodes a request payload, runs the typed
// command and encodes its reply in the layout the client reads. A request
// whose values are missing or of the wrong kind is refused before anything
// happens.
#include <stdexcept>
#include <string>

#include "arena/world/world.h"
#include "link/protocol.h"
#include "link/record_codec.h"
#include "link/shape_codec.h"

namespace {

// Reads request values; a failed read marks the request malformed instead of
// throwing, and later reads return zeros.
class RequestValues {
 public:
  explicit RequestValues(Message_t& message) : message_(message) {}

  int32_t integer() {
    return read([&] { return message_.readInt(); });
  }
  double number() {
    return read([&] { return message_.readDouble(); });
  }
  std::string text() {
    return read([&] { return message_.readString(); });
  }
  bool atEnd() const { return message_.remaining() == 0; }
  bool ok() const { return ok_; }

 private:
  template <typename Read>
  auto read(Read&& value) -> decltype(value()) {
    if (ok_) {
      try {
        return value();
      } catch (const std::runtime_error&) {
        ok_ = false;
      }
    }
    return {};
  }

  Message_t& message_;
  bool ok_ = true;
};

Message_t errorReply(std::string_view text) {
  Message_t reply;
  reply.appendString(text);
  return reply;
}

void put(Message_t& m, int32_t v) {
  m.appendInt(v);
}
void put(Message_t& m, double v) {
  m.appendDouble(v);
}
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

Message_t reply(const Status& status) {
  return errorReply(status.error);
}

template <typename T>
Message_t reply(const Result<T>& result) {
  Message_t m = errorReply(result.error);
  if (result.ok()) put(m, result.value);
  return m;
}

}  // namespace

Message_t World::handleRobotCommand(ConnectionId link, int32_t code, Message_t& request) {
  // The match runner's commands (link/match_commands.h) are answered by the
  // server's link scheduler and reach the world only without one.
  if (code < kFirstRobotCommand || code > kLastRobotCommand) {
    return errorReply("Unknown command " + std::to_string(code));
  }
  RequestValues in(request);
  const auto malformed = [] { return errorReply(errors::kMalformed); };

  switch (static_cast<RobotCommand>(code)) {
    case RobotCommand::GetFieldSize: {
      // The one reply without an error text.
      Message_t m;
      put(m, config_.fieldWidth);
      put(m, config_.fieldHeight);
      return m;
    }
    case RobotCommand::CreateRobot:
      return reply(createRobot(link));
    case RobotCommand::RemoveRobot:
      return reply(removeRobot(link));
    case RobotCommand::Taunt: {
      const std::string text = in.text();
      return in.ok() ? reply(taunt(link, text)) : malformed();
    }
    case RobotCommand::SetName: {
      const std::string text = in.text();
      return in.ok() ? reply(setName(link, text)) : malformed();
    }
    case RobotCommand::SetOwner: {
      const std::string text = in.text();
      return in.ok() ? reply(setOwner(link, text)) : malformed();
    }
    case RobotCommand::GetMoney:
      return reply(getMoney(link));
    case RobotCommand::PurchaseEngine: {
      EnginePart p;
      p.topSpeed = in.number();
      p.turnRate = in.number();
      return in.ok() ? reply(purchaseEngine(link, p)) : malformed();
    }
    case RobotCommand::PurchaseSensor: {
      SensorPart p;
      p.range = in.number();
      p.fieldOfView = in.number();
      p.turnRate = in.number();
      return in.ok() ? reply(purchaseSensor(link, p)) : malformed();
    }
    case RobotCommand::PurchaseBattery: {
      BatteryPart p;
      p.capacity = in.number();
      return in.ok() ? reply(purchaseBattery(link, p)) : malformed();
    }
    case RobotCommand::PurchaseTurret: {
      TurretPart p;
      p.turnRate = in.number();
      p.arc = in.number();
      return in.ok() ? reply(purchaseTurret(link, p)) : malformed();
    }
    case RobotCommand::PurchaseWeapon: {
      WeaponPart p;
      p.damage = in.number();
      p.munitionSpeed = in.number();
      p.chargeTime = in.number();
      p.range = in.number();
      return in.ok() ? reply(purchaseWeapon(link, p)) : malformed();
    }
    case RobotCommand::PurchaseSolarPanel: {
      SolarPanelPart p;
      p.power = in.number();
      return in.ok() ? reply(purchaseSolarPanel(link, p)) : malformed();
    }
    case RobotCommand::EnterSimulation:
      return reply(enterSimulation(link));
    case RobotCommand::GetHealth:
      return reply(getHealth(link));
    case RobotCommand::GetPosition:
      return reply(getPosition(link));
    case RobotCommand::GetOrientation:
      return reply(getOrientation(link));
    case RobotCommand::SetThrottle: {
      const double v = in.number();
      return in.ok() ? reply(setThrottle(link, v)) : malformed();
    }
    case RobotCommand::SetOrientation: {
      const double v = in.number();
      return in.ok() ? reply(setOrientation(link, v)) : malformed();
    }
    case RobotCommand::GetSensor:
      return reply(getSensor(link));
    case RobotCommand::SetSensor: {
      const double v = in.number();
      return in.ok() ? reply(setSensor(link, v)) : malformed();
    }
    case RobotCommand::GetSensedRobots:
      return reply(getSensedRobots(link));
    case RobotCommand::GetSensedMunitions:
      return reply(getSensedMunitions(link));
    case RobotCommand::GetEnergy:
      return reply(getEnergy(link));
    case RobotCommand::GetTurret:
      return reply(getTurret(link));
    case RobotCommand::SetTurret: {
      const double v = in.number();
      return in.ok() ? reply(setTurret(link, v)) : malformed();
    }
    case RobotCommand::GetWeaponCharge:
      return reply(getWeaponCharge(link));
    case RobotCommand::FireWeapon:
      return reply(fireWeapon(link));
    case RobotCommand::SetRobotParameters: {
      const int32_t red = in.integer();
      const int32_t green = in.integer();
      const int32_t blue = in.integer();
      return in.ok() ? reply(setRobotParameters(link, red, green, blue)) : malformed();
    }
    case RobotCommand::GetKills:
      return reply(getKills(link));
    case RobotCommand::GetKiller:
      return reply(getKiller(link));
  }
  return errorReply("Unknown command " + std::to_string(code));
}

Message_t World::handleGraphicsCommand(GraphicsLinkId link, int32_t code, Message_t& request) {
  const auto command = static_cast<GraphicsCommand>(code);
  ShapeRecord record;
  switch (command) {
    case GraphicsCommand::Circle:
    case GraphicsCommand::Rectangle:
    case GraphicsCommand::Line:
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
