// The World's robots arriving and leaving, its typed robot and graphics
// commands, and the match bookkeeping. The tick itself lives in
// world_tick.cpp; which link is which robot, and the wire decoding that calls
// these commands, are the server's (server/robot_links.h,
// server/command_dispatch.cpp).
#include "arena/world/world.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "arena/world/text_limits.h"

namespace {

using rules::kMoneyUnit;
constexpr double kGridCell = 64.0;
constexpr int kEntryAttempts = 64;
constexpr size_t kUsualRobots = 8;

WorldConfig sanitized(WorldConfig c) {
  const WorldConfig defaults;
  if (!std::isfinite(c.fieldWidth) || c.fieldWidth <= 0.0) c.fieldWidth = defaults.fieldWidth;
  if (!std::isfinite(c.fieldHeight) || c.fieldHeight <= 0.0) c.fieldHeight = defaults.fieldHeight;
  if (c.tickRate < 1) c.tickRate = 1;
  if (c.startingMoney < 0) c.startingMoney = 0;
  if (!std::isfinite(c.timeLimit) || c.timeLimit < 0.0) c.timeLimit = 0.0;
  return c;
}

int32_t wholeMoney(int64_t units) {
  const int64_t whole = units / kMoneyUnit;
  return static_cast<int32_t>(std::min<int64_t>(whole, std::numeric_limits<int32_t>::max()));
}

}  // namespace

World::World(const WorldConfig& config)
    : config_(sanitized(config)),
      random_(config_.seed),
      robotGrid_(config_.fieldWidth, config_.fieldHeight, kGridCell),
      munitionGrid_(config_.fieldWidth, config_.fieldHeight, kGridCell),
      slotSpawns_(config_.fieldWidth, config_.fieldHeight, rules::kRobotRadius, config_.seed) {}

// --- Arrival and departure -----------------------------------------------------

void World::disconnectRobot(RobotId id) {
  Robot* robot = robotById(id);
  if (!robot) return;
  // Only a robot on the field of a match still going is destroyed by its
  // link closing; one that never entered, or a survivor whose client is
  // stopped after the end, just leaves.
  if (robot->phase == RobotPhase::InSimulation && !matchOver_) {
    destroyRobot(*robot, KillerInfo{}, "link closed");
  } else if (robot->phase != RobotPhase::Destroyed) {
    leaveWithoutDestruction(*robot);
  }
  robot->linked = false;
  releaseRobot(id);
}

void World::releaseRobot(RobotId id) {
  Robot* robot = robotById(id);
  if (!robot) return;
  // A robot that entered the match keeps its place in the standings; one
  // that came after the match ended is not in them.
  if (robot->entered) {
    if (!matchOver_) return;
    for (const Standing& s : finalStandings_) {
      if (s.id == id) return;
    }
  }
  // A released robot is off the field, so not in the grid; the robots after
  // it move down by one index and keep their handles.
  const int32_t index = indexOf(*robot);
  const int32_t handle = robot->handle;
  robotGrid_.remove(handle);
  handleIndex_[handle] = -1;
  freeHandles_.push_back(handle);
  robots_.erase(robots_.begin() + index);
  for (size_t i = index; i < robots_.size(); ++i) {
    handleIndex_[robots_[i].handle] = static_cast<int32_t>(i);
  }
}

GraphicsLinkId World::openGraphicsLink() {
  const GraphicsLinkId link = nextGraphicsLink_++;
  boards_.emplace(link, ShapeBoard{});
  return link;
}

void World::closeGraphicsLink(GraphicsLinkId link) {
  boards_.erase(link);
}

// --- Robot lookup ------------------------------------------------------------

Robot* World::robotFor(RobotId id, ErrorText& error, bool answersWhenDestroyed) {
  Robot* robot = id == 0 ? nullptr : robotById(id);
  if (!robot) {
    error = errors::kNoRobot;
    return nullptr;
  }
  if (robot->phase == RobotPhase::Destroyed && !answersWhenDestroyed) {
    error = errors::kDestroyed;
    return nullptr;
  }
  return robot;
}

const Robot* World::findRobot(RobotId id) const {
  auto it = std::lower_bound(robots_.begin(), robots_.end(), id,
                             [](const Robot& r, RobotId wanted) { return r.id < wanted; });
  return it != robots_.end() && it->id == id ? &*it : nullptr;
}

Robot* World::robotById(RobotId id) {
  return const_cast<Robot*>(static_cast<const World*>(this)->findRobot(id));
}

// --- Creating and configuring --------------------------------------------------

FieldSize World::getFieldSize() const {
  return {config_.fieldWidth, config_.fieldHeight};
}

Result<RobotId> World::createRobot(ForSlot forSlot) {
  const int32_t slot = forSlot.slot;
  if (nextRobotId_ == std::numeric_limits<RobotId>::max()) {
    return Result<RobotId>::failure(errors::kNoRobot);
  }
  // Room for the robots of a usual match, taken at the first robot rather
  // than by doubling from one; a world without robots takes none.
  if (robots_.capacity() == 0) robots_.reserve(kUsualRobots);
  Robot robot;
  robot.id = nextRobotId_++;
  robot.slot = slot;
  robot.moneyUnits = static_cast<int64_t>(config_.startingMoney) * kMoneyUnit;
  robot.health = rules::kStartHealth;
  if (freeHandles_.empty()) {
    robot.handle = static_cast<int32_t>(handleIndex_.size());
    handleIndex_.push_back(-1);
  } else {
    robot.handle = freeHandles_.back();
    freeHandles_.pop_back();
  }
  // The newest id is the highest: the record goes at the end.
  handleIndex_[robot.handle] = static_cast<int32_t>(robots_.size());
  robots_.push_back(std::move(robot));
  return Result<RobotId>::success(robots_.back().id);
}

Status World::removeRobot(RobotId robot) {
  Status s;
  if (Robot* r = robotFor(robot, s.error)) destroyRobot(*r, KillerInfo{}, "removed");
  return s;
}

Status World::taunt(RobotId robot, std::string_view text) {
  Status s;
  if (Robot* r = robotFor(robot, s.error)) {
    r->taunt = cutText(text, rules::kTauntBytes);
    r->tauntTicksLeft = std::llround(rules::kTauntSeconds * config_.tickRate);
    WorldEvent e;
    e.kind = WorldEventKind::Taunt;
    e.robot = r->id;
    e.position = r->position;
    e.text = r->taunt;
    addEvent(std::move(e));
  }
  return s;
}

Status World::setName(RobotId robot, std::string_view name) {
  Status s;
  if (Robot* r = robotFor(robot, s.error)) r->name = cutText(name, rules::kNameBytes);
  return s;
}

Status World::setOwner(RobotId robot, std::string_view owner) {
  Status s;
  if (Robot* r = robotFor(robot, s.error)) r->owner = cutText(owner, rules::kNameBytes);
  return s;
}

Status World::setRobotParameters(RobotId robot, int32_t red, int32_t green, int32_t blue) {
  Status s;
  if (Robot* r = robotFor(robot, s.error)) {
    r->colour = {std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)};
  }
  return s;
}

Result<int32_t> World::getMoney(RobotId robot) {
  Result<int32_t> out;
  if (Robot* r = robotFor(robot, out.error, true)) out.value = wholeMoney(r->moneyUnits);
  return out;
}

// --- Purchases -----------------------------------------------------------------

template <typename Part>
Status World::purchase(RobotId robot, const Part& part, std::optional<Part> Robot::*slot) {
  Status s;
  Robot* r = robotFor(robot, s.error);
  if (!r) return s;
  if (r->phase != RobotPhase::Building) return Status{errors::kPurchasesClosed};
  if (!isValid(part)) return Status{errors::kInvalidPart};
  const size_t kind = static_cast<size_t>(kindOf(part));
  // Replacing a part refunds the old one, so its price counts as money left.
  const int64_t available = r->moneyUnits + r->paidUnits[kind];
  const double price = priceOf(part) * kMoneyUnit;
  if (!(price <= static_cast<double>(available))) return Status{errors::kNotEnoughMoney};
  const int64_t cost = std::llround(price);
  if (cost > available) return Status{errors::kNotEnoughMoney};
  r->moneyUnits = available - cost;
  r->paidUnits[kind] = cost;
  r->*slot = part;
  if constexpr (std::is_same_v<Part, BatteryPart>) r->energy = part.capacity;
  return s;
}

Status World::purchaseEngine(RobotId robot, const EnginePart& part) {
  return purchase(robot, part, &Robot::engine);
}
Status World::purchaseSensor(RobotId robot, const SensorPart& part) {
  return purchase(robot, part, &Robot::sensor);
}
Status World::purchaseBattery(RobotId robot, const BatteryPart& part) {
  return purchase(robot, part, &Robot::battery);
}
Status World::purchaseTurret(RobotId robot, const TurretPart& part) {
  return purchase(robot, part, &Robot::turret);
}
Status World::purchaseWeapon(RobotId robot, const WeaponPart& part) {
  return purchase(robot, part, &Robot::weapon);
}
Status World::purchaseSolarPanel(RobotId robot, const SolarPanelPart& part) {
  return purchase(robot, part, &Robot::solarPanel);
}

// --- Entering ------------------------------------------------------------------

bool World::spotIsFree(Vec2 p) const {
  const double reach = 2.0 * rules::kRobotRadius;
  bool free = true;
  robotGrid_.forEachInBox({p.x - reach, p.y - reach}, {p.x + reach, p.y + reach},
                          [&](int32_t, Vec2 other) {
                            if (lengthSquared(other - p) < reach * reach) free = false;
                          });
  return free;
}

Status World::enterSimulation(RobotId robot) {
  Status s;
  Robot* r = robotFor(robot, s.error);
  if (!r) return s;
  if (r->phase != RobotPhase::Building) return Status{errors::kAlreadyEntered};
  if (r->slot != 0) {
    const SpawnSpot spot = slotSpawns_.spotOf(r->slot);
    joinSimulation(*r, spot.position, spot.heading);
    return s;
  }
  const double radius = rules::kRobotRadius;
  const double x1 = std::max(radius, config_.fieldWidth - radius);
  const double y1 = std::max(radius, config_.fieldHeight - radius);
  Vec2 spot;
  for (int attempt = 0; attempt < kEntryAttempts; ++attempt) {
    spot.x = random_.uniform(std::min(radius, x1), x1);
    spot.y = random_.uniform(std::min(radius, y1), y1);
    // A crowded field takes the last spot tried; the robots are pushed apart.
    if (spotIsFree(spot)) break;
  }
  const double heading = random_.uniform(0.0, kTwoPi);
  joinSimulation(*r, spot, heading);
  return s;
}

void World::joinSimulation(Robot& robot, Vec2 position, double heading) {
  robot.phase = RobotPhase::InSimulation;
  robot.entered = true;
  robot.position = position;
  robot.heading = normalizeAngle(heading);
  robot.speed = 0.0;
  robot.turretDirection = robot.heading;
  robot.sensorDirection = robot.heading;
  if (!robot.wantedHeading) robot.wantedHeading = robot.heading;
  if (!robot.wantedTurret) robot.wantedTurret = robot.heading;
  if (!robot.wantedSensor) robot.wantedSensor = robot.heading;
  robot.health = rules::kStartHealth;
  robot.energy = robot.batteryCapacity();
  robot.weaponCharge = 0.0;
  robot.enterTick = tick_;
  robotGrid_.insert(robot.handle, position, robot.id);
  ++robotsInSimulation_;
  ++robotsEntered_;
  if (robot.slot != 0) entryChanceOver(robot.slot);
  if (!matchStarted_) {
    matchStarted_ = true;
    matchStartTick_ = tick_;
    addEvent(WorldEvent{WorldEventKind::MatchStarted, time(), 0, 0, 0, {}, {}});
  }
  addEvent(WorldEvent{WorldEventKind::RobotEntered, time(), robot.id, 0, 0, position, {}});
}

bool World::placeRobot(RobotId id, Vec2 position, double heading) {
  Robot* found = robotById(id);
  if (!found) return false;
  Robot& robot = *found;
  if (robot.phase == RobotPhase::Destroyed) return false;
  position.x = std::clamp(position.x, 0.0, config_.fieldWidth);
  position.y = std::clamp(position.y, 0.0, config_.fieldHeight);
  if (robot.phase == RobotPhase::Building) {
    joinSimulation(robot, position, heading);
    return true;
  }
  robot.position = position;
  robot.heading = normalizeAngle(heading);
  robotGrid_.insert(robot.handle, position, robot.id);
  return true;
}

// --- State getters and setters ---------------------------------------------------

template <typename T>
Result<T> World::readField(RobotId robot, T Robot::*field) {
  Result<T> out;
  if (Robot* r = robotFor(robot, out.error)) out.value = r->*field;
  return out;
}

Result<double> World::getHealth(RobotId robot) {
  return readField(robot, &Robot::health);
}

Result<Vec2> World::getPosition(RobotId robot) {
  return readField(robot, &Robot::position);
}

Result<double> World::getOrientation(RobotId robot) {
  return readField(robot, &Robot::heading);
}

Result<double> World::getSensor(RobotId robot) {
  return readField(robot, &Robot::sensorDirection);
}

Result<double> World::getTurret(RobotId robot) {
  return readField(robot, &Robot::turretDirection);
}

Result<double> World::getEnergy(RobotId robot) {
  return readField(robot, &Robot::energy);
}

Result<double> World::getWeaponCharge(RobotId robot) {
  return readField(robot, &Robot::weaponCharge);
}

Status World::setThrottle(RobotId robot, double percent) {
  Status s;
  Robot* r = robotFor(robot, s.error);
  // A NaN cannot be clamped into meaning; it leaves the throttle as it was.
  if (r && !std::isnan(percent)) r->throttle = std::clamp(percent, -100.0, 100.0);
  return s;
}

Status World::setWanted(RobotId robot, double value, std::optional<double> Robot::*slot) {
  Status s;
  Robot* r = robotFor(robot, s.error);
  if (r && std::isfinite(value)) r->*slot = normalizeAngle(value);
  return s;
}

Status World::setOrientation(RobotId robot, double heading) {
  return setWanted(robot, heading, &Robot::wantedHeading);
}
Status World::setSensor(RobotId robot, double direction) {
  return setWanted(robot, direction, &Robot::wantedSensor);
}
Status World::setTurret(RobotId robot, double direction) {
  return setWanted(robot, direction, &Robot::wantedTurret);
}

Result<int32_t> World::getKills(RobotId robot) {
  Result<int32_t> out;
  if (Robot* r = robotFor(robot, out.error, true)) out.value = r->kills;
  return out;
}

Result<KillerInfo> World::getKiller(RobotId robot) {
  Result<KillerInfo> out;
  if (Robot* r = robotFor(robot, out.error, true)) out.value = r->killer;
  return out;
}

// --- Sensing ---------------------------------------------------------------------

namespace {

struct Cone {
  Cone(Vec2 apex, double range, double direction, double halfAngle)
      : apex(apex),
        range(range),
        direction(direction),
        halfAngle(halfAngle),
        axis(unitVector(direction)),
        cosHalf(std::cos(halfAngle)) {}

  bool contains(Vec2 p) const {
    const Vec2 d = p - apex;
    const double distance2 = lengthSquared(d);
    if (distance2 > range * range) return false;
    if (halfAngle >= kPi || distance2 == 0.0) return true;
    // The cosine of the angle off the axis decides clear cases cheaply; near
    // the cone's edge the angle itself decides, so the boundary is exact.
    const double cosine = dot(d, axis) / std::sqrt(distance2);
    if (cosine > cosHalf + 1e-9) return true;
    if (cosine < cosHalf - 1e-9) return false;
    return std::fabs(signedAngle(std::atan2(d.y, d.x) - direction)) <= halfAngle;
  }

  // Bounding box of the sector: the apex, both edge ends and every axis
  // extreme that lies inside the arc.
  void bounds(Vec2& low, Vec2& high) const {
    if (halfAngle >= kPi) {
      low = {apex.x - range, apex.y - range};
      high = {apex.x + range, apex.y + range};
      return;
    }
    low = high = apex;
    auto include = [&](Vec2 unit) {
      const Vec2 p = apex + unit * range;
      low = {std::min(low.x, p.x), std::min(low.y, p.y)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    };
    // The edges are the axis turned by ± the half angle.
    const double sinHalf = std::sin(halfAngle);
    include({axis.x * cosHalf - axis.y * sinHalf, axis.y * cosHalf + axis.x * sinHalf});
    include({axis.x * cosHalf + axis.y * sinHalf, axis.y * cosHalf - axis.x * sinHalf});
    const Vec2 extremes[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int k = 0; k < 4; ++k) {
      if (std::fabs(signedAngle(k * (kPi / 2.0) - direction)) <= halfAngle) include(extremes[k]);
    }
  }

  Vec2 apex;
  double range;
  double direction;
  double halfAngle;
  Vec2 axis;
  double cosHalf;
};

Cone coneOf(const Robot& r) {
  return Cone{r.position, r.sensor->range, r.sensorDirection, r.sensor->fieldOfView / 2.0};
}

}  // namespace

Result<std::vector<RobotSighting>> World::getSensedRobots(RobotId robot) {
  Result<std::vector<RobotSighting>> out;
  Robot* r = robotFor(robot, out.error);
  if (!r || r->phase != RobotPhase::InSimulation || !r->sensor) return out;
  const Cone cone = coneOf(*r);
  Vec2 low, high;
  cone.bounds(low, high);
  std::vector<int32_t>& found = foundSlots_;
  found.clear();
  const int32_t self = r->handle;
  robotGrid_.forEachInBox(low, high, [&](int32_t handle, Vec2 position) {
    if (handle != self && cone.contains(position)) {
      // The record is read once the query is done; fetching it now overlaps
      // the memory waits of all the robots found.
      const int32_t index = indexOfHandle(handle);
      __builtin_prefetch(&robots_[index]);
      __builtin_prefetch(&robots_[index].owner);
      found.push_back(index);
    }
  });
  // Indices follow id order.
  std::sort(found.begin(), found.end());
  out.value.reserve(found.size());
  for (int32_t index : found) {
    const Robot& o = robots_[index];
    out.value.push_back({o.id, o.position.x, o.position.y, o.heading, o.name, o.owner});
  }
  return out;
}

Result<std::vector<MunitionSighting>> World::getSensedMunitions(RobotId robot) {
  Result<std::vector<MunitionSighting>> out;
  Robot* r = robotFor(robot, out.error);
  if (!r || r->phase != RobotPhase::InSimulation || !r->sensor) return out;
  const Cone cone = coneOf(*r);
  Vec2 low, high;
  cone.bounds(low, high);
  std::vector<int32_t>& found = foundSlots_;
  found.clear();
  munitionGrid_.forEachInBox(low, high, [&](int32_t slot, Vec2 position) {
    if (cone.contains(position)) found.push_back(slot);
  });
  // Slots follow id order: munitions are appended as fired and compacted in order.
  std::sort(found.begin(), found.end());
  out.value.reserve(found.size());
  for (int32_t slot : found) {
    const Munition& m = munitions_[slot];
    out.value.push_back({m.id, m.position.x, m.position.y});
  }
  return out;
}

// --- Firing ----------------------------------------------------------------------

Result<MunitionId> World::fireWeapon(RobotId robot) {
  Result<MunitionId> out;
  Robot* r = robotFor(robot, out.error);
  if (!r || r->phase != RobotPhase::InSimulation || !r->weapon || r->weaponCharge < 1.0) {
    return out;
  }
  // Ids stay unique for the run: at the end of the range the weapon stays silent.
  if (nextMunitionId_ == std::numeric_limits<MunitionId>::max()) return out;
  Munition m;
  m.id = nextMunitionId_++;
  m.shooter = r->id;
  m.direction = unitVector(r->turretDirection);
  m.position = r->position + m.direction * rules::kRobotRadius;
  m.speed = r->weapon->munitionSpeed;
  m.rangeLeft = r->weapon->range;
  m.damage = r->weapon->damage;
  r->weaponCharge = 0.0;
  munitions_.push_back(m);
  munitionGrid_.insert(static_cast<int32_t>(munitions_.size() - 1), m.position);
  out.value = m.id;
  return out;
}

// --- Graphics --------------------------------------------------------------------

bool World::drawShape(GraphicsLinkId link, const Shape& shape) {
  auto it = boards_.find(link);
  return it != boards_.end() && it->second.put(shape);
}

bool World::removeShape(GraphicsLinkId link, ShapeId id) {
  auto it = boards_.find(link);
  return it != boards_.end() && it->second.remove(id);
}

// --- Destruction and the match ---------------------------------------------------

void World::leaveWithoutDestruction(Robot& robot) {
  if (robot.phase == RobotPhase::InSimulation) {
    robotGrid_.remove(robot.handle);
    --robotsInSimulation_;
  }
  robot.phase = RobotPhase::Destroyed;
  robot.speed = 0.0;
  robot.endTick = tick_;
}

void World::destroyRobot(Robot& robot, const KillerInfo& killer, const char* cause) {
  const bool wasOnField = robot.phase == RobotPhase::InSimulation;
  robot.phase = RobotPhase::Destroyed;
  robot.killer = killer;
  robot.speed = 0.0;
  robot.endTick = tick_;
  if (wasOnField) {
    robotGrid_.remove(robot.handle);
    --robotsInSimulation_;
  }
  addEvent(WorldEvent{WorldEventKind::RobotDestroyed, time(), robot.id, killer.id, 0,
                      robot.position, cause});
  if (wasOnField) checkMatchEnd();
}

void World::checkMatchEnd() {
  if (!matchStarted_ || matchOver_) return;
  const bool lastOneStanding =
      robotsEntered_ >= 2 && robotsInSimulation_ <= 1 && awaitedSlots_.empty();
  const double elapsed = static_cast<double>(tick_ - matchStartTick_) / config_.tickRate;
  const bool outOfTime = config_.timeLimit > 0.0 && elapsed >= config_.timeLimit - 1e-9;
  if (!lastOneStanding && !outOfTime) return;
  matchOver_ = true;
  matchEndTick_ = tick_;
  finalStandings_ = rankStandings(robots_, tick_, config_.tickRate);
  addEvent(WorldEvent{WorldEventKind::MatchEnded,
                      time(),
                      0,
                      0,
                      0,
                      {},
                      lastOneStanding ? "last robot standing" : "time limit"});
}

void World::interruptMatch() {
  if (matchOver_) return;
  matchOver_ = true;
  matchInterrupted_ = true;
  matchEndTick_ = tick_;
  finalStandings_ = rankStandings(robots_, tick_, config_.tickRate);
  addEvent(WorldEvent{WorldEventKind::MatchEnded, time(), 0, 0, 0, {}, "interrupted"});
}

MatchClock World::matchClock() const {
  MatchClock clock;
  clock.started = matchStarted_;
  clock.over = matchOver_;
  clock.interrupted = matchInterrupted_;
  clock.timeLimit = config_.timeLimit;
  if (matchStarted_) {
    const int64_t last = matchOver_ ? matchEndTick_ : tick_;
    clock.elapsed = static_cast<double>(last - matchStartTick_) / config_.tickRate;
  }
  return clock;
}

std::vector<Standing> World::standings() const {
  return matchOver_ ? finalStandings_ : rankStandings(robots_, tick_, config_.tickRate);
}

void World::addEvent(WorldEvent event) {
  if (events_.size() < kMaxPendingEvents) events_.push_back(std::move(event));
}

std::vector<WorldEvent> World::takeEvents() {
  std::vector<WorldEvent> out;
  out.swap(events_);
  return out;
}

void World::takeEvents(std::vector<WorldEvent>& into) {
  into.clear();
  // With nothing to give, the caller keeps its buffer.
  if (!events_.empty()) into.swap(events_);
}
