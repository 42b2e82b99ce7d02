// The sensor's cone: range and half the field of view around the sensor's
// current direction, boundaries included; records in ascending id order.
#include "world_fixture.h"

namespace {

class SensingTest : public WorldTest {
 protected:
  // Builds the observer used by most of these tests. With the eye fixed at (500, 500), a target's
  // offset from that point gives its distance and bearing directly. A sensor lists its range first
  // and its full field of view second, so half of the second value counts on each side of the
  // direction.
  RobotId watcher(SensorPart sensor, double direction) {
    const RobotId link = newRobot("watcher");
    expectOk(world.purchaseSensor(link, sensor));
    place(link, {500, 500}, direction);  // the sensor starts along the heading
    return link;
  }
};

TEST_F(SensingTest, ConeBoundaries) {
  struct Case {
    const char* label;
    SensorPart sensor;
    double direction;
    Vec2 target;
    bool sensed;
  };
  const double r = 200;
  // The half angle is 1.0 / 2 = 0.5, so bearings of 0.4999 and 0.5001 fall on either side of it,
  // at distance 100 where range cannot decide. The cone across zero points at 2 pi - 0.3 and its
  // target lies at 0.15: 0.45 apart, though the raw numbers differ by almost a full turn. The full
  // circle sees a target at exactly pi, its own half angle, because the boundary counts.
  const Case cases[] = {
      {"straight ahead", {r, 1.0, 0}, 0.0, {600, 500}, true},
      {"exactly at range", {r, 1.0, 0}, 0.0, {700, 500}, true},
      {"just beyond range", {r, 1.0, 0}, 0.0, {700.001, 500}, false},
      {"just inside the half angle",
       {r, 1.0, 0},
       0.0,
       {500 + 100 * std::cos(0.4999), 500 + 100 * std::sin(0.4999)},
       true},
      {"just outside the half angle",
       {r, 1.0, 0},
       0.0,
       {500 + 100 * std::cos(0.5001), 500 + 100 * std::sin(0.5001)},
       false},
      {"other side, just inside",
       {r, 1.0, 0},
       0.0,
       {500 + 100 * std::cos(-0.4999), 500 + 100 * std::sin(-0.4999)},
       true},
      {"behind", {r, 1.0, 0}, 0.0, {400, 500}, false},
      {"cone across zero",
       {r, 1.0, 0},
       2 * kPi - 0.3,
       {500 + 100 * std::cos(0.15), 500 + 100 * std::sin(0.15)},
       true},
      {"pointing down", {r, 0.2, 0}, 3 * kHalfPi, {500, 350}, true},
      {"full circle sees behind", {r, 2 * kPi, 0}, 0.0, {400, 500}, true},
      {"full circle still has a range", {r, 2 * kPi, 0}, 0.0, {500, 250}, false},
      {"zero field of view, dead ahead", {r, 0.0, 0}, 0.0, {650, 500}, true},
      {"zero range", {0, 1.0, 0}, 0.0, {520, 500}, false},
  };
  for (const Case& c : cases) {
    const RobotId eye = watcher(c.sensor, c.direction);
    const RobotId target = newRobot("target");
    place(target, c.target);
    const auto sensed = world.getSensedRobots(eye);
    ASSERT_TRUE(sensed.ok());
    EXPECT_EQ(sensed.value.size(), c.sensed ? 1u : 0u) << c.label;
    // Both robots leave before the next row, since each row expects a count of 0 or 1 from its own
    // target alone.
    world.disconnectRobot(eye);
    world.disconnectRobot(target);
  }
}

// Compares getSensedRobots with a plain distance and angle check over all robots. No tick runs, so
// the robots stay where they were placed and both sides see the same positions.
TEST_F(SensingTest, AGridQueryFindsWhatAScanOfEveryRobotFinds) {
  Random random(99);
  for (int i = 0; i < 400; ++i) {
    const RobotId link = newRobot();
    place(link, {random.uniform(0, 1000), random.uniform(0, 1000)});
  }
  for (int trial = 0; trial < 60; ++trial) {
    const SensorPart sensor{random.uniform(0, 700), random.uniform(0, 2 * kPi), 0};
    const Vec2 at{random.uniform(0, 1000), random.uniform(0, 1000)};
    const double direction = random.uniform(0, 2 * kPi);
    const RobotId eye = newRobot();
    expectOk(world.purchaseSensor(eye, sensor));
    place(eye, at, direction);
    std::vector<RobotId> expected;
    for (const Robot& r : world.robots()) {
      // The eye is in the list too and must not expect itself. The phase check also passes over
      // eyes of earlier trials, whose records can outlast their disconnect.
      if (r.phase != RobotPhase::InSimulation || r.id == eye) continue;
      const Vec2 d = r.position - at;
      // Squared lengths avoid a square root, and the strict comparison keeps a robot exactly at
      // the range.
      if (lengthSquared(d) > sensor.range * sensor.range) continue;
      // The difference has to be wrapped before it is compared: a bearing of 0.1 against a
      // direction of 6.0 is -5.9 raw but about 0.38 around the circle.
      if (std::fabs(signedAngle(std::atan2(d.y, d.x) - direction)) > sensor.fieldOfView / 2)
        continue;
      expected.push_back(r.id);
    }
    std::vector<RobotId> got;
    for (const RobotSighting& s : world.getSensedRobots(eye).value) got.push_back(s.id);
    // Compares order as well as membership, so the scan has to meet the robots in ascending id
    // order.
    EXPECT_EQ(got, expected) << "trial " << trial;
    world.disconnectRobot(eye);
  }
}

TEST_F(SensingTest, RecordsCarryTheRobotsStateInIdOrder) {
  const RobotId eye = watcher({400, 2 * kPi, 0}, 0.0);
  std::vector<RobotId> others;
  // Entered in reverse id order, at spots far apart.
  for (int i = 0; i < 5; ++i) others.push_back(newRobot("r" + std::to_string(i)));
  // The farthest spot, (300, 700), is about 283 from the eye, within the range of 400, so all five
  // must appear.
  for (int i = 4; i >= 0; --i) place(others[i], {300.0 + 50 * i, 700}, 0.1 * i);
  expectOk(world.setOwner(others[2], "me"));
  const auto sensed = world.getSensedRobots(eye).value;
  ASSERT_EQ(sensed.size(), 5u);
  for (size_t i = 0; i < sensed.size(); ++i) {
    EXPECT_EQ(sensed[i].id, others[i]);
    EXPECT_EQ(sensed[i].x, 300.0 + 50 * i);
    EXPECT_EQ(sensed[i].y, 700);
    EXPECT_NEAR(sensed[i].orientation, 0.1 * i, 1e-12);
    EXPECT_EQ(sensed[i].name, "r" + std::to_string(i));
  }
  EXPECT_EQ(sensed[2].owner, "me");
}

TEST_F(SensingTest, OnlyRobotsOnTheFieldAreSensed) {
  const RobotId eye = watcher({400, 2 * kPi, 0}, 0.0);
  const RobotId building = newRobot();
  const RobotId gone = newRobot();
  place(gone, {550, 500});
  expectOk(world.removeRobot(gone));
  (void)building;
  // With a full circle and a range of 400, the cone excludes neither robot: one was never placed,
  // the other was removed 50 away from the eye.
  EXPECT_TRUE(world.getSensedRobots(eye).value.empty());
}

TEST_F(SensingTest, SensesNothingWithoutASensor) {
  const RobotId blind = newRobot();
  place(blind, {500, 500});
  const RobotId other = newRobot();
  place(other, {520, 500});
  EXPECT_TRUE(world.getSensedRobots(blind).value.empty());
}

TEST_F(SensingTest, SensesMunitionsInTheConeInIdOrder) {
  // The half angle is pi / 4, about 0.785. The shot from a starts at a bearing near -0.12 and the
  // one from b near 0.43, both inside.
  const RobotId eye = watcher({300, kHalfPi, 0}, 0.0);
  // Two shooters above the watcher fire downward-right; a third fires away.
  auto shooter = [&](Vec2 at, double heading) {
    const RobotId link = newRobot();
    expectOk(world.purchaseBattery(link, {100}));
    expectOk(world.purchaseWeapon(link, {1, 10, 0.1, 1000}));
    place(link, at, heading);
    return link;
  };
  const RobotId a = shooter({650, 480}, 0.0);
  const RobotId b = shooter({600, 550}, 0.0);
  const RobotId c = shooter({300, 500}, kPi);  // far behind the cone
  ticks(5);
  const MunitionId ma = world.fireWeapon(a).value;
  const MunitionId mc = world.fireWeapon(c).value;
  const MunitionId mb = world.fireWeapon(b).value;
  ASSERT_GT(ma, 0);
  // The indexes checked below rely on this order; c fires between the two, and its shot must not
  // show up.
  ASSERT_GT(mb, ma);
  ASSERT_GT(mc, 0);
  const auto sensed = world.getSensedMunitions(eye);
  ASSERT_TRUE(sensed.ok());
  ASSERT_EQ(sensed.value.size(), 2u);
  EXPECT_EQ(sensed.value[0].id, ma);
  // The shot appears 10 ahead of its shooter at x 650, and no tick has moved it yet.
  EXPECT_EQ(sensed.value[0].x, 660);
  EXPECT_EQ(sensed.value[0].y, 480);
  EXPECT_EQ(sensed.value[1].id, mb);
  // Still sensed after they moved in a tick.
  world.tick();
  EXPECT_EQ(world.getSensedMunitions(eye).value.size(), 2u);
}

}  // namespace
