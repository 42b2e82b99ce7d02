// The arena's simulation: robots, munitions, graphics shapes and the match,
// advanced in fixed ticks and driven by typed commands on robots (by id) and
// graphics boards. No sockets, no wire payloads and no link registry here:
// the server knows which link is which robot (server/robot_links.h) and
// decodes a connection's requests (server/command_dispatch.h) into the same
// typed commands that tests call, so both see the same rules. A given seed and
// command sequence always give the same match.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "arena/world/command_result.h"
#include "arena/world/munition.h"
#include "arena/world/parts.h"
#include "arena/world/random.h"
#include "arena/world/robot_state.h"
#include "arena/world/shapes.h"
#include "arena/world/slot_spawns.h"
#include "arena/world/spatial_grid.h"
#include "arena/world/standings.h"
#include "arena/world/world_config.h"
#include "arena/world/world_events.h"

struct FieldSize {
  double width = 0.0;
  double height = 0.0;
};

// What a robot's sensor reports of another robot, and of a munition: the
// arena's side of the sensed-list replies (the client reads them into
// SensedRobot_t and SensedMunition_t).
struct RobotSighting {
  RobotId id = 0;
  double x = 0.0;
  double y = 0.0;
  double orientation = 0.0;
  std::string name;
  std::string owner;
};

struct MunitionSighting {
  MunitionId id = 0;
  double x = 0.0;
  double y = 0.0;
};

struct MatchClock {
  bool started = false;
  bool over = false;
  double elapsed = 0.0;    // match seconds, frozen when over
  double timeLimit = 0.0;  // 0: none
  // Ended by interruptMatch, not by the rules.
  bool interrupted = false;
};

class World {
 public:
  explicit World(const WorldConfig& config = {});

  const WorldConfig& config() const { return config_; }
  double tickSeconds() const { return 1.0 / config_.tickRate; }

  // --- Robots' arrival and departure. The server's link registry
  // (server/robot_links.h) says which link is which robot; the world knows
  // robots only by their ids. --------------------------------------------------
  // The robot's link has closed: a robot on the field of a match still going
  // is destroyed at once, with no killer. Its record is freed unless the
  // standings need it (it entered the match), so links that come and go
  // leave nothing behind.
  void disconnectRobot(RobotId robot);
  // The slot may still enter its robot: until its chance is over (or its
  // robot enters), a match with one robot left on the field is not over, so
  // no robot wins before the others could come in.
  void awaitEntry(int32_t slot) { awaitedSlots_.insert(slot); }
  void entryChanceOver(int32_t slot) { awaitedSlots_.erase(slot); }

  // --- Graphics links: each its board of shapes. -----------------------------
  GraphicsLinkId openGraphicsLink();
  // Drops every shape of the link.
  void closeGraphicsLink(GraphicsLinkId link);
  // The graphics link belongs to the match runner's client of slot `slot`,
  // so a viewer can tell whose robot its shapes are about (ShapeBoard::slot).
  void assignGraphicsSlot(GraphicsLinkId link, int32_t slot) {
    if (auto board = boards_.find(link); board != boards_.end()) board->second.slot = slot;
  }

  // --- Typed robot commands, one per command code, on the robot of that id
  // (0, or an id the world no longer keeps: "no robot"). ----------------------
  FieldSize getFieldSize() const;
  // A new robot, for the runner's slot of its link (0: none); the registry
  // decides whether the link may have one. The slot is wrapped so that a
  // robot id cannot pass for it.
  struct ForSlot {
    int32_t slot = 0;
  };
  Result<RobotId> createRobot(ForSlot forSlot);
  Result<RobotId> createRobot() { return createRobot(ForSlot{0}); }
  Status removeRobot(RobotId robot);
  Status taunt(RobotId robot, std::string_view text);
  Status setName(RobotId robot, std::string_view name);
  Status setOwner(RobotId robot, std::string_view owner);
  Result<int32_t> getMoney(RobotId robot);
  Status purchaseEngine(RobotId robot, const EnginePart& part);
  Status purchaseSensor(RobotId robot, const SensorPart& part);
  Status purchaseBattery(RobotId robot, const BatteryPart& part);
  Status purchaseTurret(RobotId robot, const TurretPart& part);
  Status purchaseWeapon(RobotId robot, const WeaponPart& part);
  Status purchaseSolarPanel(RobotId robot, const SolarPanelPart& part);
  Status enterSimulation(RobotId robot);
  Result<double> getHealth(RobotId robot);
  Result<Vec2> getPosition(RobotId robot);
  Result<double> getOrientation(RobotId robot);
  Status setThrottle(RobotId robot, double percent);
  Status setOrientation(RobotId robot, double heading);
  Result<double> getSensor(RobotId robot);
  Status setSensor(RobotId robot, double direction);
  Result<std::vector<RobotSighting>> getSensedRobots(RobotId robot);
  Result<std::vector<MunitionSighting>> getSensedMunitions(RobotId robot);
  Result<double> getEnergy(RobotId robot);
  Result<double> getTurret(RobotId robot);
  Status setTurret(RobotId robot, double direction);
  Result<double> getWeaponCharge(RobotId robot);
  Result<MunitionId> fireWeapon(RobotId robot);
  Status setRobotParameters(RobotId robot, int32_t red, int32_t green, int32_t blue);
  Result<int32_t> getKills(RobotId robot);
  Result<KillerInfo> getKiller(RobotId robot);

  // --- Typed graphics commands; false when refused (unknown link, a value
  // that is not finite, a full board, an unknown id to remove). -------------
  bool drawShape(GraphicsLinkId link, const Shape& shape);
  bool removeShape(GraphicsLinkId link, ShapeId id);

  // --- Time. ----------------------------------------------------------------
  void tick();
  int64_t tickCount() const { return tick_; }
  double time() const { return static_cast<double>(tick_) / config_.tickRate; }

  // --- Read access for viewers, logs and tests. ----------------------------
  // The robot records kept, in id order: every robot still connected, and
  // the disconnected ones that the match's standings name.
  const std::vector<Robot>& robots() const { return robots_; }
  const Robot* findRobot(RobotId id) const;
  // Seconds the robot's taunt stays shown; 0 when it shows none.
  double tauntSecondsLeft(const Robot& robot) const {
    return static_cast<double>(robot.tauntTicksLeft) / config_.tickRate;
  }
  // Munitions in flight, in id order.
  const std::vector<Munition>& munitions() const { return munitions_; }
  // Shapes of every open graphics link.
  const std::map<GraphicsLinkId, ShapeBoard>& shapeBoards() const { return boards_; }
  MatchClock matchClock() const;
  // The current table while the match runs; the final one once it is over.
  std::vector<Standing> standings() const;
  // Ends the match now, from outside the rules (the arena is interrupted):
  // the final standings are the current ones, every robot on the field
  // alive with its health, and links that close afterwards take no robot
  // down. Nothing happens when the match is already over.
  void interruptMatch();
  // Events since the last call, oldest first. Events beyond kMaxPendingEvents
  // that nobody collects are dropped.
  static constexpr size_t kMaxPendingEvents = 100000;
  std::vector<WorldEvent> takeEvents();
  // The same into `into`, replacing what it held; the world keeps the
  // buffer `into` had, so taking events every tick allocates nothing once
  // both buffers have grown. With no events, `into` is only emptied.
  void takeEvents(std::vector<WorldEvent>& into);

  // Scenario set-up for tests and tools (no wire command reaches it): puts a
  // robot in the simulation at an exact spot and heading.
  bool placeRobot(RobotId id, Vec2 position, double heading);

 private:
  Robot* robotFor(RobotId robot, ErrorText& error, bool answersWhenDestroyed = false);
  // One field of the robot, or the error that refuses the read.
  template <typename T>
  Result<T> readField(RobotId robot, T Robot::*field);
  template <typename Part>
  Status purchase(RobotId robot, const Part& part, std::optional<Part> Robot::*slot);
  Status setWanted(RobotId robot, double value, std::optional<double> Robot::*slot);
  void joinSimulation(Robot& robot, Vec2 position, double heading);
  void destroyRobot(Robot& robot, const KillerInfo& killer, const char* cause);
  // Takes a robot off the field, or out of the build phase, without counting
  // it as destroyed: no event, no death.
  void leaveWithoutDestruction(Robot& robot);
  void checkMatchEnd();
  void addEvent(WorldEvent event);
  bool spotIsFree(Vec2 position) const;
  // A robot's index in robots_ (its place in id order).
  int32_t indexOf(const Robot& robot) const {
    return static_cast<int32_t>(&robot - robots_.data());
  }
  // The index of the robot whose handle (its item in the robot grid) it is.
  int32_t indexOfHandle(int32_t handle) const { return handleIndex_[handle]; }
  Robot* robotById(RobotId id);
  // Drops the record of a disconnected robot, when no standings
  // need it.
  void releaseRobot(RobotId id);

  // Simulation steps, world_tick.cpp.
  void stepRobot(Robot& robot, double dt);
  void separateRobots();
  // Moves each robot on the field to its current position in the grid.
  void updateRobotGrid();
  void stepMunitions(double dt);
  bool inField(Vec2 p) const;
  Robot* firstRobotHit(const Munition& munition, Vec2 start, Vec2 delta);

  WorldConfig config_;
  Random random_;
  int64_t tick_ = 0;

  std::vector<Robot> robots_;  // ascending ids
  // Per robot handle, the index of its record in robots_; -1 for a free
  // handle. A released record frees its handle for the next robot, and only
  // the indices after it shift: the grid, keyed by handle, stays as it is.
  std::vector<int32_t> handleIndex_;
  std::vector<int32_t> freeHandles_;
  RobotId nextRobotId_ = 1;
  int32_t robotsInSimulation_ = 0;
  std::vector<Munition> munitions_;
  MunitionId nextMunitionId_ = 1;
  SpatialGrid robotGrid_;
  SpatialGrid munitionGrid_;
  std::vector<std::pair<int32_t, Vec2>> gridItems_;  // reused by the munition rebuilds
  std::vector<int32_t> foundSlots_;                  // reused by the sensing queries

  std::set<int32_t> awaitedSlots_;  // slots whose chance to enter is still to come
  SlotSpawns slotSpawns_;
  std::map<GraphicsLinkId, ShapeBoard> boards_;
  GraphicsLinkId nextGraphicsLink_ = 1;

  bool matchStarted_ = false;
  bool matchOver_ = false;
  bool matchInterrupted_ = false;
  int64_t matchStartTick_ = 0;
  int64_t matchEndTick_ = 0;
  int32_t robotsEntered_ = 0;
  std::vector<Standing> finalStandings_;

  std::vector<WorldEvent> events_;
};
