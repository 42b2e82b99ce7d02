// The requests that each robot function and property sends, byte for byte,
// and what the script receives from successful responses.
#include <gtest/gtest.h>

#include "robot/robot_run.h"

namespace {

// Runs robot scripts against a test server that replies with success, and compares the requests
// sent and the lines printed with a table. Each row holds a script, its expected requests in a
// compact text form and its expected output; SendAndReceive runs the row and also rebuilds each
// frame to check the raw bytes. As the compact form hides the encoding, SpecimenPayloads spells
// out the bytes of a few payloads. The last test covers how a script opens a further connection
// and which one then carries the requests.
struct CommandCase {
  std::string name;
  std::string script;
  std::vector<std::string> sent;
  std::vector<std::string> output;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show a failing row by
// name instead of dumping its bytes.
void PrintTo(const CommandCase& row, std::ostream* os) {
  *os << row.name;
}

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, SendAndReceive) {
  const CommandCase& row = GetParam();
  TestServer server(successReply);
  RobotRun result = runConnected(server, row.script + "\nquit();");
  EXPECT_EQ(result.run.status, 0) << result.run.output;
  EXPECT_TRUE(linesMatch(result.run.output, row.output));
  // Compares the complete list in order, so an extra, missing or moved request fails the row, and
  // an empty list asserts that nothing was sent.
  EXPECT_EQ(result.sent(), row.sent);
  for (const TestRequest& request : result.requests) {
    // The frame: command code and payload length, then the payload itself.
    std::vector<uint8_t> frame;
    // The header is eight bytes, both numbers little-endian: command 3 with no payload is 3, 0, 0,
    // 0, 0, 0, 0, 0.
    putUint32(frame, static_cast<uint32_t>(request.command));
    putUint32(frame, static_cast<uint32_t>(request.payload.buffer().size()));
    frame.insert(frame.end(), request.payload.buffer().begin(), request.payload.buffer().end());
    EXPECT_EQ(request.raw, frame) << describe(request);
  }
}

// An entry in the sent list is the command code followed by its values: d marks a double, i a
// 32-bit integer, and quotes a string. One createRobot call sends four requests. Its numbers round
// with halves going up, so 2.5 becomes 3 and -2.5 becomes -2. A string ends at its first NUL, so
// 'a\0b' is sent as 'a'. Setting the same sensor value twice sends it twice, while reading
// throttle or dead sends nothing.
const CommandCase kCommandCases[] = {
    {"Purchases",
     "print(robot.purchaseEngine(1, 2)); robot.purchaseSensor(1, 2, 3);"
     "robot.purchaseBattery('7'); robot.purchaseTurret(0.5, -1);"
     "print(robot.purchaseWeapon(1, 2, 3, 4)); robot.purchaseSolarPanel(true);",
     {"8 d1 d2", "9 d1 d2 d3", "10 d7", "11 d0.5 d-1", "12 d1 d2 d3 d4", "13 d1"},
     {"undefined", "undefined"}},
    {"CreateRobot",
     "print(robot.createRobot('name', 'owner', 7, 8, 9));",
     {"2", "5 'name'", "6 'owner'", "29 i7 i8 i9"},
     {"42"}},
    {"CreateRobotConverts",
     "robot.createRobot(1, null, '7', 2.5, -2.5);",
     {"2", "5 '1'", "6 'null'", "29 i7 i3 i-2"},
     {}},
    {"Taunts",
     "print(robot.taunt('')); robot.taunt(42); robot.taunt('a\\0b'); robot.taunt('\\u00e9');",
     {"4 ''", "4 '42'", "4 'a'", "4 '\xc3\xa9'"},
     {"0"}},
    {"EmptyPayloadFunctions",
     "print(robot.removeRobot(1, 2, 3)); print(robot.enterSimulation('x'));"
     "print(robot.fireWeapon(9));",
     {"3", "14", "28"},
     {"0", "0", "1"}},
    {"Getters",
     "var f = robot.fieldSize, p = robot.position;"
     "print([robot.money, f.x, f.y, robot.kills, robot.health, robot.energy].join());"
     "print([p.x, p.y, robot.orientation, robot.sensor, robot.turret, robot.weaponCharge].join());"
     "print([robot.sensedRobots.length, robot.sensedMunitions.length, robot.killer].join());"
     "print(f instanceof Vector && p instanceof Vector);",
     {"1", "16", "7", "30", "15", "24", "17", "20", "25", "27", "22", "23", "31"},
     {"1000,10.5,20.5,5,1.5,1.5", "3,4,1.5,1.5,1.5,1.5", "0,0,", "true"}},
    {"Setters",
     "robot.sensor = 3; robot.sensor = 3; robot.turret = '2'; robot.throttle = 60;"
     "robot.orientation = 1; print(robot.throttle + ' ' + robot.dead);",
     {"21 d3", "21 d3", "26 d2", "18 d60", "19 d1"},
     {"60 false"}},
    {"ReadOnlyPropertiesIgnoreAssignment",
     "robot.money = 5; robot.dead = true; robot.killer = 1; robot.sensedRobots = 2;"
     "robot = null; delete robot; print(typeof robot + ' ' + robot.dead);"
     "print(Object.keys(this).indexOf('robot'));",
     {},
     {"object false", "-1"}},
};

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Robot, Commands, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return info.param.name; });

// Narrows each int to a byte, so the values listed must lie between 0 and 255.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(CommandBytes, SpecimenPayloads) {
  TestServer server(successReply);
  RobotRun result =
      runConnected(server,
                   "robot.purchaseWeapon(1, 2, 3, 4); robot.createRobot('', '', 7, 8, 9);"
                   "robot.taunt(''); robot.removeRobot(); quit();");
  // One request for the weapon, four for createRobot, one for the taunt and one for the removal
  // make seven. The assertion must stop the test here, since the lines below index into the list.
  ASSERT_EQ(result.requests.size(), 7u) << result.run.output;
  // A double is the tag 2 and then its eight bytes, lowest first; 1.0 is 0x3FF0000000000000. Four
  // such values of nine bytes make the 36 checked below.
  const std::vector<uint8_t> one = {2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  const std::vector<uint8_t>& weapon = result.requests[0].payload.buffer();
  ASSERT_EQ(weapon.size(), 36u);
  EXPECT_EQ(std::vector<uint8_t>(weapon.begin(), weapon.begin() + 9), one);
  // Index 4 is the last of createRobot's four requests. Each integer in it is the tag 1 and four
  // little-endian bytes, so three of them take 15.
  EXPECT_EQ(result.requests[4].command, 29);
  EXPECT_EQ(result.requests[4].payload.buffer(),
            hex({1, 7, 0, 0, 0, 1, 8, 0, 0, 0, 1, 9, 0, 0, 0}));
  // Command 4 with a payload of five bytes: the string tag 3 and a four-byte length of zero.
  EXPECT_EQ(result.requests[5].raw, hex({4, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 0}));
  EXPECT_EQ(result.requests[6].raw, hex({3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Connect, IntroducesItselfAndUsesTheLowSixteenBitsOfThePort) {
  TestServer server(successReply);
  // Adding 65536 leaves the low sixteen bits alone: 5000 + 65536 = 70536, which is 5000 again
  // modulo 65536.
  RobotRun result =
      runConnected(server,
                   "robot.connect('127.0.0.1', PORT + 65536, 'ignored'); print(robot.fireWeapon());"
                   "quit();");
  EXPECT_TRUE(linesMatch(result.run.output, {"1"}));
  std::vector<TestConnection> connections = server.connections();
  // One connection comes from runConnected and the other from the script's own connect call. Both
  // must give the same client name, whatever the script's third argument.
  ASSERT_EQ(connections.size(), 2u);
  for (const TestConnection& connection : connections) {
    EXPECT_EQ(connection.clientName, "Controller");
    EXPECT_EQ(connection.clientKind, 4);
  }
  // The exchange goes over the newer connection.
  ASSERT_EQ(result.requests.size(), 1u);
  // Connections are numbered from 0, so 1 is the one the script opened.
  EXPECT_EQ(result.requests[0].connection, 1);
}

}  // namespace
