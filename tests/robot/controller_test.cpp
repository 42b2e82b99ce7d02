// Controller_t against the test server, in process: reply layouts, the error
// text convention, out-parameters written as they are read, and counts that
// the reply cannot hold.
#include "link/controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "robot/robot_run.h"

namespace {

// What an operation gave: its values as text, or "fails: TEXT".
using Operation = std::function<std::string(Controller_t&)>;

// Checks how Controller_t decodes replies, with a server that returns one prepared payload
// whatever the request. A row joins an operation, the payload bytes and the expected text; one
// group of helpers builds payloads and another turns results into text, so that success and
// failure are compared in the same way. Helpers for calls with out-parameters catch the exception
// themselves, to show what was written before it; the others let it reach ReadAsLaidOut, which
// turns it into "fails: " and the message. Two further tests cover sending without a connection
// and the bytes of the introduction.
struct ReplyCase {
  std::string name;
  Operation operation;
  std::vector<uint8_t> replyPayload;
  std::string expected;
};

std::vector<uint8_t> bytes(const Message_t& m) {
  return m.buffer();
}

// By default okPayload puts the error text that most replies start with in front of the values;
// passing false leaves it out, as getFieldSize expects.
std::vector<uint8_t> values(const TestValues& v, bool errorText = true) {
  if (errorText) return bytes(okPayload(v));
  Message_t m;
  for (const TestValue& value : v) {
    // The C++ type of a listed value decides its encoding: 3.0 is sent as a double but 3 as a
    // 32-bit integer. A variant holds one alternative, so just one of these tests matches.
    if (const double* d = std::get_if<double>(&value)) m.appendDouble(*d);
    if (const int32_t* i = std::get_if<int32_t>(&value)) m.appendInt(*i);
    if (const std::string* s = std::get_if<std::string>(&value)) m.appendString(*s);
  }
  return bytes(m);
}

std::vector<uint8_t> errorText(const std::string& text, const TestValues& after = {}) {
  Message_t m;
  m.appendString(text);
  std::vector<uint8_t> out = bytes(m);
  // The text before these values already fills the error text's place, so they are encoded without
  // another one.
  std::vector<uint8_t> rest = values(after, false);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::string fieldSize(Controller_t& c) {
  // The starting values differ from those in the replies, so an out-parameter that was never
  // written stays visible. A reply of 3.0 and then a string gives "3.000000 -1.000000 fails: ...".
  double w = -1, h = -1;
  std::string outcome;
  try {
    c.getFieldSize(w, h);
  } catch (const std::exception& e) {
    outcome = std::string(" fails: ") + e.what();
  }
  return std::to_string(w) + " " + std::to_string(h) + outcome;
}

std::string killer(Controller_t& c) {
  // As in fieldSize, the starting values show how far reading got: a reply holding 9 and then an
  // integer changes id alone and leaves "a0" and "b0".
  int32_t id = -7;
  std::string a = "a0", b = "b0", outcome;
  try {
    c.getKiller(id, a, b);
  } catch (const std::exception& e) {
    outcome = std::string(" fails: ") + e.what();
  }
  return std::to_string(id) + " " + a + " " + b + outcome;
}

// Each record ends in a semicolon, so no records give an empty text, and an empty name still shows
// as two commas in a row. std::to_string prints doubles with six decimals, hence 1.000000 in the
// table.
std::string robots(Controller_t& c) {
  std::string text;
  for (const SensedRobot_t& r : c.getSensedRobots()) {
    text += std::to_string(r.id) + ":" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
            std::to_string(r.orientation) + "," + r.name + "," + r.owner + ";";
  }
  return text;
}

std::string munitions(Controller_t& c) {
  std::string text;
  for (const SensedMunition_t& m : c.getSensedMunitions()) {
    text += std::to_string(m.id) + ":" + std::to_string(m.x) + "," + std::to_string(m.y) + ";";
  }
  return text;
}

std::string money(Controller_t& c) {
  return std::to_string(c.getMoney());
}
std::string health(Controller_t& c) {
  return std::to_string(c.getHealth());
}

// The pair comes back as a return value, so a reply cut short after its first number shows only
// the failure, unlike in fieldSize.
std::string position(Controller_t& c) {
  auto p = c.getPosition();
  return std::to_string(p.first) + " " + std::to_string(p.second);
}

// The order must follow the layout of a record in the reply: id, x, y, orientation, name, owner.
// Only the id and the name vary, which is enough to tell records apart.
TestValues robotRecord(int32_t id, const std::string& name) {
  return {id, 1.0, 2.0, 3.0, name, std::string("owner")};
}

// Flattens the parts into one list, so that a row can write the count, the records and trailing
// values separately.
TestValues concat(std::initializer_list<TestValues> parts) {
  TestValues all;
  for (const TestValues& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void PrintTo(const ReplyCase& row, std::ostream* os) {
  *os << row.name;
}

class ControllerReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ControllerReplies, ReadAsLaidOut) {
  const ReplyCase& row = GetParam();
  std::vector<uint8_t> reply = row.replyPayload;
  // The lambda holds its own copy of the payload and ignores the request, so the row's operation
  // alone decides how the bytes are read.
  TestServer server([reply](const TestRequest&) { return TestReply::payload(reply); });
  Controller_t controller;
  // Connecting stays outside the try block, so a failed connection cannot pass for a failure to
  // read the reply.
  controller.connect("127.0.0.1", server.port());
  std::string result;
  try {
    result = row.operation(controller);
  } catch (const std::exception& e) {
    result = std::string("fails: ") + e.what();
  }
  EXPECT_EQ(result, row.expected);
}

// 2147483647 records could never fit in the short replies below, so this count has to be refused.
const int32_t kHugeCount = std::numeric_limits<int32_t>::max();

const ReplyCase kReplyCases[] = {
    {"ErrorTextIsTheFailure", health, errorText("x"), "fails: x"},
    {"ErrorTextHidesValues", health, errorText("x", {2.5}), "fails: x"},
    {"MissingValue", money, values({}), "fails: Reached end of message"},
    {"WrongKind", money, values({2.5}), "fails: The next value in the message is not an integer"},
    {"ExtraValuesIgnored", money, values({1000, 3, std::string("x")}), "1000"},
    {"NoErrorTextIsAFailure", money, values({1000}, false),
     "fails: The next value in the message is not a string"},
    {"PositionPair", position, values({3.0, 4.0}), "3.000000 4.000000"},
    {"PositionCutShort", position, values({3.0}), "fails: Reached end of message"},
    {"FieldSizeHasNoErrorText", fieldSize, values({3.0, 4.0}, false), "3.000000 4.000000"},
    {"FieldSizeStartingWithAString", fieldSize, values({std::string()}, false),
     "-1.000000 -1.000000 fails: The next value in the message is not a double"},
    {"FieldSizeKeepsTheFirstValue", fieldSize, values({3.0, std::string()}, false),
     "3.000000 -1.000000 fails: The next value in the message is not a double"},
    {"KillerOutParameters", killer, values({9, std::string("n"), std::string("o")}), "9 n o"},
    {"KillerKeepsTheIdRead", killer, values({9, 1}),
     "9 a0 b0 fails: The next value in the message is not a string"},
    {"KillerErrorText", killer, errorText("gone"), "-7 a0 b0 fails: gone"},
    {"RobotRecords", robots,
     values(concat({{2}, robotRecord(7, "seven"), robotRecord(-3, ""), {99}})),
     "7:1.000000,2.000000,3.000000,seven,owner;-3:1.000000,2.000000,3.000000,,owner;"},
    {"NoRecords", robots, values({0}), ""},
    {"FewerRobotsThanCounted", robots, values(concat({{2}, robotRecord(7, "")})),
     "fails: Unexpected end of message"},
    {"NegativeRobotCount", robots, values({-1}), "fails: Unexpected end of message"},
    {"HugeRobotCount", robots, values(concat({{kHugeCount}, robotRecord(7, "")})),
     "fails: Unexpected end of message"},
    // A count the bytes could hold, yet a record of the wrong kinds.
    {"MalformedRobotRecord", robots, values({1, 7, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}),
     "fails: The next value in the message is not a string"},
    {"MunitionRecords", munitions, values({2, 5, 1.0, 2.0, 6, 3.0, 4.0}),
     "5:1.000000,2.000000;6:3.000000,4.000000;"},
    {"NegativeMunitionCount", munitions, values({std::numeric_limits<int32_t>::min()}),
     "fails: Unexpected end of message"},
    {"HugeMunitionCount", munitions, values({kHugeCount, 5, 1.0, 2.0}),
     "fails: Unexpected end of message"},
};

INSTANTIATE_TEST_SUITE_P(Robot, ControllerReplies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return info.param.name; });

TEST(ControllerLink, CommandsBeforeConnectFailAtTheSend) {
  Controller_t controller;
  try {
    // With no connection the call must throw; if it returns, FAIL records the failure and leaves
    // the test.
    controller.fireWeapon();
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error sending message to server");
  }
}

TEST(ControllerLink, IntroducesItselfAsControllerOfKindFour) {
  TestServer server;
  Controller_t controller;
  controller.connect("127.0.0.1", server.port());
  // Has to come before connections()[0] is read, since that needs at least one recorded
  // connection; the assertion ends the test if none arrives.
  ASSERT_TRUE(server.waitForConnections(1));
  // Unlike values in a payload, these fields carry no type tags: four letters, a 32-bit 1, the
  // name's length of 10, its ten characters without a terminator, and a 32-bit 4. That is 4 + 4 +
  // 4 + 10 + 4 = 26 bytes, with the numbers little-endian.
  std::vector<uint8_t> expected = {'Z', 'K', 'R', 'Q', 1, 0, 0, 0, 10, 0, 0, 0};
  for (char ch : std::string("Controller")) expected.push_back(static_cast<uint8_t>(ch));
  for (uint8_t b : {4, 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(server.connections()[0].handshake, expected);
}

}  // namespace
