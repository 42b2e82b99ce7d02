// Sensed robots and munitions: reply layouts, one object per id for the whole
// run, the killer lookup, hostile counts, and cached objects surviving
// garbage collections. Also the field size read part-way.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "robot/robot_run.h"

namespace {

// Checks what scripts see of sensed robots, munitions, the killer and the field size when the
// server's replies are good, short or malformed. The record builders give flat value lists, list()
// puts a count in front, and replying() serves the results by command while runConnected runs the
// row's script; the printed lines are then compared. A separate test forces garbage collections
// between two reads of the same ids, and the FieldSize suite sends raw payload bytes so that a
// reply can stop in the middle of a value.
TestValues robotRecord(int32_t id, double x, const std::string& name) {
  return {id, x, x + 1, 0.25, name, std::string("owner of ") + name};
}

// y is the negated x, so a printed position shows whether the two were swapped: x 7 reads back as
// "7 -7".
TestValues munitionRecord(int32_t id, double x) {
  return {id, x, -x};
}

// Flattens the records behind a count. The default -2 stands for the real number of records; any
// other value is written as given, so a row can announce 2 records and hold 1. The marker is not
// -1 because NegativeCount sends that as a count.
TestValues list(std::initializer_list<TestValues> records, int32_t count = -2) {
  TestValues all{count == -2 ? static_cast<int32_t>(records.size()) : count};
  for (const TestValues& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

// A double whose bits are a NaN the engine does not use for numbers.
double foreignNaN() {
  uint64_t bits = 0xFFF9000000001234ull;
  double d;
  // Copying the bytes keeps the exact bit pattern; converting the integer to double would give a
  // large ordinary number instead.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

struct SensedCase {
  std::string name;
  // Replies by command, answered in turn; the last one repeats.
  std::map<int32_t, std::vector<TestReply>> replies;
  // Run after the connecting line and followed by quit(), so a row holds neither.
  std::string script;
  std::vector<std::string> output;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name instead of
// its raw bytes.
void PrintTo(const SensedCase& row, std::ostream* os) {
  *os << row.name;
}

// Builds a handler that plays back replies for each command separately. A list in the map must
// hold at least one reply, because size() - 1 wraps around for an empty one.
TestServer::Handler replying(std::map<int32_t, std::vector<TestReply>> replies) {
  // Held through a shared pointer because the lambda's own captures are const when it is called;
  // copies of the handler also go on counting together.
  auto served = std::make_shared<std::map<int32_t, size_t>>();
  return [replies, served](const TestRequest& request) {
    auto found = replies.find(request.command);
    // Commands the row does not mention still get a well-formed answer, so a row lists just the
    // replies it is about.
    if (found == replies.end()) return successReply(request);
    size_t& turn = (*served)[request.command];
    // Clamps the turn to the last reply: with two replies, turns 0, 1, 2 and 3 use entries 0, 1, 1
    // and 1.
    const TestReply& reply = found->second[std::min(turn, found->second.size() - 1)];
    ++turn;
    return reply;
  };
}

class Sensed : public ::testing::TestWithParam<SensedCase> {};

TEST_P(Sensed, Objects) {
  const SensedCase& row = GetParam();
  TestServer server(replying(row.replies));
  RobotRun result = runConnected(server, row.script + "\nquit();");
  // Holds for rows with bad replies too: a failed read sets robot.dead, but the script runs on to
  // quit().
  EXPECT_EQ(result.run.status, 0);
  EXPECT_TRUE(linesMatch(result.run.output, row.output));
}

// The largest count the field can carry, sent with a single record behind it. The read has to fail
// on the missing records and leave an empty list.
const int32_t kHuge = std::numeric_limits<int32_t>::max();

// Rows with broken replies pin down what survives. A list that fails part-way comes back empty,
// even if its first record was whole. In KillerKeepsTheIdReadBeforeAFailure the reply is 9 and
// then an integer where text is due: the robot dies, but id 9 is kept and finds "nine". An error
// reply leaves the killer id at 0, which finds robot 0 if it was sensed. In NameTexts a name ends
// at its zero byte, a lone 0xff reads as character 255, and the two bytes c3 a9 read as the single
// character 233.
const SensedCase kSensedCases[] = {
    {"EmptyList", {{22, {okReply(list({}))}}}, "print(robot.sensedRobots.length);", {"0"}},
    {"RecordFields",
     {{22, {okReply(list({robotRecord(7, 1, "seven")}))}}},
     "var s = robot.sensedRobots[0]; var p = s.position;"
     "print([s.id, p.x, p.y, s.orientation, s.name, s.owner].join());"
     "print((s instanceof SensedRobot) + ' ' + (p instanceof Vector) + ' ' + String(s));",
     {"7,1,2,0.25,seven,owner of seven", "true true [object SensedRobot]"}},
    {"SameIdTwiceInOneReply",
     {{22, {okReply(list({robotRecord(7, 1, "a"), robotRecord(7, 2, "b")}))}}},
     "var r = robot.sensedRobots; print((r[0] === r[1]) + ' ' + r[0].name + ' ' + "
     "r[0].position.x);",
     {"true b 2"}},
    {"OneObjectPerIdAcrossReads",
     {{22,
       {okReply(list({robotRecord(7, 1, "a"), robotRecord(8, 5, "x")})),
        okReply(list({robotRecord(7, 3, "b")}))}}},
     "var a = robot.sensedRobots, b = robot.sensedRobots;"
     "print((a !== b) + ' ' + (a[0] === b[0]) + ' ' + a.length + ' ' + b.length);"
     "print(a[0].name + ' ' + a[0].position.x + ' ' + a[1].name + ' ' + a[1].position.x);",
     {"true true 2 1", "b 3 x 5"}},
    {"KillerNullUntilSeen",
     {{31, {okReply({5, std::string("n"), std::string("o")})}},
      {22, {okReply(list({robotRecord(5, 1, "five")}))}}},
     "print(robot.killer); var s = robot.sensedRobots[0];"
     "print((robot.killer === s) + ' ' + robot.killer.name);",
     {"null", "true five"}},
    {"KillerAfterAFailureLooksUpIdZero",
     {{31, {TestReply::error("no")}}, {22, {okReply(list({robotRecord(0, 1, "zero")}))}}},
     "robot.sensedRobots; print(robot.killer.name + ' ' + robot.dead);",
     {"zero true"}},
    {"KillerKeepsTheIdReadBeforeAFailure",
     {{31, {okReply({9, 1})}}, {22, {okReply(list({robotRecord(9, 1, "nine")}))}}},
     "robot.sensedRobots; print(robot.killer.name + ' ' + robot.dead);",
     {"nine true"}},
    {"MunitionIdentity",
     {{23,
       {okReply(list({munitionRecord(3, 1), munitionRecord(4, 5)})),
        okReply(list({munitionRecord(4, 7)}))}}},
     "var a = robot.sensedMunitions, b = robot.sensedMunitions;"
     "print((a[1] === b[0]) + ' ' + a[1].position.x + ' ' + a[1].position.y + ' ' + a[0].id);"
     "print((a[0] instanceof SensedMunition) + ' ' + Object.keys(a[0]).length);",
     {"true 7 -7 3", "true 0"}},
    {"FewerRecordsThanCounted",
     {{22, {okReply(list({robotRecord(7, 1, "a")}, 2))}}},
     "print(robot.sensedRobots.length + ' ' + robot.dead);",
     {"0 true"}},
    {"NegativeCount",
     {{23, {okReply(list({munitionRecord(1, 1)}, -1))}}},
     "print(robot.sensedMunitions.length + ' ' + robot.dead);",
     {"0 true"}},
    {"HugeCounts",
     {{22, {okReply(list({robotRecord(7, 1, "a")}, kHuge))}},
      {23, {okReply(list({munitionRecord(1, 1)}, kHuge))}}},
     "print(robot.sensedRobots.length + ' ' + robot.sensedMunitions.length + ' ' + robot.dead);",
     {"0 0 true"}},
    {"FailedReadKeepsEarlierObjects",
     {{22,
       {okReply(list({robotRecord(7, 1, "a")})), TestReply::error("no"),
        okReply(list({robotRecord(7, 2, "b")}))}}},
     "var s = robot.sensedRobots[0]; robot.sensedRobots; print(s.name);"
     "print((robot.sensedRobots[0] === s) + ' ' + s.name);",
     {"a", "true b"}},
    {"NameTexts",
     {{22,
       {okReply(list({robotRecord(1, 1, std::string("ab\0cd", 5)), robotRecord(2, 1, "\xff"),
                      robotRecord(3, 1, "\xc3\xa9")}))}}},
     "var r = robot.sensedRobots;"
     "print(r[0].name + ' ' + r[0].name.length + ' ' + r[1].name.charCodeAt(0) + ' ' +"
     " r[2].name.charCodeAt(0));",
     {"ab 2 255 233"}},
    {"ForeignNaNsReadAsNaN",
     {{22, {okReply({1, 1, foreignNaN(), 2.0, foreignNaN(), std::string(), std::string()})}},
      {15, {okReply({foreignNaN()})}},
      {16, {okReply({foreignNaN(), foreignNaN()})}}},
     "var s = robot.sensedRobots[0];"
     "print([s.position.x, s.orientation, robot.health, robot.position.y].join());",
     {"NaN,NaN,NaN,NaN"}},
    {"PositionsAreFreshVectors",
     {{22, {okReply(list({robotRecord(7, 1, "a")}))}}},
     "var s = robot.sensedRobots[0], p = s.position, q = s.position; p.x = 99;"
     "print((p !== q) + ' ' + q.x + ' ' + s.position.x);",
     {"true 1 1"}},
    {"AssignmentsChangeNothing",
     {{22, {okReply(list({robotRecord(7, 1, "a")}))}}},
     "var s = robot.sensedRobots[0]; s.name = 'x'; s.id = 3; s.position = null;"
     "print(s.name + ' ' + s.id + ' ' + s.position.x);",
     {"a 7 1"}},
    {"ClassShape",
     {},
     "var s = new SensedRobot(1, 2), m = new SensedMunition('a', 'b'), k = [];"
     "for (var key in s) k.push(key);"
     "print(k.join() + ' ' + SensedRobot.length + ' ' + SensedMunition.length);"
     "print([s.id, s.position.x, s.position.y, s.orientation, s.name, s.owner].join());"
     "print([m.id, m.position.x, m.position.y].join());"
     "try { SensedRobot.prototype.id; } catch (e) { print(e instanceof TypeError); }",
     {"id,position,orientation,name,owner 2 2", "-1,0,0,0,(unknown),(unknown)", "-1,0,0", "true"}},
    {"ScriptMadeObjectsStayOutOfTheCache",
     {{31, {okReply({-1, std::string(), std::string()})}}},
     "var s = new SensedRobot(1, 2); print(robot.killer);",
     {"null"}},
};

// Names tests after their rows, so row names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Robot, Sensed, ::testing::ValuesIn(kSensedCases),
                         [](const auto& info) { return info.param.name; });

// Cached objects are roots: after collections forced by allocation pressure
// under the engine's heap limit, the cache still gives the very objects the
// script marked, now holding the newer reply's data.
TEST(SensedCaches, SurviveGarbageCollection) {
  // Counts the robot reads, so the handler can tell the first reply from the second.
  auto call = std::make_shared<int>(0);
  TestServer server([call](const TestRequest& request) {
    // Names robot 150 as the killer, which the script expects to be the same object as again[150].
    if (request.command == 31) return okReply({150, std::string(), std::string()});
    if (request.command != 22 && request.command != 23) return successReply(request);
    // Moves the robots by 1000 between reads: robot 7 is at x 7 in the first reply and 1007 in the
    // second, and the script accepts only i + 1000. Munitions stay in round 0, so their y is -id
    // both times.
    int round = request.command == 22 ? (*call)++ : 0;
    // The leading count must equal the number of ids in the loop below.
    TestValues values{200};
    for (int32_t id = 0; id < 200; ++id) {
      TestValues record = request.command == 22
                              ? robotRecord(id, id + 1000.0 * round, "r" + std::to_string(id))
                              : munitionRecord(id, id);
      values.insert(values.end(), record.begin(), record.end());
    }
    return okReply(values);
  });
  // The marks are properties set by the script, so an object created anew would lack them. Once
  // first and shells are null, the script itself holds none of the sensed objects, and 40 rounds
  // of 20000 junk entries, 800000 in all, press the collector to run. The final count reaches 200
  // only if each pair kept its marks and shows the expected data. The timeout is raised to 60
  // seconds for this work.
  RobotRun result = runConnected(
      server,
      "var first = robot.sensedRobots, shells = robot.sensedMunitions;"
      "for (var i = 0; i < 200; i++) { first[i].mark = i; shells[i].mark = -i; }"
      "first = shells = null;"
      "for (var round = 0; round < 40; round++) {"
      "  var junk = [];"
      "  for (var j = 0; j < 20000; j++) junk.push({ a: [j, j + 1], s: 'x' + j });"
      "}"
      "junk = null;"
      "var again = robot.sensedRobots, shellsAgain = robot.sensedMunitions, ok = 0;"
      "for (var i = 0; i < 200; i++) {"
      "  var s = again[i], m = shellsAgain[i];"
      "  if (s.mark === i && s.id === i && s.position.x === i + 1000 && s.name === 'r' + i &&"
      "      m.mark === -i && m.position.y === -i) ok++;"
      "}"
      "print(ok + ' ' + (robot.killer === again[150]));"
      "quit();",
      std::chrono::seconds(60));
  EXPECT_EQ(result.run.status, 0) << result.run.output;
  EXPECT_TRUE(linesMatch(result.run.output, {"200 true"}));
}

// The field size keeps each value read before a failure; the others stay 10.
struct FieldSizeCase {
  std::string name;
  std::vector<uint8_t> reply;  // no error text before the doubles
  std::string output;
};

void PrintTo(const FieldSizeCase& row, std::ostream* os) {
  *os << row.name;
}

// Encodes the values without the leading error text, which the field size reply does not have.
// okPayload puts an empty string first, and its encoding takes up the five bytes skipped here.
std::vector<uint8_t> bare(const TestValues& values) {
  Message_t payload = okPayload(values);
  return std::vector<uint8_t>(payload.buffer().begin() + 5, payload.buffer().end());
}

class FieldSize : public ::testing::TestWithParam<FieldSizeCase> {};

TEST_P(FieldSize, PartialReads) {
  const FieldSizeCase& row = GetParam();
  std::vector<uint8_t> reply = row.reply;
  // Answers with the same bytes whatever the command, so the script reads the field size once,
  // into f, and prints from that.
  TestServer server([reply](const TestRequest&) { return TestReply::payload(reply); });
  RobotRun result = runConnected(
      server, "var f = robot.fieldSize; print(f.x + ',' + f.y + ' ' + robot.dead); quit();");
  EXPECT_TRUE(linesMatch(result.run.output, {row.output}));
}

// x is stored before y is read, so a reply that fails at its second value gives "3,10", while one
// that fails at the first leaves "10,10". Values after the two doubles are no failure:
// ExtraValuesIgnored leaves robot.dead false.
const FieldSizeCase kFieldSizeCases[] = {
    {"Whole", bare({3.0, 4.0}), "3,4 false"},
    {"ExtraValuesIgnored", bare({3.0, 4.0, 5}), "3,4 false"},
    {"StartsWithAString", bare({std::string()}), "10,10 true"},
    {"SecondIsAString", bare({3.0, std::string()}), "3,10 true"},
    {"SecondMissing", bare({3.0}), "3,10 true"},
    {"SecondCutShort", {2, 0, 0, 0, 0, 0, 0, 0x08, 0x40, 2, 0, 0}, "3,10 true"},
    {"Empty", {}, "10,10 true"},
};

INSTANTIATE_TEST_SUITE_P(Robot, FieldSize, ::testing::ValuesIn(kFieldSizeCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
