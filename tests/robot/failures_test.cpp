// How robot natives meet failures: argument checks and conversions that send
// nothing, the link-failure rule with each native's neutral result, and the
// natives whose failures become script Errors.
#include <gtest/gtest.h>

#include "robot/robot_run.h"

namespace {

// One row for two suites that read the output field differently. ArgumentFailures compares it with
// everything the run prints, while LinkFailureRule places it between two "dead" lines that the
// test adds itself.
struct ScriptCase {
  std::string name;
  std::string script;
  std::vector<std::string> output;
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter in
// failure messages.
void PrintTo(const ScriptCase& row, std::ostream* os) {
  *os << row.name;
}

// The result becomes part of the test's name, so row names must be unique within a table and hold
// only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  return info.param.name;
}

// Argument counts and conversions: checked before anything is sent; a wrong
// count stops the script silently, a failed conversion leaves the engine's own
// exception. Neither touches the flags.
class ArgumentFailures : public ::testing::TestWithParam<ScriptCase> {};

// The appended line tells the two kinds of failure apart. A script whose exception was caught goes
// on and prints "dead false", while a script stopped for a wrong count never gets there, so its
// row must not list that line. The exit status is 0 either way.
TEST_P(ArgumentFailures, SendNothing) {
  const ScriptCase& row = GetParam();
  TestServer server(successReply);
  RobotRun result = runConnected(server, row.script + "\nprint('dead ' + robot.dead); quit();");
  EXPECT_EQ(result.run.status, 0);
  EXPECT_TRUE(linesMatch(result.run.output, row.output));
  // An empty list shows that the check or conversion failed before any command left the client,
  // although the link was up.
  EXPECT_EQ(result.sent(), std::vector<std::string>());
}

// Builds the source of an object whose conversion throws: throwing("valueOf", "b") gives {
// valueOf() { throw new Error('b'); } }. The text goes between single quotes, so it must not
// contain one.
std::string throwing(const std::string& method, const std::string& text) {
  return "{ " + method + "() { throw new Error('" + text + "'); } }";
}

// The try blocks with finally show that a wrong count is no exception: the script stops without
// running the finally block, so 'f' is never printed. In ConversionsRunInOrder the first argument
// converts and prints "name", the second throws "owner", and the third, which would throw "never",
// is not touched. In SetterConversionsFail all four setters throw, so n is 4 and the throttle
// still reads 0.
const ScriptCase kArgumentCases[] = {
    {"CreateRobotFourArguments",
     "print('a'); robot.createRobot('a', 'b', 1, 2); print('b');",
     {"a"}},
    {"CreateRobotSixArguments", "try { robot.createRobot('a', 'b', 1, 2, 3, 4); } finally {}", {}},
    {"PurchaseBatteryNone", "robot.purchaseBattery();", {}},
    {"PurchaseBatteryTwo", "robot.purchaseBattery(1, 2);", {}},
    {"PurchaseEngineOne", "robot.purchaseEngine(1);", {}},
    {"PurchaseSensorTwo", "robot.purchaseSensor(1, 2);", {}},
    {"PurchaseTurretThree", "robot.purchaseTurret(1, 2, 3);", {}},
    {"PurchaseWeaponThree", "robot.purchaseWeapon(1, 2, 3);", {}},
    {"PurchaseSolarPanelNone", "robot.purchaseSolarPanel();", {}},
    {"TauntNone", "print(robot.taunt.length); robot.taunt(); print('b');", {"0"}},
    {"TauntTwo", "robot.taunt('a', 'b');", {}},
    {"IntegerConversionFails",
     "try { robot.createRobot('a', 'b', 1, 2, NaN); } catch (e) { print(e instanceof TypeError); }",
     {"true", "dead false"}},
    {"ConversionsRunInOrder",
     "try { robot.createRobot({ toString() { print('name'); return 'n'; } }, " +
         throwing("toString", "owner") + ", " + throwing("valueOf", "never") +
         ", 1, 2); } catch (e) { print(e.message); }",
     {"name", "owner", "dead false"}},
    {"NumberConversionFails",
     "try { robot.purchaseEngine(1, " + throwing("valueOf", "b") +
         "); } catch (e) { print(e.message); }",
     {"b", "dead false"}},
    {"TauntConversionFails",
     "try { robot.taunt(" + throwing("toString", "t") + "); } catch (e) { print(e.message); }",
     {"t", "dead false"}},
    {"ConnectConversionFails",
     "try { robot.connect('127.0.0.1', Infinity); } catch (e) { print(e instanceof TypeError); }",
     {"true", "dead false"}},
    {"SetterConversionsFail",
     "var n = 0; try { robot.sensor = " + throwing("valueOf", "s") +
         "; } catch (e) { n++; }"
         "try { robot.turret = " +
         throwing("valueOf", "t") +
         "; } catch (e) { n++; }"
         "try { robot.throttle = " +
         throwing("valueOf", "th") +
         "; } catch (e) { n++; }"
         "try { robot.orientation = " +
         throwing("valueOf", "o") +
         "; } catch (e) { n++; }"
         "print(n + ' ' + robot.throttle);",
     {"4 0", "dead false"}},
    {"ConstructorCountsStopSilently",
     "print(new SensedRobot(1, 2).id); try { new SensedMunition(1); } finally { print('f'); }",
     {"-1"}},
};

INSTANTIATE_TEST_SUITE_P(Robot, ArgumentFailures, ::testing::ValuesIn(kArgumentCases), caseName);

// The link-failure rule: the failure is discarded, the native gives its
// neutral result, robot.dead turns true and the event loop ends by itself.
enum class LinkFault { kErrorText, kServerCloses, kNeverConnected };

// Each row runs under each fault, because the script must see the same result whichever way the
// link fails.
class LinkFailureRule : public ::testing::TestWithParam<std::tuple<ScriptCase, LinkFault>> {};

TEST_P(LinkFailureRule, NeutralResults) {
  const ScriptCase& row = std::get<0>(GetParam());
  LinkFault fault = std::get<1>(GetParam());
  // Each request is answered with an error text or by closing the connection. Under
  // kNeverConnected the script is not pointed at this server, so it stays idle.
  TestServer server([fault](const TestRequest&) {
    return fault == LinkFault::kServerCloses ? TestReply::close() : TestReply::error("boom");
  });
  // No quit(): the failure itself must end the run, before any timer runs.
  std::string script = "print('dead ' + robot.dead);\n" + row.script +
                       "\nprint('dead ' + robot.dead);"
                       "setTimeout(function() { print('timer'); }, 0);";
  ClientRun run;
  // This run skips runConnected, so the natives are called on a link that was never opened.
  if (fault == LinkFault::kNeverConnected) {
    run = runClient({"s.js"}, {{"s.js", script}});
  } else {
    run = runConnected(server, script).run;
  }
  // The flag must be false before the row's script and true after it, which shows that the row
  // itself caused the change. For Taunt the whole output is "dead false", "0", "dead true"; a
  // "timer" line would mean the loop had gone on.
  std::vector<std::string> expected = {"dead false"};
  expected.insert(expected.end(), row.output.begin(), row.output.end());
  expected.push_back("dead true");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(linesMatch(run.output, expected));
}

// Neutral does not mean zero throughout: fieldSize gives 10,10, killer gives null and the sensed
// lists give real empty arrays. The throttle reads back the 50 just set although sending it
// failed. Rows with several calls also show that natives used after the first failure stay neutral
// and do not throw.
const ScriptCase kRuleCases[] = {
    {"Taunt", "print(robot.taunt('x'));", {"0"}},
    {"FireWeapon", "print(robot.fireWeapon());", {"0"}},
    {"NumberGetters",
     "print([robot.health, robot.energy, robot.orientation, robot.sensor, robot.turret,"
     " robot.weaponCharge, robot.kills].join());",
     {"0,0,0,0,0,0,0"}},
    {"Position",
     "var p = robot.position; print(p.x + ',' + p.y + ' ' + (p instanceof Vector));",
     {"0,0 true"}},
    {"FieldSize", "var f = robot.fieldSize; print(f.x + ',' + f.y);", {"10,10"}},
    {"Setters",
     "robot.sensor = 1; robot.turret = 2; robot.orientation = 3; robot.throttle = 50;"
     "print(robot.throttle);",
     {"50"}},
    {"Killer", "print(robot.killer);", {"null"}},
    {"SensedLists",
     "var r = robot.sensedRobots, m = robot.sensedMunitions;"
     "print(Array.isArray(r) + ' ' + r.length + ' ' + Array.isArray(m) + ' ' + m.length);",
     {"true 0 true 0"}},
};

std::string ruleCaseName(const ::testing::TestParamInfo<std::tuple<ScriptCase, LinkFault>>& info) {
  // Indexed by the enum's value, so the order must match LinkFault; a new fault needs an entry
  // here too. A resulting name is Taunt_ErrorText.
  const char* faults[] = {"ErrorText", "ServerCloses", "NeverConnected"};
  return std::get<0>(info.param).name + "_" + faults[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Robot, LinkFailureRule,
                         ::testing::Combine(::testing::ValuesIn(kRuleCases),
                                            ::testing::Values(LinkFault::kErrorText,
                                                              LinkFault::kServerCloses,
                                                              LinkFault::kNeverConnected)),
                         ruleCaseName);

// Both zero-delay timers are due in the same step. The first kills the link by reading health, yet
// the second still prints. The interval's next tick and the 200 ms timer never run, and no quit()
// is needed.
TEST(LinkFailureRuleInTimers, TheLoopEndsAfterTheCurrentStep) {
  TestServer server([](const TestRequest&) { return TestReply::error("boom"); });
  RobotRun result = runConnected(
      server,
      "setInterval(function() { print('tick ' + robot.health + ' ' + robot.dead); }, 0);"
      "setTimeout(function() { print('same step'); }, 0);"
      "setTimeout(function() { print('next step'); }, 200);");
  EXPECT_FALSE(result.run.timedOut);
  EXPECT_EQ(result.run.status, 0);
  EXPECT_TRUE(linesMatch(result.run.output, {"tick 0 true", "same step"}));
}

// A failure in connect, createRobot, removeRobot, the purchases, enterSimulation
// or the money getter is a script Error carrying the failure's text; the flags
// stay as they are.
struct ErrorCase {
  std::string name;
  // Pasted into a script with a semicolon added after it, so it carries none of its own.
  std::string statement;
  // The bare message, as e.message gives it; the uncaught test puts the place and "Error: " in
  // front.
  std::string text;
};

void PrintTo(const ErrorCase& row, std::ostream* os) {
  *os << row.name;
}

class FailuresAsErrors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  // Commands 7 and 2 get a success reply that lacks the value the client then reads, so the error
  // arises while decoding: "Reached end of message". The others are refused with their own code in
  // the text, so a matching message also proves which command was sent.
  static TestReply reply(const TestRequest& request) {
    if (request.command == 7 || request.command == 2) return okReply();  // a value missing
    return TestReply::error("refused: " + std::to_string(request.command));
  }
};

// After the catch the script must still be running with robot.dead false, unlike under the
// link-failure rule.
TEST_P(FailuresAsErrors, Caught) {
  const ErrorCase& row = GetParam();
  TestServer server(reply);
  RobotRun result = runConnected(server, "try { " + row.statement +
                                             "; } catch (e) { print(e instanceof Error); "
                                             "print(e.message); } print(robot.dead); quit();");
  EXPECT_EQ(result.run.status, 0);
  EXPECT_TRUE(linesMatch(result.run.output, {"true", row.text, "false"}));
}

TEST_P(FailuresAsErrors, UncaughtIsReportedAndTheRunEnds) {
  const ErrorCase& row = GetParam();
  TestServer server(reply);
  RobotRun result = runConnected(server, row.statement + ";\nprint('not reached'); quit();");
  EXPECT_FALSE(result.run.timedOut);
  EXPECT_EQ(result.run.status, 0);
  EXPECT_TRUE(linesMatch(result.run.output, {"s.js:2: Error: " + row.text}));
}

// ConnectRefused gets its text from the client, since port 0 leads to no server. In the "refused"
// rows the number is the command code that the member must send.
const ErrorCase kErrorCases[] = {
    {"ConnectRefused", "robot.connect('127.0.0.1', 0)", "Unable to connect"},
    {"CreateRobot", "robot.createRobot('a', 'b', 1, 2, 3)", "Reached end of message"},
    {"RemoveRobot", "robot.removeRobot()", "refused: 3"},
    {"PurchaseEngine", "robot.purchaseEngine(1, 2)", "refused: 8"},
    {"PurchaseSensor", "robot.purchaseSensor(1, 2, 3)", "refused: 9"},
    {"PurchaseBattery", "robot.purchaseBattery(1)", "refused: 10"},
    {"PurchaseTurret", "robot.purchaseTurret(1, 2)", "refused: 11"},
    {"PurchaseWeapon", "robot.purchaseWeapon(1, 2, 3, 4)", "refused: 12"},
    {"PurchaseSolarPanel", "robot.purchaseSolarPanel(1)", "refused: 13"},
    {"EnterSimulation", "robot.enterSimulation()", "refused: 14"},
    {"Money", "robot.money", "Reached end of message"},
};

INSTANTIATE_TEST_SUITE_P(Robot, FailuresAsErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return info.param.name; });

// "bad " takes indexes 0 to 3, so index 4 is the byte 0xff, which must arrive as the single
// character code 255. The space after \xff also ends the hex escape, which would otherwise take in
// the "b" of "byte".
TEST(FailuresAsErrors, ServerTextThatIsNotUtf8ReachesTheScript) {
  TestServer server([](const TestRequest&) { return TestReply::error("bad \xff byte"); });
  RobotRun result = runConnected(
      server, "try { robot.money; } catch (e) { print(e.message.charCodeAt(4)); } quit();");
  EXPECT_TRUE(linesMatch(result.run.output, {"255"}));
}

// createRobot sends its four commands in order, each only after the one before
// has succeeded.
struct CreateCase {
  int32_t failing;  // the command answered with an error text; 0 for none
  // One entry per request: the command code, then its values, with strings in quotes and integers
  // marked by i.
  std::vector<std::string> sent;
  // The value createRobot returns, or the message of the error it throws.
  std::string output;
};

void PrintTo(const CreateCase& row, std::ostream* os) {
  *os << "failing " << row.failing;
}

class CreateRobotSequence : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateRobotSequence, StopsAtTheFirstFailure) {
  const CreateCase& row = GetParam();
  int32_t failing = row.failing;
  // Only the chosen command is refused; the rest go to successReply, so the sequence runs normally
  // up to that point.
  TestServer server([failing](const TestRequest& request) {
    if (request.command == failing) return TestReply::error("no " + std::to_string(failing));
    return successReply(request);
  });
  RobotRun result = runConnected(
      server,
      "try { print(robot.createRobot('n', 'o', 1, 2, 3)); } catch (e) { print(e.message); }"
      "quit();");
  // The refused command is itself in the list, since it was sent before its answer came; nothing
  // may follow it.
  EXPECT_EQ(result.sent(), row.sent);
  EXPECT_TRUE(linesMatch(result.run.output, {row.output}));
}

// With 6 failing, 2 and 5 succeed, 6 is sent and refused, and 29 is never sent, so the script
// prints "no 6". With 0 no command matches, all four go out and the call returns 42.
const CreateCase kCreateCases[] = {
    {0, {"2", "5 'n'", "6 'o'", "29 i1 i2 i3"}, "42"},
    {2, {"2"}, "no 2"},
    {5, {"2", "5 'n'"}, "no 5"},
    {6, {"2", "5 'n'", "6 'o'"}, "no 6"},
    {29, {"2", "5 'n'", "6 'o'", "29 i1 i2 i3"}, "no 29"},
};

INSTANTIATE_TEST_SUITE_P(Robot, CreateRobotSequence, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) {
                           // The row in which nothing fails is therefore named Failing0.
                           return "Failing" + std::to_string(info.param.failing);
                         });

}  // namespace
