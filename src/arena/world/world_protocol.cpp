// The wire side of the World: decodes a request payload, runs the typed
// command and encodes its reply in the layout the client reads. A request
// whose values are missing or of the wrong kind is refused before anything
// happens.
#include <stdexcept>
#include <string>

#include "arena/world/robot_commands.h"
#include "arena/world/world.h"

namespace {

// Reads request values; a failed read marks the request malformed instead of
// throwing, and later reads return zeros.
class RequestReader {
 public:
  explicit RequestReader(Message_t& message) : message_(message) {}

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
  m.appendInt(k.id);
  m.appendString(k.name);
  m.appendString(k.owner);
}
void put(Message_t& m, const std::vector<SensedRobot>& list) {
  m.appendInt(static_cast<int32_t>(list.size()));
  for (const SensedRobot& r : list) {
    m.appendInt(r.id);
    m.appendDouble(r.x);
    m.appendDouble(r.y);
    m.appendDouble(r.orientation);
    m.appendString(r.name);
    m.appendString(r.owner);
  }
}
void put(Message_t& m, const std::vector<SensedMunition>& list) {
  m.appendInt(static_cast<int32_t>(list.size()));
  for (const SensedMunition& s : list) {
    m.appendInt(s.id);
    m.appendDouble(s.x);
    m.appendDouble(s.y);
  }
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
  // 64 and 65, the match runner's commands (link/match_commands.h), are
  // answered by the server's link scheduler and reach the world only
  // without one.
  if (code < 1 || code > 31) return errorReply("Unknown command " + std::to_string(code));
  RequestReader in(request);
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
  RequestReader in(request);
  // Every drawing command closes with the line width and the colour; the
  // alpha after them is optional (the robot client sends none) and defaults
  // to opaque.
  const auto readStyle = [&in] {
    ShapeStyle style;
    style.lineWidth = in.integer();
    style.red = in.integer();
    style.green = in.integer();
    style.blue = in.integer();
    style.alpha = in.atEnd() ? 255 : in.integer();
    return style;
  };
  Shape shape;
  switch (code) {
    case static_cast<int32_t>(GraphicsCommand::Circle):
      shape.kind = ShapeKind::Circle;
      shape.id = in.integer();
      shape.x = in.number();
      shape.y = in.number();
      shape.radius = in.number();
      shape.style = readStyle();
      if (in.ok()) drawShape(link, shape);
      break;
    case static_cast<int32_t>(GraphicsCommand::Rectangle):
      shape.kind = ShapeKind::Rectangle;
      shape.id = in.integer();
      shape.x = in.number();
      shape.y = in.number();
      shape.width = in.number();
      shape.height = in.number();
      shape.rotation = in.number();
      shape.style = readStyle();
      if (in.ok()) drawShape(link, shape);
      break;
    case static_cast<int32_t>(GraphicsCommand::Line):
      shape.kind = ShapeKind::Line;
      shape.id = in.integer();
      shape.x = in.number();
      shape.y = in.number();
      shape.x2 = in.number();
      shape.y2 = in.number();
      shape.style = readStyle();
      if (in.ok()) drawShape(link, shape);
      break;
    case static_cast<int32_t>(GraphicsCommand::Remove): {
      const ShapeId id = in.integer();
      if (in.ok()) removeShape(link, id);
      break;
    }
    default:
      break;
  }
  return Message_t();
}
