// The robot and graphics natives run in this process, on a global of their
// own, against fake servers behind the run context's links: what each script
// makes the natives send, what they give back, and the run's flags after.
#include <gtest/gtest.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/SourceText.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/vector.h"
#include "foundation/conversions.h"
#include "graphics/graphics_object.h"
#include "host/engine.h"
#include "host/global_object.h"
#include "host/run_context.h"
#include "link/command_table.h"
#include "link/protocol.h"
#include "link/record_codec.h"
#include "link/shape_codec.h"
#include "robot/robot_object.h"
#include "robot/sensed_classes.h"
#include "support/command_layouts.h"
#include "support/fake_link_transport.h"

namespace {

// The engine starts once per process; every case gets a new global.
Engine_t* engine = nullptr;

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    engine = new Engine_t;
    ASSERT_TRUE(engine->start());
  }
  void TearDown() override { delete engine; }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

Message_t ok() {
  Message_t reply;
  reply.appendString("");
  return reply;
}

// The robot server most cases need: every command succeeds, the sensed list
// holds robots 1 and 2, the killer is robot 2.
Message_t robotAnswer(const FakeRequest& request) {
  Message_t reply = ok();
  switch (static_cast<RobotCommand>(request.command)) {
    case RobotCommand::GetSensedRobots:
      encodeSensedRobots(reply, std::vector<SensedRobot_t>{{1, 10, 20, 0.5, "alpha", "a"},
                                                           {2, 30, 40, 1.5, "beta", "b"}});
      break;
    case RobotCommand::GetKiller:
      encodeKiller(reply, 2, "beta", "b");
      break;
    case RobotCommand::GetMoney:
      reply.appendInt(250);
      break;
    default:
      break;
  }
  return reply;
}

struct NativeCase {
  std::string name;
  std::string script;  // its completion value is compared, as a string
  std::string result;
  std::vector<RobotCommand> robotCommands;
  std::vector<GraphicsCommand> graphicsCommands;
  bool robotDead = false;
  // Robot commands whose answer drops the link; every other gets robotAnswer.
  std::vector<RobotCommand> dropping = {};
  // The values of the robot requests that carry any, one request after the
  // other ("" when none does).
  std::string robotValues = "";
};

// The values of a payload, comma-separated: integers, numbers and strings.
std::string payloadValues(Message_t payload) {
  std::string out;
  while (payload.remaining() > 0) {
    if (!out.empty()) out += ",";
    switch (payload.buffer()[payload.readPos()]) {
      case Message_t::kIntegerTag:
        out += std::to_string(payload.readInt());
        break;
      case Message_t::kDoubleTag: {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", payload.readDouble());
        out += shown;
        break;
      }
      default:
        out += "'" + payload.readString() + "'";
        break;
    }
  }
  return out;
}

void PrintTo(const NativeCase& c, std::ostream* out) {
  *out << c.name;
}

// One run on a fresh global, its links on fake servers.
class InProcessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    robotServer_.answer = [this](const FakeRequest& request) {
      for (RobotCommand drop : dropping_) {
        if (request.command == commandCode(drop)) throw std::runtime_error("dropped");
      }
      return robotAnswer(request);
    };
    run_ = std::make_unique<RunContext_t>(std::make_unique<FakeLinkTransport_t>(robotServer_),
                                          std::make_unique<FakeLinkTransport_t>(graphicsServer_));
    JSContext* cx = engine->context();
    global_ = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, createGlobalObject(cx));
    ASSERT_TRUE(*global_);
    attachRunContext(cx, run_.get());
    JS::RootedObject global(cx, *global_);
    ASSERT_TRUE(defineRobotObject(cx, global));
    ASSERT_TRUE(defineGraphicsObject(cx, global));
    ASSERT_TRUE(initVectorClass(cx, global));
    ASSERT_TRUE(initSensedRobotClass(cx, global));
    ASSERT_TRUE(initSensedMunitionClass(cx, global));
  }

  void TearDown() override {
    JSContext* cx = engine->context();
    run_->releaseRoots();
    global_.reset();
    JS::LeaveRealm(cx, nullptr);
    run_.reset();
  }

  // The script's completion value as a string; "threw: MESSAGE" for an
  // uncaught exception, "stopped" for a silent stop.
  std::string evaluate(const std::string& source) {
    JSContext* cx = engine->context();
    JS::CompileOptions options(cx);
    options.setFileAndLine("case.js", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    EXPECT_TRUE(text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed));
    JS::RootedValue value(cx);
    std::string prefix;
    if (!JS::Evaluate(cx, options, text, &value)) {
      if (!JS_GetPendingException(cx, &value)) return "stopped";
      JS_ClearPendingException(cx);
      prefix = "threw: ";
    }
    std::string shown;
    if (!valueToBytes(cx, value, &shown)) {
      JS_ClearPendingException(cx);
      return "(unprintable)";
    }
    return prefix + shown;
  }

  std::vector<RobotCommand> dropping_;
  FakeServer robotServer_;
  FakeServer graphicsServer_;
  std::unique_ptr<RunContext_t> run_;
  std::unique_ptr<JS::PersistentRooted<JSObject*>> global_;
};

class NativesInProcess : public InProcessRun, public ::testing::WithParamInterface<NativeCase> {
 protected:
  void SetUp() override {
    dropping_ = GetParam().dropping;
    InProcessRun::SetUp();
    run_->controller.connect("fake", 1);
  }
};

TEST_P(NativesInProcess, SendAnswerAndFlags) {
  const NativeCase& c = GetParam();
  EXPECT_EQ(evaluate(c.script), c.result);
  std::vector<RobotCommand> sent;
  for (const FakeRequest& r : robotServer_.requests) sent.push_back(RobotCommand(r.command));
  EXPECT_EQ(sent, c.robotCommands);
  std::string values;
  for (const FakeRequest& r : robotServer_.requests) {
    std::string these = payloadValues(r.payload);
    if (these.empty()) continue;
    values += (values.empty() ? "" : " ") + these;
  }
  EXPECT_EQ(values, c.robotValues);
  std::vector<GraphicsCommand> drawn;
  for (const FakeRequest& r : graphicsServer_.requests) drawn.push_back(GraphicsCommand(r.command));
  EXPECT_EQ(drawn, c.graphicsCommands);
  EXPECT_EQ(run_->flags.robotDead != 0, c.robotDead);
  EXPECT_EQ(run_->flags.quitRequested, c.robotDead);
}

using RC = RobotCommand;
using GC = GraphicsCommand;

INSTANTIATE_TEST_SUITE_P(
    Natives, NativesInProcess,
    ::testing::Values(
        NativeCase{"ConnectIntroducesTheRobotLink",
                   "robot.connect('127.0.0.1', 5); robot.money",
                   "250",
                   {RC::GetMoney},
                   {}},
        NativeCase{"ThrottleIsClampedAndSmallChangesStayHome",
                   "robot.throttle = 150; robot.throttle = 99.5; robot.throttle = -20;"
                   " robot.throttle",
                   "-20",
                   {RC::SetThrottle, RC::SetThrottle},
                   {},
                   false,
                   {},
                   "100 -20"},
        NativeCase{"SensedRobotsKeepOneObjectPerId",
                   "var a = robot.sensedRobots, b = robot.sensedRobots;"
                   " (a[0] === b[0]) + ' ' + a[1].name + ' ' + a[1].position.x",
                   "true beta 30",
                   {RC::GetSensedRobots, RC::GetSensedRobots},
                   {}},
        NativeCase{"KillerIsTheObjectSensedBefore",
                   "var seen = robot.sensedRobots; (robot.killer === seen[1]) + ' ' +"
                   " robot.killer.owner",
                   "true b",
                   {RC::GetSensedRobots, RC::GetKiller, RC::GetKiller},
                   {}},
        NativeCase{"FailedTauntAppliesTheLinkFailureRule",
                   "robot.taunt('hi'); robot.dead + ' ' + robot.fireWeapon()",
                   "true 0",
                   {RC::Taunt},
                   {},
                   true,
                   {RC::Taunt},
                   "'hi'"},
        NativeCase{"FailedPurchaseIsAScriptErrorAndLeavesTheFlags",
                   "try { robot.purchaseBattery(5); 'no error' } catch (e) { e.message }",
                   "Error receiving response from server",
                   {RC::PurchaseBattery},
                   {},
                   false,
                   {RC::PurchaseBattery},
                   "5"},
        NativeCase{"WrongArgumentCountStopsSilently",
                   "robot.createRobot('only a name')",
                   "stopped",
                   {},
                   {}},
        NativeCase{"DrawingBeforeConnectSendsNothing",
                   "graphics.circle(1, new Vector(1, 2), 3, 1, 2, 3, 4)",
                   "0",
                   {},
                   {}},
        NativeCase{"DrawingAfterConnectSendsEachShape",
                   "graphics.connect(); graphics.circle(1, new Vector(1, 2), 3, 1.9, 2, 3, 4);"
                   " graphics.remove(1)",
                   "0",
                   {},
                   {GC::Circle, GC::Remove}}),
    [](const ::testing::TestParamInfo<NativeCase>& info) { return info.param.name; });

// The bytes behind one drawing: the native's arguments in the shape layout,
// the truncated line width first among the closing integers.
TEST_F(InProcessRun, CircleCarriesItsArgumentsInTheShapeLayout) {
  EXPECT_EQ(evaluate("graphics.connect('example', 7);"
                     " graphics.circle(5, new Vector(1, 2), 3, 1.9, 2, 3, 4)"),
            "0");
  EXPECT_EQ(graphicsServer_.openedAt, "example:7");
  EXPECT_EQ(graphicsServer_.clientName, kGraphicsClientName);
  EXPECT_EQ(graphicsServer_.clientKind, kGraphicsClientKind);
  ASSERT_EQ(graphicsServer_.requests.size(), 1u);
  ShapeRecord shape;
  ASSERT_TRUE(decodeShape(GC::Circle, graphicsServer_.requests[0].payload, &shape));
  EXPECT_EQ(shape.shapeId, 5);
  EXPECT_EQ(shape.numbers[0], 1);
  EXPECT_EQ(shape.numbers[1], 2);
  EXPECT_EQ(shape.numbers[2], 3);
  EXPECT_EQ(shape.style, (ClosingInts{1, 2, 3, 4}));
  EXPECT_FALSE(shape.alpha);
}

// With no arguments, connect goes to the protocol's default host and port
// and introduces itself as the robot client.
TEST_F(InProcessRun, RobotConnectDefaultsToTheProtocolsPort) {
  EXPECT_EQ(evaluate("robot.connect()"), "0");
  EXPECT_EQ(robotServer_.openedAt,
            std::string(kDefaultHost) + ":" + std::to_string(kDefaultRobotPort));
  EXPECT_EQ(robotServer_.clientName, kRobotClientName);
  EXPECT_EQ(robotServer_.clientKind, kRobotClientKind);
}

// Every row of the command table that a script sends, through the member its
// row names: the script's use of the member sends the row's command, every
// request carries its row's layout, and the reply in the row's layout is
// taken without an error. A row without a use here fails, so a new command
// needs its member on the script's objects.
std::string useOf(const std::string& member, CommandLink link) {
  static const std::map<std::string, std::string> robotUses = {
      {"fieldSize", "robot.fieldSize"},
      {"createRobot", "robot.createRobot('n', 'o', 1, 2, 3)"},
      {"removeRobot", "robot.removeRobot()"},
      {"taunt", "robot.taunt('hi')"},
      {"money", "robot.money"},
      {"purchaseEngine", "robot.purchaseEngine(1, 2)"},
      {"purchaseSensor", "robot.purchaseSensor(1, 2, 3)"},
      {"purchaseBattery", "robot.purchaseBattery(1)"},
      {"purchaseTurret", "robot.purchaseTurret(1, 2)"},
      {"purchaseWeapon", "robot.purchaseWeapon(1, 2, 3, 4)"},
      {"purchaseSolarPanel", "robot.purchaseSolarPanel(1)"},
      {"enterSimulation", "robot.enterSimulation()"},
      {"health", "robot.health"},
      {"position", "robot.position"},
      {"orientation", "robot.orientation; robot.orientation = 2"},
      {"throttle", "robot.throttle = 50"},
      {"sensor", "robot.sensor; robot.sensor = 2"},
      {"sensedRobots", "robot.sensedRobots"},
      {"sensedMunitions", "robot.sensedMunitions"},
      {"energy", "robot.energy"},
      {"turret", "robot.turret; robot.turret = 2"},
      {"weaponCharge", "robot.weaponCharge"},
      {"fireWeapon", "robot.fireWeapon()"},
      {"kills", "robot.kills"},
      {"killer", "robot.killer"},
  };
  static const std::map<std::string, std::string> graphicsUses = {
      {"circle", "graphics.circle(1, new Vector(1, 2), 3, 1, 2, 3, 4)"},
      {"rectangle", "graphics.rectangle(1, new Vector(1, 2), 3, 4, 0.5, 1, 2, 3, 4)"},
      {"line", "graphics.line(1, new Vector(1, 2), new Vector(3, 4), 1, 2, 3, 4)"},
      {"remove", "graphics.remove(1)"},
  };
  const auto& uses = link == CommandLink::Graphics ? graphicsUses : robotUses;
  auto found = uses.find(member);
  return found == uses.end() ? std::string() : found->second;
}

class CommandRowsInProcess : public InProcessRun {
 protected:
  void SetUp() override {
    InProcessRun::SetUp();
    robotServer_.answer = [](const FakeRequest& request) {
      const CommandRow* row = findCommand(CommandLink::Robot, request.command);
      return row ? replyOf(*row) : Message_t();
    };
    run_->controller.connect("fake", 1);
  }
};

TEST_F(CommandRowsInProcess, EveryScriptCommandIsSentInItsRowsLayout) {
  for (const CommandRow& row : kCommandTable) {
    if (row.member == nullptr) continue;
    SCOPED_TRACE(row.name);
    const std::string use = useOf(row.member, row.link);
    ASSERT_FALSE(use.empty()) << "no use of " << row.member << " in this test";
    // A fresh run for each row: the natives keep what they last sent.
    TearDown();
    SetUp();
    FakeServer& server = row.link == CommandLink::Graphics ? graphicsServer_ : robotServer_;
    server.requests.clear();
    const std::string script =
        (row.link == CommandLink::Graphics ? "graphics.connect(); " : "") + use + "; 'done'";
    EXPECT_EQ(evaluate(script), "done");
    bool sent = false;
    for (FakeRequest& request : server.requests) {
      const CommandRow* sentRow = findCommand(row.link, request.command);
      ASSERT_NE(sentRow, nullptr) << "code " << request.command;
      EXPECT_TRUE(holdsOnly(request.payload, sentRow->request)) << sentRow->name;
      sent = sent || request.command == row.code;
    }
    EXPECT_TRUE(sent) << row.member << " did not send " << row.name;
  }
}

}  // namespace
