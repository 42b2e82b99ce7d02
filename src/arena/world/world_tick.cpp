// One tick of the simulation: energy, motion and aiming of every robot, the
// walls and pushing robots apart, then munition flight and hits.
#include <algorithm>
#include <cmath>
#include <limits>

#include "arena/world/world.h"

namespace {

constexpr double kFullCharge = 1.0 - 1e-9;  // absorbs rounding of the per-tick steps

}  // namespace

void World::tick() {
  ++tick_;
  const double dt = tickSeconds();
  for (Robot& robot : robots_) {
    if (robot.phase == RobotPhase::InSimulation) stepRobot(robot, dt);
  }
  separateRobots();
  stepMunitions(dt);
  for (Robot& robot : robots_) {
    if (robot.tauntTicksLeft > 0 && --robot.tauntTicksLeft == 0) robot.taunt.clear();
  }
  checkMatchEnd();
}

void World::stepRobot(Robot& r, double dt) {
  // Energy for this tick: what is stored plus what the panel delivers. The
  // sensor draws first and works even when nothing is left; the engine gives
  // thrust only when it gets all it needs; the weapon charges in proportion
  // to the energy it gets.
  double budget = r.energy + (r.solarPanel ? r.solarPanel->power * dt : 0.0);
  if (r.sensor) budget -= std::min(budget, r.sensor->range * rules::kSensorDrain * dt);

  double wantedSpeed = 0.0;
  if (r.engine) {
    const double need =
        std::fabs(r.throttle) / 100.0 * r.engine->topSpeed * rules::kEngineDrain * dt;
    if (need <= budget) {
      budget -= need;
      wantedSpeed = r.throttle / 100.0 * r.engine->topSpeed;
    }
    // Speed changes by at most the top speed per second, so a stop from full
    // speed takes one second too: that is the coast when thrust is lost.
    r.speed = approach(r.speed, wantedSpeed, r.engine->topSpeed * dt);
    r.heading = turnToward(r.heading, r.wantedHeading.value_or(r.heading), r.engine->turnRate * dt);
  } else {
    r.speed = 0.0;
  }

  if (r.weapon && r.weaponCharge < 1.0) {
    const double step = dt / r.weapon->chargeTime;
    const double need = r.weapon->damage * rules::kWeaponDrain * step;
    double fraction = 1.0;
    if (need > 0.0) {
      const double got = std::min(need, budget);
      budget -= got;
      fraction = got / need;
    }
    r.weaponCharge += step * fraction;
    if (r.weaponCharge >= kFullCharge) r.weaponCharge = 1.0;
  }
  r.energy = std::min(budget, r.batteryCapacity());

  if (!r.turret) {
    r.turretDirection = r.heading;  // fixed, pointing straight ahead
  } else {
    const double wanted = r.wantedTurret.value_or(r.turretDirection);
    const double step = r.turret->turnRate * dt;
    if (r.turret->arc >= kTwoPi) {
      r.turretDirection = turnToward(r.turretDirection, wanted, step);
    } else {
      // Work in offsets from the heading, where the arc is an interval: the
      // turret never swings through the part of the circle it cannot reach.
      const double half = r.turret->arc / 2.0;
      const double current = std::clamp(signedAngle(r.turretDirection - r.heading), -half, half);
      const double target = std::clamp(signedAngle(wanted - r.heading), -half, half);
      r.turretDirection = normalizeAngle(r.heading + approach(current, target, step));
    }
  }

  if (r.sensor) {
    r.sensorDirection = turnToward(r.sensorDirection, r.wantedSensor.value_or(r.sensorDirection),
                                   r.sensor->turnRate * dt);
  }

  r.position = r.position + unitVector(r.heading) * (r.speed * dt);
}

void World::separateRobots() {
  const double radius = rules::kRobotRadius;
  const double contact = 2.0 * radius;
  updateRobotGrid();
  // One pass per tick: each overlapping pair moves apart by half the overlap
  // each; a pile that one pass leaves overlapping settles over the next ticks.
  // Candidates are screened on their grid positions, from before this pass's
  // pushes (a push moves a robot by at most a radius; the screen allows one
  // on each side), before their records are read.
  const double screen = contact + 2.0 * radius;
  for (Robot& a : robots_) {
    if (a.phase != RobotPhase::InSimulation) continue;
    const int32_t self = indexOf(a);
    const Vec2 p = a.position;
    robotGrid_.forEachInBox(
        {p.x - contact, p.y - contact}, {p.x + contact, p.y + contact},
        [&](int32_t handle, Vec2 seen) {
          // Each pair once, from its robot of the lower id.
          const int32_t index = indexOfHandle(handle);
          if (index <= self || lengthSquared(seen - p) >= screen * screen) return;
          Robot& b = robots_[index];
          const Vec2 d = b.position - a.position;
          const double distance2 = lengthSquared(d);
          if (distance2 >= contact * contact) return;
          const double distance = std::sqrt(distance2);
          const Vec2 normal = distance > 0.0 ? d * (1.0 / distance) : Vec2{1.0, 0.0};
          const Vec2 push = normal * ((contact - distance) / 2.0);
          a.position = a.position - push;
          b.position = b.position + push;
        });
  }
  // Walls stop a robot: it is held inside and loses the speed that drove it out.
  const double x0 = std::min(radius, config_.fieldWidth / 2.0);
  const double x1 = std::max(config_.fieldWidth - radius, x0);
  const double y0 = std::min(radius, config_.fieldHeight / 2.0);
  const double y1 = std::max(config_.fieldHeight - radius, y0);
  for (Robot& r : robots_) {
    if (r.phase != RobotPhase::InSimulation) continue;
    bool stopped = false;
    const auto motion = [&r] { return unitVector(r.heading) * r.speed; };
    if (r.position.x < x0) {
      r.position.x = x0;
      stopped |= motion().x < 0.0;
    } else if (r.position.x > x1) {
      r.position.x = x1;
      stopped |= motion().x > 0.0;
    }
    if (r.position.y < y0) {
      r.position.y = y0;
      stopped |= motion().y < 0.0;
    } else if (r.position.y > y1) {
      r.position.y = y1;
      stopped |= motion().y > 0.0;
    }
    if (stopped) r.speed = 0.0;
  }
  updateRobotGrid();
}

void World::updateRobotGrid() {
  // Most robots stay in their cell from one tick to the next: a move is then
  // only the new position.
  for (const Robot& r : robots_) {
    if (r.phase == RobotPhase::InSimulation) robotGrid_.move(r.handle, r.position);
  }
}

bool World::inField(Vec2 p) const {
  return p.x >= 0.0 && p.x <= config_.fieldWidth && p.y >= 0.0 && p.y <= config_.fieldHeight;
}

Robot* World::firstRobotHit(const Munition& m, Vec2 start, Vec2 delta) {
  const double radius = rules::kRobotRadius;
  const double length = std::sqrt(lengthSquared(delta));
  // Walk the path in pieces no longer than a grid cell, so each piece looks
  // at a few cells only; stop once the best hit lies within the pieces seen.
  const int pieces = std::max(1, static_cast<int>(std::ceil(length / robotGrid_.cellSize())));
  Robot* best = nullptr;
  double bestT = std::numeric_limits<double>::infinity();
  for (int k = 0; k < pieces; ++k) {
    const double t0 = static_cast<double>(k) / pieces;
    const double t1 = static_cast<double>(k + 1) / pieces;
    const Vec2 a = start + delta * t0;
    const Vec2 b = start + delta * t1;
    robotGrid_.forEachInBox({std::min(a.x, b.x) - radius, std::min(a.y, b.y) - radius},
                            {std::max(a.x, b.x) + radius, std::max(a.y, b.y) + radius},
                            [&](int32_t handle, Vec2 centre) {
                              Robot& robot = robots_[indexOfHandle(handle)];
                              if (robot.id == m.shooter) return;
                              const double t = segmentDiscHit(start, delta, centre, radius);
                              if (t < 0.0) return;
                              // A tie goes to the lower id.
                              if (t < bestT || (t == bestT && best && robot.id < best->id)) {
                                best = &robot;
                                bestT = t;
                              }
                            });
    if (best && bestT <= t1) break;
  }
  return best;
}

void World::stepMunitions(double dt) {
  size_t kept = 0;
  for (size_t i = 0; i < munitions_.size(); ++i) {
    Munition& m = munitions_[i];
    const double travel = std::min(m.speed * dt, m.rangeLeft);
    Vec2 delta = m.direction * travel;
    bool spent = !(travel > 0.0) || travel >= m.rangeLeft;
    // Cut the path where it leaves the field.
    const Vec2 end = m.position + delta;
    if (!inField(end)) {
      double t = 1.0;
      if (delta.x > 0.0) t = std::min(t, (config_.fieldWidth - m.position.x) / delta.x);
      if (delta.x < 0.0) t = std::min(t, -m.position.x / delta.x);
      if (delta.y > 0.0) t = std::min(t, (config_.fieldHeight - m.position.y) / delta.y);
      if (delta.y < 0.0) t = std::min(t, -m.position.y / delta.y);
      delta = delta * std::max(t, 0.0);
      spent = true;
    }
    if (Robot* target = firstRobotHit(m, m.position, delta)) {
      target->health -= m.damage;
      addEvent(WorldEvent{
          WorldEventKind::RobotHit, time(), target->id, m.shooter, m.id, target->position, {}});
      if (target->health <= 0.0) {
        target->health = 0.0;
        // The shooter's record stays while it can still earn a kill: it
        // entered the match. Only one that came after the end can be gone.
        KillerInfo killer{m.shooter, {}, {}};
        if (Robot* shooter = robotById(m.shooter)) {
          ++shooter->kills;
          shooter->moneyUnits += static_cast<int64_t>(rules::kBounty) * rules::kMoneyUnit;
          killer = KillerInfo{shooter->id, shooter->name, shooter->owner};
        }
        destroyRobot(*target, killer, "destroyed");
      }
      continue;  // spent on the hit
    }
    if (spent) continue;
    m.position = end;
    m.rangeLeft -= travel;
    if (kept != i) munitions_[kept] = m;
    ++kept;
  }
  munitions_.resize(kept);
  gridItems_.clear();
  for (size_t i = 0; i < munitions_.size(); ++i) {
    gridItems_.emplace_back(static_cast<int32_t>(i), munitions_[i].position);
  }
  munitionGrid_.rebuild(gridItems_);
}
