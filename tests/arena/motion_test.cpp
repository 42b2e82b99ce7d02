// Moving and aiming: the throttle ramp, turning the short way, the turret's
// arc, the sensor's turning, walls and robots pushed apart.
#include "world_fixture.h"

namespace {

class MotionTest : public WorldTest {
 protected:
  // A robot with an engine and a large battery at a known spot.
  RobotId mover(Vec2 at, double heading, EnginePart engine = {100, 1}) {
    const RobotId link = newRobot();
    expectOk(world.purchaseEngine(link, engine));
    expectOk(world.purchaseBattery(link, {1000}));
    place(link, at, heading);
    return link;
  }
};

TEST_F(MotionTest, SpeedRampsTowardTheThrottleAtTopSpeedPerSecond) {
  struct Step {
    double throttle;
    int ticks;
    double speed;
  };
  // 50 ticks a second: the speed moves by 2 units/s each tick.
  const Step steps[] = {
      {100, 1, 2},     {100, 24, 50},
      {100, 25, 100},  {100, 10, 100},    // full speed after one second
      {50, 10, 80},    {50, 50, 50},      // slowing to half
      {-100, 50, -50}, {-100, 50, -100},  // through zero into reverse
      {250, 100, 100},                    // clamped to 100 percent
  };
  const RobotId link = mover({500, 500}, 0);
  for (const Step& s : steps) {
    expectOk(world.setThrottle(link, s.throttle));
    ticks(s.ticks);
    EXPECT_NEAR(robot(link).speed, s.speed, 1e-9) << "throttle " << s.throttle;
  }
}

TEST_F(MotionTest, MovesAlongItsHeading) {
  const RobotId link = mover({500, 500}, kHalfPi);
  expectOk(world.setThrottle(link, 100));
  ticks(50);  // ramp: mean speed 51 over the first second (2, 4, ..., 100)
  EXPECT_NEAR(world.getPosition(link).value.x, 500, 1e-9);
  EXPECT_NEAR(world.getPosition(link).value.y, 500 + 51, 1e-9);
}

TEST_F(MotionTest, TurnsTheShortWayAtTheTurnRate) {
  struct Case {
    double from, to;
    int ticks;
    double expected;
  };
  // Turn rate 1 rad/s: 0.02 rad a tick.
  const Case cases[] = {
      {0.0, 1.0, 25, 0.5},                       // counter-clockwise
      {1.0, 0.0, 25, 0.5},                       // clockwise
      {0.1, 2 * kPi - 0.1, 6, 2 * kPi - 0.02},   // clockwise through zero
      {2 * kPi - 0.1, 0.1, 10, 0.1},             // counter-clockwise through zero
      {0.0, 0.3, 50, 0.3},                       // stops at the target
      {0.0, -0.2 + 4 * kPi, 50, 2 * kPi - 0.2},  // a wanted angle beyond 2π is taken mod 2π
  };
  for (const Case& c : cases) {
    const RobotId link = mover({500, 500}, c.from);
    expectOk(world.setOrientation(link, c.to));
    ticks(c.ticks);
    const double heading = world.getOrientation(link).value;
    EXPECT_NEAR(heading, c.expected, 1e-9) << c.from << " -> " << c.to;
    EXPECT_GE(heading, 0.0);
    EXPECT_LT(heading, 2 * kPi);
    world.disconnectRobot(link);
  }
}

TEST_F(MotionTest, WithoutAnEngineARobotNeitherMovesNorTurns) {
  const RobotId link = newRobot();
  place(link, {300, 300}, 1.0);
  expectOk(world.setThrottle(link, 100));
  expectOk(world.setOrientation(link, 2.0));
  ticks(50);
  EXPECT_EQ(robot(link).position.x, 300);
  EXPECT_EQ(robot(link).heading, 1.0);
}

TEST_F(MotionTest, TurretTurnsWithinItsArcAroundTheHeading) {
  struct Case {
    const char* label;
    TurretPart turret;
    double wanted;  // heading is 1.0
    double expected;
  };
  const Case cases[] = {
      {"inside the arc", {10, kPi}, 1.5, 1.5},
      {"clamped at the left limit", {10, kPi}, 1.0 + 2.0, 1.0 + kHalfPi},
      {"clamped at the right limit", {10, kPi}, 1.0 - 2.0, 1.0 - kHalfPi},
      {"no arc: straight ahead", {10, 0}, 2.0, 1.0},
      {"full arc reaches behind", {10, 2 * kPi}, 1.0 + kPi, 1.0 + kPi},
      {"behind, near the left limit", {10, 6.0}, 1.0 + kPi - 0.05, 1.0 + 3.0},
  };
  for (const Case& c : cases) {
    const RobotId link = newRobot();
    expectOk(world.purchaseTurret(link, c.turret));
    place(link, {500, 500}, 1.0);
    expectOk(world.setTurret(link, c.wanted));
    ticks(100);
    EXPECT_NEAR(world.getTurret(link).value, normalizeAngle(c.expected), 1e-9) << c.label;
    world.disconnectRobot(link);
  }
}

TEST_F(MotionTest, TurretNeverSwingsThroughTheBlindSpotBehind) {
  const RobotId link = newRobot();
  expectOk(world.purchaseTurret(link, {10, 6.0}));  // half arc 3.0, 0.2 rad a tick
  place(link, {500, 500}, 0.0);
  expectOk(world.setTurret(link, 2.9));
  ticks(20);
  ASSERT_NEAR(world.getTurret(link).value, 2.9, 1e-9);
  // The short way to -2.9 crosses the back (π); the turret goes round the front.
  expectOk(world.setTurret(link, -2.9));
  world.tick();
  EXPECT_NEAR(world.getTurret(link).value, 2.7, 1e-9);
  ticks(40);
  EXPECT_NEAR(world.getTurret(link).value, 2 * kPi - 2.9, 1e-9);
}

TEST_F(MotionTest, TurretTurnsAtItsRateAndFollowsTheBody) {
  const RobotId link = newRobot();
  expectOk(world.purchaseEngine(link, {0, 1}));
  expectOk(world.purchaseTurret(link, {0.5, 1.0}));  // half arc 0.5
  place(link, {500, 500}, 0.0);
  expectOk(world.setTurret(link, 0.4));
  ticks(25);  // 0.01 rad a tick
  EXPECT_NEAR(world.getTurret(link).value, 0.25, 1e-9);
  ticks(25);
  EXPECT_NEAR(world.getTurret(link).value, 0.4, 1e-9);
  // The body turns away: the turret holds its direction while the arc allows,
  // then is carried at the arc's edge.
  expectOk(world.setOrientation(link, kPi));
  ticks(50);  // heading 1.0, turret at heading - 0.5
  EXPECT_NEAR(world.getOrientation(link).value, 1.0, 1e-9);
  EXPECT_NEAR(world.getTurret(link).value, 0.5, 1e-9);
}

TEST_F(MotionTest, WithoutATurretTheWeaponPointsStraightAhead) {
  const RobotId link = mover({500, 500}, 0.0);
  expectOk(world.setTurret(link, 2.0));
  expectOk(world.setOrientation(link, 1.0));
  ticks(100);
  EXPECT_NEAR(world.getTurret(link).value, 1.0, 1e-9);
}

TEST_F(MotionTest, SensorTurnsTheShortWayAtItsRate) {
  const RobotId link = newRobot();
  expectOk(world.purchaseSensor(link, {100, 1, 2}));  // 0.04 rad a tick
  place(link, {500, 500}, 0.2);
  expectOk(world.setSensor(link, 2 * kPi - 0.2));
  ticks(4);
  EXPECT_NEAR(world.getSensor(link).value, 0.04, 1e-9);
  ticks(6);
  EXPECT_NEAR(world.getSensor(link).value, 2 * kPi - 0.2, 1e-9);
}

TEST_F(MotionTest, WallsStopRobots) {
  const RobotId link = mover({980, 500}, 0.0);
  expectOk(world.setThrottle(link, 100));
  ticks(50);
  EXPECT_EQ(robot(link).position.x, 1000 - rules::kRobotRadius);
  EXPECT_EQ(robot(link).position.y, 500);
  EXPECT_LE(robot(link).speed, 2.0 + 1e-9);  // stopped, at most one tick of ramp since
  // Backing away from the wall works.
  expectOk(world.setThrottle(link, -100));
  ticks(20);
  EXPECT_LT(robot(link).position.x, 1000 - rules::kRobotRadius - 1);
}

TEST_F(MotionTest, OverlappingRobotsArePushedApartWithoutDamage) {
  const RobotId a = mover({500, 500}, 0.0);
  const RobotId b = mover({505, 500}, 0.0);
  const RobotId c = mover({500, 500}, 0.0);  // exactly on top of a
  ticks(50);
  const Robot* robots[] = {&robot(a), &robot(b), &robot(c)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(robots[i]->health, 100.0);
    for (int j = i + 1; j < 3; ++j) {
      EXPECT_GE(std::sqrt(lengthSquared(robots[i]->position - robots[j]->position)),
                2 * rules::kRobotRadius - 0.01);
    }
  }
}

TEST_F(MotionTest, ARobotDrivingIntoAnotherIsHeldOff) {
  const RobotId a = mover({500, 500}, 0.0);
  const RobotId b = mover({540, 500}, 0.0);
  expectOk(world.setThrottle(a, 100));
  ticks(50);
  EXPECT_GE(robot(b).position.x - robot(a).position.x, 2 * rules::kRobotRadius - 2.0 - 1e-9);
  EXPECT_GT(robot(b).position.x, 540);  // pushed along
}

}  // namespace
