// Firing, munition flight, hits, destruction, kills and the bounty, and what
// a destroyed robot's link can still ask.
#include <functional>

#include "world_fixture.h"

namespace {

// Adds an armed, fully charged shooter and a firing loop to the world fixture. Both helpers tick
// the shared world, so robots placed earlier and munitions already in flight move on while they
// run.
class CombatTest : public WorldTest {
 protected:
  // A charged shooter at `at` aiming along `heading`.
  RobotId shooter(Vec2 at, double heading, WeaponPart weapon = {25, 500, 0.1, 400}) {
    const RobotId link = newRobot("shooter");
    expectOk(world.setOwner(link, "alice"));
    // The weapon draws its charge from this battery. A charge costs 0.5 energy per unit of damage,
    // so the default weapon takes 12.5 and 100 energy pays for eight shots.
    expectOk(world.purchaseBattery(link, {100}));
    expectOk(world.purchaseWeapon(link, weapon));
    place(link, at, heading);
    // At 50 ticks a second a charge time of 0.1 s takes 5 ticks. The cap of 100 ticks turns a
    // weapon that never charges into a failed check below instead of an endless loop.
    for (int i = 0; i < 100 && world.getWeaponCharge(link).value < 1.0; ++i) world.tick();
    EXPECT_EQ(world.getWeaponCharge(link).value, 1.0);
    return link;
  }

  // Fires whenever charged until `done` holds or `limit` ticks pass.
  void fireUntil(RobotId link, const std::function<bool()>& done, int limit = 1000) {
    // The condition is tested before each shot, so none is fired once it holds, though earlier
    // shots may still be flying. Reaching the limit is silent, so callers must check the outcome
    // themselves.
    for (int i = 0; i < limit && !done(); ++i) {
      // The result is ignored because a weapon that is still charging just answers 0 and the next
      // tick tries again.
      world.fireWeapon(link);
      world.tick();
    }
  }
};

TEST_F(CombatTest, FiringNeedsAFullChargeAndAWeapon) {
  const RobotId unarmed = newRobot();
  place(unarmed, {100, 100});
  // A munition id of 0 means that nothing was fired; real ids are above 0 and grow with each shot.
  EXPECT_EQ(world.fireWeapon(unarmed).value, 0);

  const RobotId armed = shooter({500, 500}, 0.0);
  const MunitionId first = world.fireWeapon(armed).value;
  EXPECT_GT(first, 0);
  EXPECT_EQ(world.getWeaponCharge(armed).value, 0.0);
  EXPECT_EQ(world.fireWeapon(armed).value, 0);  // not charged again yet
  // Five ticks of 0.02 s are exactly the weapon's charge time of 0.1 s.
  ticks(5);
  const MunitionId second = world.fireWeapon(armed).value;
  EXPECT_GT(second, first);
}

TEST_F(CombatTest, AMunitionLeavesTheEdgeAlongTheTurretAndTravelsStraight) {
  const RobotId link = shooter({500, 500}, kHalfPi, {25, 100, 0.1, 400});
  world.fireWeapon(link);
  ASSERT_EQ(world.munitions().size(), 1u);
  // This refers into the world's own list, so it is read before the world ticks again; after the
  // flight the munition is looked up afresh.
  const Munition& m = world.munitions()[0];
  EXPECT_NEAR(m.position.x, 500, 1e-9);
  EXPECT_NEAR(m.position.y, 500 + rules::kRobotRadius, 1e-9);
  EXPECT_EQ(m.shooter, link);
  ticks(50);  // 100 units/s for one second
  ASSERT_EQ(world.munitions().size(), 1u);
  EXPECT_NEAR(world.munitions()[0].position.x, 500, 1e-9);
  // The start at the robot's edge counts: 500 + 10 for the radius + 100 travelled gives 610.
  EXPECT_NEAR(world.munitions()[0].position.y, 610, 1e-9);
}

TEST_F(CombatTest, AMunitionEndsAtItsRangeOrTheFieldsEdge) {
  struct Case {
    const char* label;
    Vec2 at;
    double heading;
    WeaponPart weapon;
    int ticksAlive;  // munition still in flight after this many ticks, gone after one more
  };
  // Speed 100 is 2 units a tick. With range 100 the munition has gone 98 after 49 ticks and ends
  // on reaching 100. From x 891 it starts at 901, is at 999 after 49 ticks and outside at 1001
  // after 50. From 890 it stands on 1000 after 50 ticks and still counts as inside. So reaching
  // the range ends a flight, while reaching the edge does not.
  const Case cases[] = {
      {"range 100 at 100/s: one second", {500, 500}, 0.0, {1, 100, 0.1, 100}, 49},
      {"range 30 at 500/s: three ticks", {500, 500}, 0.0, {1, 500, 0.1, 30}, 2},
      {"leaves the field at the right", {891, 500}, 0.0, {1, 100, 0.1, 1000}, 49},
      {"leaves the field at the bottom", {500, 109}, 3 * kHalfPi, {1, 100, 0.1, 1000}, 49},
      {"ends exactly on the edge: still inside", {890, 500}, 0.0, {1, 100, 0.1, 1000}, 50},
  };
  for (const Case& c : cases) {
    const RobotId link = shooter(c.at, c.heading, c.weapon);
    ASSERT_GT(world.fireWeapon(link).value, 0) << c.label;
    ticks(c.ticksAlive);
    EXPECT_EQ(world.munitions().size(), 1u) << c.label;
    world.tick();
    EXPECT_TRUE(world.munitions().empty()) << c.label;
    // Several cases use the same spot, so the old shooter has to leave the field before the next
    // one is placed there.
    world.disconnectRobot(link);
  }
}

TEST_F(CombatTest, AHitTakesTheDamageAndSparesTheShooter) {
  const RobotId gun = shooter({300, 500}, 0.0);
  const RobotId target = newRobot("target");
  place(target, {400, 500});
  const RobotId behind = newRobot("behind");
  place(behind, {430, 500});
  world.fireWeapon(gun);
  // The shot starts at x 310 and moves 10 units a tick, so it meets the target's near side at 390
  // after 8 ticks. Twenty ticks would carry it to 510, past the robot behind as well, had the
  // target not stopped it.
  ticks(20);
  EXPECT_EQ(world.getHealth(target).value, 75.0);
  EXPECT_EQ(world.getHealth(behind).value, 100.0);  // the first robot on the path takes it
  EXPECT_EQ(world.getHealth(gun).value, 100.0);
  // Only 200 of the range of 400 could be used up by now, so an empty list means that the hit
  // consumed the munition.
  EXPECT_TRUE(world.munitions().empty());
}

TEST_F(CombatTest, AGrazingShotHitsAndANearMissDoesNot) {
  struct Case {
    double offset;  // target's distance from the line of fire
    bool hit;
  };
  // The robot's radius is 10 and touching counts: 10.0 hits and 10.01 misses. The negative offset
  // checks the other side of the line.
  const Case cases[] = {{0.0, true}, {9.99, true}, {10.0, true}, {10.01, false}, {-9.5, true}};
  for (const Case& c : cases) {
    const RobotId gun = shooter({300, 500}, 0.0);
    const RobotId target = newRobot();
    place(target, {420, 500 + c.offset});
    world.fireWeapon(gun);
    ticks(20);
    EXPECT_EQ(world.getHealth(target).value < 100.0, c.hit) << c.offset;
    world.disconnectRobot(gun);
    world.disconnectRobot(target);
    // A range of 400 at 10 units a tick lasts 40 ticks. These 20 complete the 20 above, so no
    // stray shot can reach the next case's target.
    ticks(20);  // let a miss fly off
  }
}

TEST_F(CombatTest, AFastMunitionCannotJumpOverARobot) {
  // 3500 units/s: 70 units a tick, three and a half times the robot's width.
  const RobotId gun = shooter({100, 500}, 0.0, {5, 3500, 0.2, 500});
  const RobotId target = newRobot();
  place(target, {455, 500});
  world.fireWeapon(gun);
  ticks(10);
  // One munition of damage 5 takes its damage once: 100 - 5 = 95.
  EXPECT_EQ(world.getHealth(target).value, 95.0);
}

TEST_F(CombatTest, DestructionCreditsTheKillAndTheBounty) {
  const RobotId gun = shooter({300, 500}, 0.0);
  const RobotId victim = newRobot("victim");
  place(victim, {400, 500});
  // Read after the shooter has paid for its parts, so the later difference of 250 is the bounty
  // alone.
  const int32_t moneyBefore = world.getMoney(gun).value;
  const RobotId victimId = victim;
  // Four hits of 25 bring the victim from 100 to 0. The gun recharges in 5 ticks while a shot
  // needs 8 to arrive, so another shot can be on its way when the victim falls.
  fireUntil(gun, [&] { return robot(victim).phase == RobotPhase::Destroyed; });
  ASSERT_EQ(robot(victim).phase, RobotPhase::Destroyed);
  EXPECT_EQ(robot(victim).health, 0.0);
  EXPECT_EQ(world.getKills(gun).value, 1);
  EXPECT_EQ(world.getMoney(gun).value, moneyBefore + 250);

  const Result<KillerInfo> killer = world.getKiller(victim);
  ASSERT_TRUE(killer.ok());
  EXPECT_EQ(killer.value.id, gun);
  EXPECT_EQ(killer.value.name, "shooter");
  EXPECT_EQ(killer.value.owner, "alice");

  const auto events = world.takeEvents();
  const auto death = std::find_if(events.begin(), events.end(), [](const WorldEvent& e) {
    return e.kind == WorldEventKind::RobotDestroyed;
  });
  // Must stop the test here, since the lines below read through the iterator, which points at no
  // event when none was found.
  ASSERT_NE(death, events.end());
  EXPECT_EQ(death->robot, victimId);
  EXPECT_EQ(death->other, gun);
  EXPECT_GT(death->time, 0.0);

  // It has left the field: no longer sensed, no longer hit.
  world.fireWeapon(gun);
  // Long enough for this shot and any left over to pass x 400, where the victim stood. A destroyed
  // robot that could still be hit might give a second kill.
  ticks(20);
  EXPECT_EQ(world.getKills(gun).value, 1);
}

TEST_F(CombatTest, ADestroyedRobotAnswersOnlyItsScoreAndTheField) {
  const RobotId gun = shooter({300, 500}, 0.0);
  const RobotId victim = newRobot("victim");
  place(victim, {400, 500});
  fireUntil(gun, [&] { return robot(victim).phase == RobotPhase::Destroyed; });
  ASSERT_EQ(robot(victim).phase, RobotPhase::Destroyed);

  // Each entry wraps one call and returns just its error text, so calls with different result
  // types fit one table. Nothing runs until the loop below, when the victim is already destroyed.
  const std::pair<const char*, std::function<std::string()>> refused[] = {
      {"removeRobot", [&] { return world.removeRobot(victim).error; }},
      {"taunt", [&] { return world.taunt(victim, "x").error; }},
      {"setName", [&] { return world.setName(victim, "x").error; }},
      {"setOwner", [&] { return world.setOwner(victim, "x").error; }},
      {"purchaseEngine",
       [&] {
         return world.purchaseEngine(victim, {1, 1}).error;
       }},
      {"purchaseSolarPanel", [&] { return world.purchaseSolarPanel(victim, {1}).error; }},
      {"enterSimulation", [&] { return world.enterSimulation(victim).error; }},
      {"getHealth", [&] { return world.getHealth(victim).error; }},
      {"getPosition", [&] { return world.getPosition(victim).error; }},
      {"getOrientation", [&] { return world.getOrientation(victim).error; }},
      {"setThrottle", [&] { return world.setThrottle(victim, 1).error; }},
      {"setOrientation", [&] { return world.setOrientation(victim, 1).error; }},
      {"getSensor", [&] { return world.getSensor(victim).error; }},
      {"setSensor", [&] { return world.setSensor(victim, 1).error; }},
      {"getSensedRobots", [&] { return world.getSensedRobots(victim).error; }},
      {"getSensedMunitions", [&] { return world.getSensedMunitions(victim).error; }},
      {"getEnergy", [&] { return world.getEnergy(victim).error; }},
      {"getTurret", [&] { return world.getTurret(victim).error; }},
      {"setTurret", [&] { return world.setTurret(victim, 1).error; }},
      {"getWeaponCharge", [&] { return world.getWeaponCharge(victim).error; }},
      {"fireWeapon", [&] { return world.fireWeapon(victim).error; }},
      {"setRobotParameters", [&] { return world.setRobotParameters(victim, 1, 1, 1).error; }},
  };
  // The exact text matters: the victim has no weapon or sensor and has already entered, yet being
  // destroyed is the reason that each call must give.
  for (const auto& [name, run] : refused) EXPECT_EQ(run(), errors::kDestroyed) << name;

  EXPECT_TRUE(world.getKills(victim).ok());
  EXPECT_TRUE(world.getKiller(victim).ok());
  // The victim bought nothing, and being destroyed costs it no money.
  EXPECT_EQ(world.getMoney(victim).value, 1000);
  EXPECT_EQ(world.getFieldSize().height, 1000.0);
}

TEST_F(CombatTest, ARemovedOrDisconnectedRobotIsDestroyedWithoutAKiller) {
  const RobotId removed = newRobot();
  place(removed, {200, 200});
  expectOk(world.removeRobot(removed));
  EXPECT_EQ(world.getHealth(removed).error, errors::kDestroyed);
  // A killer id of 0 stands for no killer. The query itself still succeeds after the removal.
  EXPECT_EQ(world.getKiller(removed).value.id, 0);

  const RobotId closed = newRobot();
  const RobotId closedId = closed;
  place(closed, {300, 300});
  world.disconnectRobot(closed);
  // The robot is looked up by id in the world, which keeps its record after the link has closed.
  EXPECT_EQ(world.findRobot(closedId)->phase, RobotPhase::Destroyed);
  EXPECT_EQ(world.findRobot(closedId)->killer.id, 0);
}

TEST_F(CombatTest, AMunitionOutlivesItsShooterAndStillCreditsIt) {
  // One hit of 100 destroys a robot at full health. At speed 50 the shot moves 1 unit a tick,
  // which leaves time to disconnect the shooter while it is in the air.
  const RobotId gun = shooter({300, 500}, 0.0, {100, 50, 0.2, 200});
  const RobotId victim = newRobot();
  place(victim, {400, 500});
  const RobotId gunId = gun;
  world.fireWeapon(gun);
  world.disconnectRobot(gun);
  // From x 310 to the victim's near side at 390 takes 80 ticks, within both these 100 and the
  // range of 200.
  ticks(100);
  EXPECT_EQ(robot(victim).phase, RobotPhase::Destroyed);
  EXPECT_EQ(world.getKiller(victim).value.id, gunId);
  // The kill is added to the record of a robot that is itself already gone.
  EXPECT_EQ(world.findRobot(gunId)->kills, 1);
}

TEST_F(CombatTest, TauntsAreCutAndShownForThreeSeconds) {
  const RobotId link = newRobot();
  place(link, {500, 500});
  expectOk(world.taunt(link, std::string(300, 't')));
  EXPECT_EQ(robot(link).taunt, std::string(200, 't'));
  EXPECT_DOUBLE_EQ(world.tauntSecondsLeft(robot(link)), 3.0);
  // Three seconds are 150 ticks: the taunt still shows after 149 and the next tick clears it.
  ticks(149);
  EXPECT_FALSE(robot(link).taunt.empty());
  world.tick();
  EXPECT_TRUE(robot(link).taunt.empty());
  bool logged = false;
  // The event outlasts the taunt on the robot and carries the text already cut to 200 characters.
  for (const WorldEvent& e : world.takeEvents()) {
    logged |= e.kind == WorldEventKind::Taunt && e.text == std::string(200, 't');
  }
  EXPECT_TRUE(logged);
}

}  // namespace
