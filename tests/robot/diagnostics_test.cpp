// The client's command-line options through the real binary: the
// diagnostics mode (robot --diagnose), which says what the client otherwise
// keeps silent and changes nothing the script sees, and --host,
// --robot-port, --graphics-port, which point connect and connectToArena()
// at an arena without a prelude.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robot/robot_run.h"
#include "support/client_run.h"
#include "support/test_server.h"

namespace {

struct DiagnoseCase {
  const char* name;
  std::string script;                  // after both links have connected
  std::vector<std::string> plain;      // the output without --diagnose
  std::vector<std::string> diagnosed;  // with it
};

void PrintTo(const DiagnoseCase& row, std::ostream* os) {
  *os << row.name;
}

// Line 1 of s.js connects both links, so the case's script starts at line 2.
const DiagnoseCase kDiagnoseCases[] = {
    {"DrawingWithAnArgumentTooMany",
     "print('a');\ngraphics.circle(1, new Vector(1, 2), 3, 4, 5, 6);\nprint('b');",
     {"a"},
     {"a", "s.js:3: graphics.circle expects 7 arguments, got 6; the call was stopped"}},
    {"RobotFunctionWithTooFew",
     "robot.taunt();",
     {},
     {"s.js:2: robot.taunt expects 1 argument, got 0; the call was stopped"}},
    {"PurchaseWithTooMany",
     "robot.purchaseEngine(1, 2, 3);",
     {},
     {"s.js:2: robot.purchaseEngine expects 2 arguments, got 3; the call was stopped"}},
    {"TimerWithNoDelay",
     "setTimeout(print);",
     {},
     {"s.js:2: setTimeout expects at least 2 arguments, got 1; the call was stopped"}},
    {"ConstructorWithOne",
     "new Vector(1);",
     {},
     {"s.js:2: new Vector expects 2 arguments, got 1; the call was stopped"}},
    // In a timer the callback stops and the loop goes on; the place is the
    // callback's line, not librobot.js's that called it, and it is named
    // once however often the timer runs.
    {"InsideLibEvery",
     "var n = 0;\nlib.every(10, function think() {\n  if (++n === 3) quit();\n"
     "  print(n, 'x');\n});",
     {"librobot: think stopped without an error message (a function called with the wrong "
      "number of arguments?)"},
     {"s.js:5: print expects 1 argument, got 2; the call was stopped",
      "librobot: think stopped without an error message (a function called with the wrong "
      "number of arguments?)"}},
    // Another line is another place.
    {"EachPlaceOnce",
     "for (var i = 0; i < 3; i++) setTimeout(function () { sleep(); }, 0);\n"
     "setTimeout(function () { sleep(1, 2); }, 0);",
     {},
     {"s.js:2: sleep expects 1 argument, got 0; the call was stopped",
      "s.js:3: sleep expects 1 argument, got 2; the call was stopped"}},
    // Each unknown name once; known members and plain objects never.
    {"UnknownMembersWarnedOncePerName",
     "robot.throtle = 100;\nrobot.throtle = 50;\nrobot.throttle = 20;\ngraphics.colour = 1;\n"
     "var mine = {};\nmine.throtle = 1;\nprint(robot.throtle + ' ' + robot.throttle);",
     {"50 20"},
     {"s.js:2: warning: robot.throtle is not a member of robot, so the arena never sees it (a "
      "typo?)",
      "s.js:5: warning: graphics.colour is not a member of graphics, so the arena never sees it "
      "(a typo?)",
      "50 20"}},
};

class DiagnoseCases : public ::testing::TestWithParam<DiagnoseCase> {};

TEST_P(DiagnoseCases, SaysWhatIsOtherwiseSilent) {
  const DiagnoseCase& row = GetParam();
  for (bool diagnose : {false, true}) {
    SCOPED_TRACE(diagnose ? "with --diagnose" : "without");
    TestServer robotServer(successReply);
    TestServer graphicsServer;
    std::vector<std::string> args{"port.js", "s.js"};
    if (diagnose) args.insert(args.begin(), "--diagnose");
    ClientRun run = runClient(
        args, {{"port.js", "var RP = " + std::to_string(robotServer.port()) +
                               ", GP = " + std::to_string(graphicsServer.port()) + ";\n"},
               {"s.js", "robot.connect('127.0.0.1', RP); graphics.connect('127.0.0.1', GP);\n" +
                            row.script + "\nsetTimeout(quit, 200);\n"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(linesMatch(run.output, diagnose ? row.diagnosed : row.plain));
  }
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, DiagnoseCases, ::testing::ValuesIn(kDiagnoseCases),
                         [](const ::testing::TestParamInfo<DiagnoseCase>& info) {
                           return std::string(info.param.name);
                         });

// Before the robot link connects librobot.js wraps the robot's members; a
// stopped call is still placed at the player's line.
TEST(Diagnostics, PlacesACallThroughTheLibrarysWrapperAtThePlayersLine) {
  ClientRun run = runClient({"--diagnose", "s.js"},
                            {{"s.js", "print('a');\nrobot.createRobot('a', 'b', 1, 2);\n"}});
  EXPECT_TRUE(
      linesMatch(run.output, {"a",
                              "s.js:2: robot.createRobot expects 5 arguments, got 4; the call was "
                              "stopped"}));
}

// --host and the ports: connectToArena() goes there (and names them when it
// cannot), and so do the connect functions for what a script leaves out.
TEST(AddressOptions, ConnectWhereTheCommandLineSays) {
  TestServer robotServer(successReply);
  TestServer graphicsServer;
  const std::string rp = std::to_string(robotServer.port());
  const std::string gp = std::to_string(graphicsServer.port());
  ClientRun run = runClient(
      {"--host", "127.0.0.1", "--robot-port", rp, "--graphics-port", gp, "s.js"},
      {{"s.js",
        "var c = connectToArena();\nprint(c.host + ' ' + c.robotPort + ' ' + c.graphicsPort + ' ' "
        "+ c.graphics);\nrobot.createRobot('n', 'o', 1, 2, 3);\nquit();\n"}});
  EXPECT_TRUE(linesMatch(run.output, {"127.0.0.1 " + rp + " " + gp + " true"}));
  EXPECT_EQ(robotServer.requests().size(), 4u);  // createRobot, setName, setOwner, parameters
  EXPECT_TRUE(graphicsServer.waitForConnections(1));

  TestServer bare(successReply);
  run = runClient({"--robot-port", std::to_string(bare.port()), "s.js"},
                  {{"s.js", "robot.connect();\nprint(robot.money);\nquit();\n"}});
  EXPECT_TRUE(linesMatch(run.output, {"1000"}));
}

TEST(AddressOptions, BadValuesStopTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--robot-port", "http", "s.js"},
       "--robot-port takes a port number from 1 to 65535, not 'http'"},
      {{"--graphics-port", "70000", "s.js"},
       "--graphics-port takes a port number from 1 to 65535, not '70000'"},
      {{"s.js", "--host"}, nullptr},  // after the first script every word is a script
      {{"--host"}, "--host needs a value: a host name or address"},
  };
  for (const Case& c : cases) {
    ClientRun run = runClient(c.args, {{"s.js", "print('ran'); quit();"}});
    if (c.line) {
      EXPECT_EQ(run.status, 1) << c.line;
      EXPECT_TRUE(linesMatch(run.output, {c.line})) << c.line;
    } else {
      EXPECT_TRUE(linesMatch(run.output, {"ran", "Unable to open script file '--host'"}));
    }
  }
}

}  // namespace
