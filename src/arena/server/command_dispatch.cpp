// The wire side of the World, on the server's floor: decodes a request
// payload, runs the world's typed command on the link's robot (by the link
// registry) and encodes its reply in the layout the client reads. A request whose values are
// missing or of the wrong kind is refused before anything happens.
#include "arena/server/command_dispatch.h"

#include <array>
#include <iterator>
#include <string>

#include "link/command_table.h"
#include "link/protocol.h"
#include "link/record_codec.h"
#include "link/shape_codec.h"

namespace {

// A request's values, read by its command's request layout (link/
// command_table.h): the integers, the doubles and the one string in the
// order they came. No command carries more than these.
struct RequestArgs {
  std::array<int32_t, 3> integers{};
  std::array<double, 4> numbers{};
  std::string text;
};

// Reads `layout` from the request; false when a value is missing or of the
// wrong kind. A malformed request is a peer's everyday mistake, not an
// exceptional one: nothing is thrown.
bool readRequest(const char* layout, Message_t& in, RequestArgs& args) {
  size_t integers = 0;
  size_t numbers = 0;
  for (const char* kind = layout; *kind; ++kind) {
    bool ok = false;
    switch (*kind) {
      case 'i':
        ok = integers < args.integers.size() && in.tryReadInt(args.integers[integers++]);
        break;
      case 'd':
        ok = numbers < args.numbers.size() && in.tryReadDouble(args.numbers[numbers++]);
        break;
      case 's':
        ok = in.tryReadString(args.text);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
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

void answer(Message_t& out, const Status& status) {
  out.appendString(status.error);
}

template <typename T>
void answer(Message_t& out, const Result<T>& result) {
  out.appendString(result.error);
  if (result.ok()) put(out, result.value);
}

// One handler per robot command, at its code's index; each runs the typed
// command on the values its row's request layout read and writes the reply
// in its row's reply layout.
// Each is given the link's robot (0: none, which the world refuses);
// creating a robot is the link registry's, so its row has no handler.
struct RobotHandler {
  RobotCommand command;
  void (*handle)(World& world, RobotId robot, const RequestArgs& args, Message_t& out);
};

using A = const RequestArgs&;
using W = World&;
using R = RobotId;
using O = Message_t&;

constexpr RobotHandler kRobotHandlers[] = {
    {RobotCommand::GetFieldSize, nullptr},  // index 0: no command
    {RobotCommand::GetFieldSize,
     [](W w, R, A, O out) {
       // The one reply without an error text.
       put(out, w.config().fieldWidth);
       put(out, w.config().fieldHeight);
     }},
    {RobotCommand::CreateRobot, nullptr},
    {RobotCommand::RemoveRobot, [](W w, R r, A, O out) { answer(out, w.removeRobot(r)); }},
    {RobotCommand::Taunt, [](W w, R r, A a, O out) { answer(out, w.taunt(r, a.text)); }},
    {RobotCommand::SetName, [](W w, R r, A a, O out) { answer(out, w.setName(r, a.text)); }},
    {RobotCommand::SetOwner, [](W w, R r, A a, O out) { answer(out, w.setOwner(r, a.text)); }},
    {RobotCommand::GetMoney, [](W w, R r, A, O out) { answer(out, w.getMoney(r)); }},
    // The parts' fields are in their request's order.
    {RobotCommand::PurchaseEngine,
     [](W w, R r, A a, O out) {
       answer(out, w.purchaseEngine(r, {a.numbers[0], a.numbers[1]}));
     }},
    {RobotCommand::PurchaseSensor,
     [](W w, R r, A a, O out) {
       answer(out, w.purchaseSensor(r, {a.numbers[0], a.numbers[1], a.numbers[2]}));
     }},
    {RobotCommand::PurchaseBattery,
     [](W w, R r, A a, O out) { answer(out, w.purchaseBattery(r, {a.numbers[0]})); }},
    {RobotCommand::PurchaseTurret,
     [](W w, R r, A a, O out) {
       answer(out, w.purchaseTurret(r, {a.numbers[0], a.numbers[1]}));
     }},
    {RobotCommand::PurchaseWeapon,
     [](W w, R r, A a, O out) {
       answer(out, w.purchaseWeapon(r, {a.numbers[0], a.numbers[1], a.numbers[2], a.numbers[3]}));
     }},
    {RobotCommand::PurchaseSolarPanel,
     [](W w, R r, A a, O out) { answer(out, w.purchaseSolarPanel(r, {a.numbers[0]})); }},
    {RobotCommand::EnterSimulation, [](W w, R r, A, O out) { answer(out, w.enterSimulation(r)); }},
    {RobotCommand::GetHealth, [](W w, R r, A, O out) { answer(out, w.getHealth(r)); }},
    {RobotCommand::GetPosition, [](W w, R r, A, O out) { answer(out, w.getPosition(r)); }},
    {RobotCommand::GetOrientation, [](W w, R r, A, O out) { answer(out, w.getOrientation(r)); }},
    {RobotCommand::SetThrottle,
     [](W w, R r, A a, O out) { answer(out, w.setThrottle(r, a.numbers[0])); }},
    {RobotCommand::SetOrientation,
     [](W w, R r, A a, O out) { answer(out, w.setOrientation(r, a.numbers[0])); }},
    {RobotCommand::GetSensor, [](W w, R r, A, O out) { answer(out, w.getSensor(r)); }},
    {RobotCommand::SetSensor,
     [](W w, R r, A a, O out) { answer(out, w.setSensor(r, a.numbers[0])); }},
    {RobotCommand::GetSensedRobots, [](W w, R r, A, O out) { answer(out, w.getSensedRobots(r)); }},
    {RobotCommand::GetSensedMunitions,
     [](W w, R r, A, O out) { answer(out, w.getSensedMunitions(r)); }},
    {RobotCommand::GetEnergy, [](W w, R r, A, O out) { answer(out, w.getEnergy(r)); }},
    {RobotCommand::GetTurret, [](W w, R r, A, O out) { answer(out, w.getTurret(r)); }},
    {RobotCommand::SetTurret,
     [](W w, R r, A a, O out) { answer(out, w.setTurret(r, a.numbers[0])); }},
    {RobotCommand::GetWeaponCharge, [](W w, R r, A, O out) { answer(out, w.getWeaponCharge(r)); }},
    {RobotCommand::FireWeapon, [](W w, R r, A, O out) { answer(out, w.fireWeapon(r)); }},
    {RobotCommand::SetRobotParameters,
     [](W w, R r, A a, O out) {
       answer(out, w.setRobotParameters(r, a.integers[0], a.integers[1], a.integers[2]));
     }},
    {RobotCommand::GetKills, [](W w, R r, A, O out) { answer(out, w.getKills(r)); }},
    {RobotCommand::GetKiller, [](W w, R r, A, O out) { answer(out, w.getKiller(r)); }},
};

// Each row sits at its own code, and every code of the table has one.
constexpr bool handlersInCodeOrder() {
  if (std::size(kRobotHandlers) != static_cast<size_t>(kLastRobotCommand) + 1) return false;
  for (int32_t code = kFirstRobotCommand; code <= kLastRobotCommand; ++code) {
    if (commandCode(kRobotHandlers[code].command) != code) return false;
  }
  return true;
}
static_assert(handlersInCodeOrder(), "one robot command handler per code, in code order");

// Each code's request layout, looked up in the table once, when compiling:
// every request reads one.
constexpr std::array<const char*, kLastRobotCommand + 1> requestLayouts() {
  std::array<const char*, kLastRobotCommand + 1> layouts{};
  for (int32_t code = kFirstRobotCommand; code <= kLastRobotCommand; ++code) {
    layouts[code] = kCommandTable[commandIndex(CommandLink::Robot, code)].request;
  }
  return layouts;
}
constexpr std::array<const char*, kLastRobotCommand + 1> kRequestLayouts = requestLayouts();

}  // namespace

Message_t handleRobotCommand(RobotLinks& links, ConnectionId link, int32_t code,
                             Message_t& request) {
  Message_t reply;
  handleRobotCommand(links, link, code, request, reply);
  return reply;
}

void handleRobotCommand(RobotLinks& links, ConnectionId link, int32_t code, Message_t& request,
                        Message_t& out) {
  out.clear();
  // The match runner's commands (link/match_commands.h) are answered by the
  // server's link scheduler and reach the world only without one.
  if (code < kFirstRobotCommand || code > kLastRobotCommand) {
    out.appendString("Unknown command " + std::to_string(code));
    return;
  }
  const RobotHandler& handler = kRobotHandlers[code];
  RequestArgs args;
  if (!readRequest(kRequestLayouts[code], request, args)) {
    out.appendString(errors::kMalformed);
    return;
  }
  if (!handler.handle) {
    answer(out, links.createRobot(link));
    return;
  }
  handler.handle(links.world(), links.robotOf(link), args, out);
}

Message_t handleGraphicsCommand(World& world, GraphicsLinkId link, int32_t code,
                                Message_t& request) {
  const auto command = static_cast<GraphicsCommand>(code);
  ShapeRecord record;
  switch (command) {
    case GraphicsCommand::Circle:
    case GraphicsCommand::Rectangle:
    case GraphicsCommand::Line:
      if (decodeShape(command, request, &record)) {
        world.drawShape(link, shapeFrom(command, record));
      }
      break;
    case GraphicsCommand::Remove: {
      ShapeId id = 0;
      if (decodeShapeRemoval(request, &id)) world.removeShape(link, id);
      break;
    }
    default:
      break;
  }
  return Message_t();
}
