// A turret with the whole arc turns freely, so from just left of its back
// to just right of it is a short turn across the back, never the long way
// round the front that a limited arc must take. Tick counts are exact: the
// world is deterministic.
#include "world_fixture.h"

namespace {

// How far `angle` is from `expected`, the short way.
double offBy(double angle, double expected) {
  return std::fabs(signedAngle(angle - expected));
}

TEST_F(WorldTest, FullArcTurretTurnsAcrossItsBackTheShortWay) {
  struct Case {
    const char* label;
    double heading;
    double from;  // offsets from the heading
    double to;
  };
  // 0.298 rad across the back at 0.02 rad a tick: 15 ticks (0.3 s); the
  // long way round is 5.985 rad, 300 ticks.
  const double nearBack = kPi - 0.149;
  const Case cases[] = {
      {"left to right, heading 0", 0.0, nearBack, -nearBack},
      {"right to left, heading 0", 0.0, -nearBack, nearBack},
      {"left to right, heading 1", 1.0, nearBack, -nearBack},
      {"right to left, heading -2.5", -2.5, -nearBack, nearBack},
  };
  for (const Case& c : cases) {
    const RobotId link = newRobot();
    expectOk(world.purchaseTurret(link, {1.0, 2 * kPi}));  // 1 rad/s
    place(link, {500, 500}, c.heading);
    expectOk(world.setTurret(link, c.heading + c.from));
    ticks(200);
    ASSERT_LT(offBy(world.getTurret(link).value, c.heading + c.from), 1e-9) << c.label;

    expectOk(world.setTurret(link, c.heading + c.to));
    world.tick();
    // The first step already goes toward the back, away from the heading.
    const double toward = c.to < 0 ? 1.0 : -1.0;  // across the back
    EXPECT_LT(offBy(world.getTurret(link).value, c.heading + c.from + toward * 0.02), 1e-9)
        << c.label;
    ticks(13);
    EXPECT_GT(offBy(world.getTurret(link).value, c.heading + c.to), 0.01) << c.label;
    world.tick();  // the fifteenth
    EXPECT_LT(offBy(world.getTurret(link).value, c.heading + c.to), 1e-9) << c.label;
    world.disconnectRobot(link);
  }
}

}  // namespace
