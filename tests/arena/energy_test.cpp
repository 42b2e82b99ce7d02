// Energy: the battery and solar panel, the drains of engine, sensor and
// weapon, and what stops when the energy runs out.
#include "world_fixture.h"

namespace {

using EnergyTest = WorldTest;

TEST_F(EnergyTest, DrainsAndChargesPerSecond) {
  struct Case {
    const char* label;
    double battery;
    double solar;
    // An empty optional means that the robot goes without the part.
    std::optional<EnginePart> engine;
    double throttle;
    std::optional<SensorPart> sensor;
    std::optional<WeaponPart> weapon;
    int ticks;
    double energy;
  };
  // Fifty ticks are one second. The engine takes 0.02 x 100 = 2 energy at full throttle and 1 at
  // -50, so reversing costs as much as driving forward. The sensor takes 0.0005 x 400 = 0.2. The
  // weapon takes 0.5 x 10 = 5 for its one-second charge, and no more when the time is doubled to
  // 100 ticks.
  const Case cases[] = {
      {"idle battery keeps its charge", 500, 0, {}, 0, {}, {}, 50, 500},
      {"engine at full throttle: 0.02 per unit of top speed",
       500,
       0,
       EnginePart{100, 0},
       100,
       {},
       {},
       50,
       498},
      {"engine at half throttle", 500, 0, EnginePart{100, 0}, -50, {}, {}, 50, 499},
      {"sensor: 0.0005 per unit of range", 500, 0, {}, 0, SensorPart{400, 1, 0}, {}, 50, 499.8},
      {"weapon: 0.5 per unit of damage per full charge",
       500,
       0,
       {},
       0,
       {},
       WeaponPart{10, 0, 1, 0},
       50,
       495},
      {"weapon stops drawing once charged", 500, 0, {}, 0, {}, WeaponPart{10, 0, 1, 0}, 100, 495},
      {"solar panel cannot overfill the battery", 500, 5, {}, 0, {}, {}, 50, 500},
      {"solar panel feeds the engine", 500, 2, EnginePart{100, 0}, 100, {}, {}, 50, 500},
      {"without a battery nothing is stored", 0, 5, {}, 0, {}, {}, 50, 0},
  };
  for (const Case& c : cases) {
    const RobotId link = newRobot();
    // A capacity of 0 leaves the battery unbought, which is a different case from an empty one.
    if (c.battery > 0) expectOk(world.purchaseBattery(link, {c.battery}));
    if (c.solar > 0) expectOk(world.purchaseSolarPanel(link, {c.solar}));
    if (c.engine) expectOk(world.purchaseEngine(link, *c.engine));
    if (c.sensor) expectOk(world.purchaseSensor(link, *c.sensor));
    if (c.weapon) expectOk(world.purchaseWeapon(link, *c.weapon));
    place(link, {500, 500}, kHalfPi);
    expectOk(world.setThrottle(link, c.throttle));
    ticks(c.ticks);
    // The energy is the sum of many small steps, so it is compared with a tolerance.
    EXPECT_NEAR(world.getEnergy(link).value, c.energy, 1e-9) << c.label;
    world.disconnectRobot(link);
  }
}

TEST_F(EnergyTest, SolarPanelRechargesTheBattery) {
  const RobotId link = newRobot();
  expectOk(world.purchaseBattery(link, {100}));
  expectOk(world.purchaseSolarPanel(link, {2}));
  expectOk(world.purchaseEngine(link, {400, 0}));  // 8/s at full throttle
  place(link, {500, 500}, kHalfPi);
  expectOk(world.setThrottle(link, 100));
  ticks(50);
  // Each second takes 8 and returns 2, so 100 falls to 94. The full drain applies from the first
  // tick, while the robot is still gaining speed.
  EXPECT_NEAR(world.getEnergy(link).value, 94, 1e-9);
  // The drain follows the throttle, not the speed: the whole 2 a second is gained at once, even
  // while the robot still rolls.
  expectOk(world.setThrottle(link, 0));
  ticks(50);
  EXPECT_NEAR(world.getEnergy(link).value, 96, 1e-9);
}

TEST_F(EnergyTest, WithoutEnergyTheEngineGivesNoThrustAndTheRobotCoastsToAStop) {
  const RobotId link = newRobot();
  expectOk(world.purchaseBattery(link, {2.01}));  // just over a second at full throttle
  expectOk(world.purchaseEngine(link, {100, 0}));
  place(link, {100, 500}, 0);
  expectOk(world.setThrottle(link, 100));
  ticks(50);
  // One second at 2 energy leaves 0.01, less than the 0.04 that a tick at full throttle needs, so
  // the next tick gives no thrust.
  EXPECT_NEAR(world.getEnergy(link).value, 0.01, 1e-9);
  EXPECT_NEAR(robot(link).speed, 100, 1e-9);
  ticks(1);
  EXPECT_NEAR(robot(link).speed, 98, 1e-9);  // slowing at the engine's rate
  ticks(49);
  // At 2 units/s lost per tick, 100 is gone after 50 ticks. The robot has covered only about 100
  // units by then, so it is not a wall that stops it.
  EXPECT_EQ(robot(link).speed, 0);
  const double x = robot(link).position.x;
  ticks(10);
  EXPECT_EQ(robot(link).position.x, x);
}

TEST_F(EnergyTest, WithoutEnergyTheWeaponDoesNotChargeButTheSensorWorks) {
  const RobotId link = newRobot();
  expectOk(world.purchaseWeapon(link, {10, 0, 1, 0}));
  // The sensor covers the full circle and reaches 200, so the other robot at distance 100 is in
  // view whatever the direction.
  expectOk(world.purchaseSensor(link, {200, 2 * kPi, 0}));
  place(link, {500, 500}, 0);
  const RobotId other = newRobot();
  place(other, {600, 500});
  // As long as the weapon's whole charge time, so a charge of 0 shows that it has no energy rather
  // than too little time.
  ticks(50);
  EXPECT_EQ(world.getWeaponCharge(link).value, 0.0);
  EXPECT_EQ(world.getSensedRobots(link).value.size(), 1u);
}

TEST_F(EnergyTest, WeaponChargesOverItsChargeTime) {
  const RobotId link = newRobot();
  expectOk(world.purchaseBattery(link, {100}));
  expectOk(world.purchaseWeapon(link, {10, 0, 0.5, 0}));
  place(link, {500, 500}, 0);
  ticks(10);
  // The charge time of 0.5 s is 25 ticks, so 10 ticks give 0.4 and 15 more complete it. After that
  // it stays at exactly 1.0.
  EXPECT_NEAR(world.getWeaponCharge(link).value, 0.4, 1e-9);
  ticks(15);
  EXPECT_EQ(world.getWeaponCharge(link).value, 1.0);
  ticks(5);
  EXPECT_EQ(world.getWeaponCharge(link).value, 1.0);
}

TEST_F(EnergyTest, AWeakPanelChargesTheWeaponInProportion) {
  const RobotId link = newRobot();
  expectOk(world.purchaseSolarPanel(link, {2.5}));      // half of the 5/s the weapon wants
  expectOk(world.purchaseWeapon(link, {10, 0, 1, 0}));  // 5 energy over 1 s
  place(link, {500, 500}, 0);
  // With no battery the panel feeds the weapon directly: 2.5 of the 5 energy arrives in one
  // second, half a charge.
  ticks(50);
  EXPECT_NEAR(world.getWeaponCharge(link).value, 0.5, 1e-9);
}

}  // namespace
