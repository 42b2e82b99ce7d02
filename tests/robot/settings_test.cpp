// The remembered throttle and orientation: clamping, tolerances, strict
// comparisons and NaN, seen through what is sent and what throttle reads.
#include <gtest/gtest.h>

#include "robot/robot_run.h"

namespace {

// Shows which assignments to the robot's settings reach the server and which are dropped for being
// too close to the remembered value. A row pairs a script with the full list of requests and the
// printed lines, and Settings runs it against a server that always succeeds. The last test has the
// server refuse instead, to show what is remembered then.
struct SettingCase {
  std::string name;
  std::string script;
  std::vector<std::string> sent;
  std::vector<std::string> output;
};

void PrintTo(const SettingCase& row, std::ostream* os) {
  *os << row.name;
}

class Settings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Settings, SentOnlyWhenChanged) {
  const SettingCase& row = GetParam();
  TestServer server(successReply);
  RobotRun result = runConnected(server, row.script + "\nquit();");
  EXPECT_TRUE(linesMatch(result.run.output, row.output));
  // Compares the whole list in order, so an extra request fails the row as a missing one does.
  EXPECT_EQ(result.sent(), row.sent);
}

// Closeness is measured from the last value sent, and a difference equal to the tolerance counts
// as a change. After throttle 50, both 50.9 and 49.1 are dropped, 51 is sent, and 50 is sent again
// because it is 1 away from 51. A remembered or new NaN is never close to anything, so NaN twice
// is sent twice. Reading throttle sends nothing, while reading orientation sends command 17 and
// gives the server's 1.5.
const SettingCase kSettingCases[] = {
    {"ThrottleWithinToleranceOfZero", "robot.throttle = 0.5; print(robot.throttle);", {}, {"0"}},
    {"ThrottleClamped",
     "robot.throttle = 150; print(robot.throttle); robot.throttle = -250; print(robot.throttle);"
     "robot.throttle = 100; robot.throttle = -100;",
     {"18 d100", "18 d-100", "18 d100", "18 d-100"},
     {"100", "-100"}},
    {"ThrottleTolerance",
     "robot.throttle = 50; robot.throttle = 50.9; print(robot.throttle); robot.throttle = 49.1;"
     "robot.throttle = 51; robot.throttle = 50; print(robot.throttle);",
     {"18 d50", "18 d51", "18 d50"},
     {"50", "50"}},
    {"ThrottleFromOtherTypes",
     "robot.throttle = '60'; robot.throttle = [70];",
     {"18 d60", "18 d70"},
     {}},
    {"ThrottleNaN",
     "robot.throttle = undefined; robot.throttle = NaN; print(robot.throttle);"
     "robot.throttle = 5; robot.throttle = 5.5; print(robot.throttle);",
     {"18 dnan", "18 dnan", "18 d5"},
     {"NaN", "5"}},
    {"OrientationFirstIsSent",
     "robot.orientation = 1; robot.orientation = 1; robot.orientation = 1.001;"
     "robot.orientation = 1.002; print(robot.orientation);",
     {"19 d1", "19 d1.002", "17"},
     {"1.5"}},
    {"OrientationNearTheInitialValue",
     "robot.orientation = 9999.001; robot.orientation = 9998;",
     {"19 d9998"},
     {}},
    {"OrientationNaN",
     "robot.orientation = NaN; robot.orientation = undefined; robot.orientation = 0;"
     "robot.orientation = 0;",
     {"19 dnan", "19 dnan", "19 d0"},
     {}},
    {"OrientationToleranceIsStrict",
     "robot.orientation = 0; robot.orientation = 0.0017453292222222223;"
     "robot.orientation = 0.0017453292222222223 * 2 - 1e-9;",
     {"19 d0", "19 d0.0017453292222222223"},
     {}},
    {"SensorAndTurretAlwaysSent",
     "robot.sensor = 3; robot.sensor = 3; robot.turret = 1;"
     "robot.turret = 1;",
     {"21 d3", "21 d3", "26 d1", "26 d1"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Robot, Settings, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return info.param.name; });

// The remembered setting is written before the exchange, so it holds the new
// value even when the exchange fails.
TEST(SettingsUnderFailure, RememberTheValueThatWasBeingSent) {
  TestServer server([](const TestRequest&) { return TestReply::error("no"); });
  RobotRun result =
      runConnected(server,
                   "robot.throttle = 40; robot.throttle = 40.5; print(robot.throttle);"
                   "robot.orientation = 2; robot.orientation = 2;");
  // 40.5 is within 1 of 40, so its absence from the requests shows that 40 was remembered although
  // the server answered with an error. The repeated orientation 2 shows the same.
  EXPECT_TRUE(linesMatch(result.run.output, {"40"}));
  EXPECT_EQ(result.sent(), (std::vector<std::string>{"18 d40", "19 d2"}));
}

}  // namespace
