// Turning the world's state into the viewer's snapshot. Coordinates are
// rounded to hundredths and angles to ten-thousandths: far below a pixel, and
// it keeps a frame of a busy match small.
#include "arena/viewer/snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "arena/world/world.h"

namespace {

using nlohmann::json;

double rounded(double value, double scale) {
  if (!std::isfinite(value)) return 0.0;
  // A value so large that scaling overflows has no fraction to round, and
  // an infinity would reach the page as null.
  const double scaled = value * scale;
  if (!std::isfinite(scaled)) return value;
  return std::round(scaled) / scale;
}
double coordinate(double v) {
  return rounded(v, 100.0);
}
double angle(double v) {
  return rounded(v, 10000.0);
}
double amount(double v) {
  return rounded(v, 100.0);
}

const char* phaseName(RobotPhase phase) {
  switch (phase) {
    case RobotPhase::Building:
      return "building";
    case RobotPhase::InSimulation:
      return "alive";
    case RobotPhase::Destroyed:
      return "destroyed";
  }
  return "destroyed";
}

const char* shapeKindName(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Circle:
      return "circle";
    case ShapeKind::Rectangle:
      return "rectangle";
    case ShapeKind::Line:
      return "line";
  }
  return "line";
}

// The figures of the parts bought that the robot's other fields do not
// already give (the sensor's range and field of view and the battery's
// capacity are there): a debugging page shows them. A part not bought is
// left out.
json partsJson(const Robot& robot) {
  json parts = json::object();
  if (robot.engine) {
    json& engine = parts["engine"];
    engine["topSpeed"] = amount(robot.engine->topSpeed);
    engine["turnRate"] = angle(robot.engine->turnRate);
  }
  if (robot.sensor) parts["sensor"]["turnRate"] = angle(robot.sensor->turnRate);
  if (robot.turret) {
    json& turret = parts["turret"];
    turret["turnRate"] = angle(robot.turret->turnRate);
    turret["arc"] = angle(robot.turret->arc);
  }
  if (robot.weapon) {
    json& weapon = parts["weapon"];
    weapon["damage"] = amount(robot.weapon->damage);
    weapon["munitionSpeed"] = amount(robot.weapon->munitionSpeed);
    weapon["chargeTime"] = amount(robot.weapon->chargeTime);
    weapon["range"] = amount(robot.weapon->range);
  }
  if (robot.solarPanel) parts["solarPanel"]["power"] = amount(robot.solarPanel->power);
  return parts;
}

json robotJson(const Robot& robot) {
  json r;
  r["id"] = robot.id;
  r["name"] = robot.name;
  r["owner"] = robot.owner;
  r["colour"] = {robot.colour.red, robot.colour.green, robot.colour.blue};
  r["state"] = phaseName(robot.phase);
  r["x"] = coordinate(robot.position.x);
  r["y"] = coordinate(robot.position.y);
  r["heading"] = angle(robot.heading);
  r["turret"] = angle(robot.turretDirection);
  r["sensor"] = angle(robot.sensorDirection);
  r["fov"] = angle(robot.sensor ? robot.sensor->fieldOfView : 0.0);
  r["range"] = coordinate(robot.sensor ? robot.sensor->range : 0.0);
  r["health"] = amount(robot.health);
  r["energy"] = amount(robot.energy);
  r["capacity"] = amount(robot.batteryCapacity());
  r["charge"] = rounded(robot.weaponCharge, 1000.0);
  r["kills"] = robot.kills;
  r["throttle"] = amount(robot.throttle);
  r["speed"] = amount(robot.speed);
  r["parts"] = partsJson(robot);
  // The taunt lives on the robot for its display time only.
  r["taunt"] = robot.tauntTicksLeft > 0 ? robot.taunt : std::string();
  return r;
}

// Objects are filled key by key rather than from lists of pairs: the pairs
// cost the JSON library a temporary array each, every frame.
json munitionJson(const Munition& munition) {
  json m;
  m["id"] = munition.id;
  m["shooter"] = munition.shooter;
  m["x"] = coordinate(munition.position.x);
  m["y"] = coordinate(munition.position.y);
  m["dx"] = angle(munition.direction.x);
  m["dy"] = angle(munition.direction.y);
  return m;
}

}  // namespace

json shapeJson(GraphicsLinkId link, const Shape& shape) {
  json s;
  s["link"] = link;
  s["id"] = shape.id;
  s["kind"] = shapeKindName(shape.kind);
  s["x"] = coordinate(shape.x);
  s["y"] = coordinate(shape.y);
  switch (shape.kind) {
    case ShapeKind::Circle:
      s["radius"] = coordinate(shape.radius);
      break;
    case ShapeKind::Rectangle:
      s["width"] = coordinate(shape.width);
      s["height"] = coordinate(shape.height);
      s["rotation"] = angle(shape.rotation);
      break;
    case ShapeKind::Line:
      s["x2"] = coordinate(shape.x2);
      s["y2"] = coordinate(shape.y2);
      break;
  }
  s["colour"] = {shape.style.red, shape.style.green, shape.style.blue};
  s["alpha"] = shape.style.alpha;
  s["lineWidth"] = shape.style.lineWidth;
  return s;
}

namespace {

// A number as the JSON library writes it (the shortest text that reads back
// as the same double), so that shapeText matches shapeJson's text exactly.
void appendNumber(std::string& out, double value) {
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(end - buffer));
}

// About the length of a usual shape's text, so that it is allocated once
// (and rarely twice) instead of grown step by step; no more memory than
// that growth ends with.
constexpr size_t kShapeTextRoom = 128;

void appendField(std::string& out, const char* key, double value) {
  out += ",\"";
  out += key;
  out += "\":";
  appendNumber(out, value);
}

}  // namespace

std::string shapeText(GraphicsLinkId link, const Shape& shape) {
  // The viewer writes one of these for every shape that changes.
  std::string out;
  out.reserve(kShapeTextRoom);
  // The keys in the order the JSON library sorts them.
  out += "{\"alpha\":";
  out += std::to_string(shape.style.alpha);
  out += ",\"colour\":[";
  out += std::to_string(shape.style.red);
  out += ',';
  out += std::to_string(shape.style.green);
  out += ',';
  out += std::to_string(shape.style.blue);
  out += ']';
  if (shape.kind == ShapeKind::Rectangle) appendField(out, "height", coordinate(shape.height));
  out += ",\"id\":";
  out += std::to_string(shape.id);
  out += ",\"kind\":\"";
  out += shapeKindName(shape.kind);
  out += "\",\"lineWidth\":";
  out += std::to_string(shape.style.lineWidth);
  out += ",\"link\":";
  out += std::to_string(link);
  switch (shape.kind) {
    case ShapeKind::Circle:
      appendField(out, "radius", coordinate(shape.radius));
      appendField(out, "x", coordinate(shape.x));
      appendField(out, "y", coordinate(shape.y));
      break;
    case ShapeKind::Rectangle:
      appendField(out, "rotation", angle(shape.rotation));
      appendField(out, "width", coordinate(shape.width));
      appendField(out, "x", coordinate(shape.x));
      appendField(out, "y", coordinate(shape.y));
      break;
    case ShapeKind::Line:
      appendField(out, "x", coordinate(shape.x));
      appendField(out, "x2", coordinate(shape.x2));
      appendField(out, "y", coordinate(shape.y));
      appendField(out, "y2", coordinate(shape.y2));
      break;
  }
  out += '}';
  return out;
}

namespace {

json standingJson(const Standing& s) {
  return {{"place", s.place},
          {"id", s.id},
          {"name", s.name},
          {"owner", s.owner},
          {"kills", s.kills},
          {"health", amount(s.health)},
          {"timeSurvived", amount(s.timeSurvived)},
          {"alive", s.alive}};
}

}  // namespace

json buildSnapshot(const World& world, SnapshotShapes withShapes) {
  const FieldSize field = world.getFieldSize();
  const MatchClock clock = world.matchClock();
  const int tickRate = world.config().tickRate;

  json snapshot;
  snapshot["type"] = "snapshot";
  snapshot["tick"] = world.tickCount();
  snapshot["time"] = rounded(world.time(), 1000.0);
  json& fieldSize = snapshot["field"];
  fieldSize["width"] = field.width;
  fieldSize["height"] = field.height;
  json& matchClock = snapshot["clock"];
  matchClock["started"] = clock.started;
  matchClock["over"] = clock.over;
  matchClock["elapsed"] = rounded(clock.elapsed, 1000.0);
  matchClock["limit"] = clock.timeLimit;

  // The match clock starts when the first robot enters, so that robot's
  // entry tick dates every death on the match clock.
  int64_t matchStartTick = std::numeric_limits<int64_t>::max();
  for (const Robot& robot : world.robots()) {
    if (robot.entered) matchStartTick = std::min(matchStartTick, robot.enterTick);
  }

  // Once the match is over, robots show as the final standings have them:
  // clients stopped after the end take their robots off the field, but
  // those robots survived the match.
  const std::vector<Standing> standings = clock.over ? world.standings() : std::vector<Standing>();
  std::unordered_set<RobotId> survivors;
  for (const Standing& s : standings) {
    if (s.alive) survivors.insert(s.id);
  }

  json robots = json::array();
  json deaths = json::array();
  for (const Robot& robot : world.robots()) {
    if (robot.phase == RobotPhase::Destroyed && !robot.entered) continue;
    const bool survived = survivors.count(robot.id) > 0;
    robots.push_back(robotJson(robot));
    if (survived) robots.back()["state"] = "alive";
    // The page heads each console by the robot of the console's slot, while
    // that robot's client is linked.
    if (robot.linked && robot.slot != 0) robots.back()["slot"] = robot.slot;
    if (robot.phase == RobotPhase::Destroyed && !survived) {
      const double when = static_cast<double>(robot.endTick - matchStartTick) / tickRate;
      deaths.push_back({{"robot", robot.id},
                        {"name", robot.name},
                        {"killer", robot.killer.id},
                        {"killerName", robot.killer.name},
                        {"time", rounded(std::max(when, 0.0), 1000.0)}});
    }
  }
  std::stable_sort(deaths.begin(), deaths.end(), [](const json& a, const json& b) {
    return a["time"].get<double>() < b["time"].get<double>();
  });
  snapshot["robots"] = std::move(robots);
  snapshot["deaths"] = std::move(deaths);

  json munitions = json::array();
  for (const Munition& m : world.munitions()) munitions.push_back(munitionJson(m));
  snapshot["munitions"] = std::move(munitions);

  // Whose shapes are whose: a selected robot's own drawing can stand out.
  json boardSlots = json::object();
  for (const auto& [link, board] : world.shapeBoards()) {
    if (board.slot != 0) boardSlots[std::to_string(link)] = board.slot;
  }
  if (!boardSlots.empty()) snapshot["boardSlots"] = std::move(boardSlots);

  if (withShapes == SnapshotShapes::kIncluded) snapshot["shapes"] = snapshotShapes(world);

  if (clock.over) {
    json table = json::array();
    for (const Standing& s : standings) table.push_back(standingJson(s));
    snapshot["standings"] = std::move(table);
  } else {
    snapshot["standings"] = nullptr;
  }
  return snapshot;
}

json snapshotShapes(const World& world) {
  json shapes = json::array();
  for (const auto& [link, board] : world.shapeBoards()) {
    for (const auto& [id, shape] : board.shapes()) shapes.push_back(shapeJson(link, shape));
  }
  return shapes;
}

std::string toJsonLine(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
