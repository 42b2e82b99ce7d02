// Every robot and graphics command through a real socket: the client's own
// link classes talk to an in-process arena, so the layouts, the error texts
// and the link bookkeeping are checked end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "link/controller.h"
#include "link/graphics_link.h"
#include "server_fixture.h"

namespace {

// A full turn in radians. Headings are expected from 0 up to but not including this value, and
// half of it faces a robot the opposite way.
constexpr double kTwoPi = 6.283185307179586;

// Turns a command's outcome into a string that can be compared: the text of the std::runtime_error
// it threw, or "" when it succeeded. Exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::runtime_error& failure) {
    return failure.what();
  }
  return "";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own arena, an empty
// world, and robot and link ids that no other test has used up.
class ServerProtocolTest : public ::testing::Test {
 protected:
  // Only connects. The link has no robot yet, which the tests of refused commands depend on.
  std::unique_ptr<Controller_t> connectRobot() {
    auto robot = std::make_unique<Controller_t>();
    robot->connect("127.0.0.1", arena.robotPort());
    return robot;
  }

  // The robot is left in its build phase, so the caller can still buy parts before it enters or is
  // placed.
  std::unique_ptr<Controller_t> createdRobot(const std::string& name, const std::string& owner) {
    auto robot = connectRobot();
    robot->createRobot();
    robot->setName(name);
    robot->setOwner(owner);
    return robot;
  }

  // Polls `probe` every few milliseconds until it holds; false after `limit`.
  static bool eventually(const std::function<bool()>& probe,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The probe runs on the test's thread, so it may send link commands that wait for an answer.
    // Inside InProcessArena::waitFor the same command would block the very loop that has to answer
    // it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (probe()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The fixture outlives the test body, so links held in local variables are closed while this
  // arena is still serving.
  InProcessArena arena;
};

// One command with arguments of the right types. The name serves only to label a failure.
struct RobotCall {
  const char* name;
  std::function<void(Controller_t&)> call;
};

// Every robot command but getFieldSize and createRobot.
const std::vector<RobotCall>& commandsNeedingARobot() {
  // Built once, on first use, and handed out by reference. A new robot command that needs a robot
  // belongs in this list, or its refusal before createRobot goes untested.
  static const std::vector<RobotCall> calls = {
      {"removeRobot", [](Controller_t& c) { c.removeRobot(); }},
      {"taunt", [](Controller_t& c) { c.taunt("hello"); }},
      {"setName", [](Controller_t& c) { c.setName("n"); }},
      {"setOwner", [](Controller_t& c) { c.setOwner("o"); }},
      {"getMoney", [](Controller_t& c) { c.getMoney(); }},
      {"purchaseEngine", [](Controller_t& c) { c.purchaseEngine(10, 1); }},
      {"purchaseSensor", [](Controller_t& c) { c.purchaseSensor(100, 1, 1); }},
      {"purchaseBattery", [](Controller_t& c) { c.purchaseBattery(100); }},
      {"purchaseTurret", [](Controller_t& c) { c.purchaseTurret(1, 1); }},
      {"purchaseWeapon", [](Controller_t& c) { c.purchaseWeapon(10, 100, 1, 100); }},
      {"purchaseSolarPanel", [](Controller_t& c) { c.purchaseSolarPanel(1); }},
      {"enterSimulation", [](Controller_t& c) { c.enterSimulation(); }},
      {"getHealth", [](Controller_t& c) { c.getHealth(); }},
      {"getPosition", [](Controller_t& c) { c.getPosition(); }},
      {"getOrientation", [](Controller_t& c) { c.getOrientation(); }},
      {"setThrottle", [](Controller_t& c) { c.setThrottle(50); }},
      {"setOrientation", [](Controller_t& c) { c.setOrientation(1); }},
      {"getSensor", [](Controller_t& c) { c.getSensor(); }},
      {"setSensor", [](Controller_t& c) { c.setSensor(1); }},
      {"getSensedRobots", [](Controller_t& c) { c.getSensedRobots(); }},
      {"getSensedMunitions", [](Controller_t& c) { c.getSensedMunitions(); }},
      {"getEnergy", [](Controller_t& c) { c.getEnergy(); }},
      {"getTurret", [](Controller_t& c) { c.getTurret(); }},
      {"setTurret", [](Controller_t& c) { c.setTurret(1); }},
      {"getWeaponCharge", [](Controller_t& c) { c.getWeaponCharge(); }},
      {"fireWeapon", [](Controller_t& c) { c.fireWeapon(); }},
      {"setRobotParameters", [](Controller_t& c) { c.setRobotParameters(1, 2, 3); }},
      {"getKills", [](Controller_t& c) { c.getKills(); }},
      {"getKiller",
       [](Controller_t& c) {
         // getKiller returns its answer through references, so it needs variables to write to even
         // though an error is expected here.
         int32_t id = 0;
         std::string name, owner;
         c.getKiller(id, name, owner);
       }},
  };
  return calls;
}

TEST_F(ServerProtocolTest, FieldSizeAnswersOnEveryLinkBeforeAndAfterCreate) {
  WorldConfig config = testWorldConfig();
  // The sizes differ from each other and from the width of 1000 that the default field has, so
  // swapped values or an ignored setting would show.
  config.fieldWidth = 800;
  config.fieldHeight = 600;
  InProcessArena small(testServerSettings(), config);
  Controller_t robot;
  robot.connect("127.0.0.1", small.robotPort());
  double width = 0, height = 0;
  robot.getFieldSize(width, height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  robot.createRobot();
  // Cleared so that the second answer cannot pass on values left over from the first.
  width = height = 0;
  robot.getFieldSize(width, height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

TEST_F(ServerProtocolTest, EveryCommandBeforeCreateRobotFailsWithNoRobotCreated) {
  auto robot = connectRobot();
  // All commands go over the same link, so the loop also shows that an error answer leaves the
  // link in step for the next request.
  for (const RobotCall& command : commandsNeedingARobot()) {
    EXPECT_EQ(errorOf([&] { command.call(*robot); }), "No robot created") << command.name;
  }
}

TEST_F(ServerProtocolTest, BuildPhaseBuysPartsAndAnswersGettersBeforeEntering) {
  auto robot = connectRobot();
  int32_t id = robot->createRobot();
  EXPECT_GT(id, 0);
  // A link owns one robot at most: the second request is refused and the first robot stays, as the
  // calls after it show.
  EXPECT_EQ(errorOf([&] { robot->createRobot(); }), "Robot already created");
  EXPECT_EQ(errorOf([&] { robot->setName("Alpha"); }), "");
  EXPECT_EQ(errorOf([&] { robot->setOwner("Tester"); }), "");
  EXPECT_EQ(errorOf([&] { robot->setRobotParameters(300, -5, 7); }), "");

  // The values before entering: the full starting money, full health, no kills, and the position
  // 0, 0 because the robot has no place on the field yet.
  EXPECT_EQ(robot->getMoney(), 1000);
  EXPECT_EQ(robot->getPosition(), std::make_pair(0.0, 0.0));
  EXPECT_EQ(robot->getHealth(), 100.0);
  EXPECT_EQ(robot->getKills(), 0);

  struct Purchase {
    const char* name;
    std::function<void()> buy;
    // What the purchase takes off the balance after any refund, so it is negative when the
    // replaced part cost more than the new one.
    int32_t price;
  };
  const Purchase purchases[] = {
      {"engine", [&] { robot->purchaseEngine(50, 1); }, 160},
      {"sensor", [&] { robot->purchaseSensor(200, 1, 1); }, 160},
      {"battery", [&] { robot->purchaseBattery(100); }, 20},
      {"turret", [&] { robot->purchaseTurret(1, 1); }, 50},
      {"weapon", [&] { robot->purchaseWeapon(10, 100, 1, 200); }, 140},
      {"solar panel", [&] { robot->purchaseSolarPanel(2); }, 30},
      // Buying a kind again refunds the old part: 30 back, 15 spent.
      {"solar panel again", [&] { robot->purchaseSolarPanel(1); }, -15},
  };
  // The expected balance is carried from row to row, so the order of the rows matters. It runs
  // 840, 680, 660, 610, 470, 440 and, after the refund, 455.
  int32_t money = 1000;
  for (const Purchase& purchase : purchases) {
    EXPECT_EQ(errorOf(purchase.buy), "") << purchase.name;
    money -= purchase.price;
    EXPECT_EQ(robot->getMoney(), money) << purchase.name;
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // This engine has to cost more than the 455 that is left. If the starting money or the prices
  // above change, check that it still does.
  EXPECT_EQ(errorOf([&] { robot->purchaseEngine(1000, 0); }), "Not enough money");
  EXPECT_EQ(errorOf([&] { robot->purchaseBattery(-1); }), "Invalid part parameter");
  // NaN needs its own row because comparisons such as "less than" are false for it, so a plain
  // range check can let it through.
  EXPECT_EQ(errorOf([&] { robot->purchaseSensor(nan, 1, 1); }), "Invalid part parameter");
  // Refused purchases must cost nothing: the balance is still 455.
  EXPECT_EQ(robot->getMoney(), money);
}

TEST_F(ServerProtocolTest, SimulationCommandsAnswerFromTheTickingWorld) {
  auto robot = createdRobot("Mover", "Tester");
  robot->purchaseEngine(50, 2);
  // The battery's 200 is the upper bound for the energy readings below.
  robot->purchaseBattery(200);
  robot->purchaseWeapon(5, 100, 0.1, 100);
  robot->enterSimulation();
  // Entering happens once and ends the build phase, so both a second entry and a further purchase
  // are refused.
  EXPECT_EQ(errorOf([&] { robot->enterSimulation(); }), "Already in the simulation");
  EXPECT_EQ(errorOf([&] { robot->purchaseBattery(10); }), "Purchases are closed");

  // The entry spot is not fixed, so only the field's bounds are checked. The pair is kept for the
  // comparison after the robot has moved.
  auto [x, y] = robot->getPosition();
  EXPECT_GE(x, 0);
  EXPECT_LE(x, 1000);
  EXPECT_GE(y, 0);
  EXPECT_LE(y, 1000);
  double heading = robot->getOrientation();
  EXPECT_GE(heading, 0);
  EXPECT_LT(heading, kTwoPi);
  EXPECT_EQ(robot->getHealth(), 100.0);
  // The world ticks on: on a busy machine some ticks may pass between the
  // entry and these reads, and the weapon charges on battery energy.
  double charge = robot->getWeaponCharge();
  EXPECT_GE(charge, 0.0);
  EXPECT_LE(charge, 1.0);
  double energy = robot->getEnergy();
  EXPECT_LE(energy, 200.0);
  // The lower bound leaves 50 of the 200 units for ticks that pass before this read.
  EXPECT_GT(energy, 150.0);

  // Each of these changes the robot or its log without a result to compare, so the absence of an
  // error is what is checked. The throttle set here is what moves the robot later on.
  for (const auto& set : std::vector<std::function<void()>>{
           [&] { robot->setThrottle(100); }, [&] { robot->setOrientation(1); },
           [&] { robot->setSensor(2); }, [&] { robot->setTurret(0.5); },
           [&] { robot->taunt("catch me"); }}) {
    EXPECT_EQ(errorOf(set), "");
  }
  EXPECT_NO_THROW(robot->getSensor());
  EXPECT_NO_THROW(robot->getTurret());
  // It is the only robot in the world, so there is nobody to sense.
  EXPECT_TRUE(robot->getSensedRobots().empty());

  // The weapon charges over ticks; a full charge fires once.
  ASSERT_TRUE(eventually([&] { return robot->getWeaponCharge() >= 1.0; }));
  // fireWeapon returns the new munition's id, or 0 when there is no shot. The second call follows
  // at once, before the weapon has charged again.
  int32_t munition = robot->fireWeapon();
  EXPECT_GT(munition, 0);
  EXPECT_EQ(robot->fireWeapon(), 0);
  EXPECT_LT(robot->getEnergy(), 200.0);
  // Full throttle moved it off its entry spot.
  EXPECT_NE(robot->getPosition(), std::make_pair(x, y));
  EXPECT_TRUE(
      eventually([&] { return arena.log().find("taunts: catch me") != std::string::npos; }));
}

TEST_F(ServerProtocolTest, SensingHitsAndDestructionOverTheWire) {
  // The order of creation matters: the shooter must be the first robot in the world and the victim
  // must get the next id, since both ids are derived that way below.
  auto shooter = createdRobot("Alpha", "Team A");
  auto victim = createdRobot("Bravo", "Team B");
  // The parts cost 210 + 20 + 740 = 970 of the 1000, which the money check at the end relies on.
  shooter->purchaseSensor(300, 1, 1);          // 210
  shooter->purchaseBattery(100);               // 20
  shooter->purchaseWeapon(100, 50, 0.5, 500);  // 740
  int32_t shooterId =
      arena.onLoop([](World& world, ArenaServer&) { return world.robots().front().id; });
  int32_t victimId = shooterId + 1;
  // Face to face on a line, the shooter looking at the victim.
  ASSERT_TRUE(arena.onLoop([&](World& world, ArenaServer&) {
    // Placing both robots in one task on the loop lets nothing else run in between. Fixed spots
    // 100 apart, within the sensor's 300, replace the unpredictable entry positions. Heading 0
    // points towards larger x.
    return world.placeRobot(shooterId, {100, 500}, 0.0) &&
           world.placeRobot(victimId, {200, 500}, kTwoPi / 2);
  }));

  std::vector<SensedRobot_t> seen = shooter->getSensedRobots();
  // Exactly one entry: the shooter does not sense itself. The check must be fatal because indexing
  // an empty vector is undefined.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].id, victimId);
  EXPECT_NEAR(seen[0].x, 200, 1e-6);
  EXPECT_NEAR(seen[0].y, 500, 1e-6);
  EXPECT_EQ(seen[0].name, "Bravo");
  EXPECT_EQ(seen[0].owner, "Team B");

  ASSERT_TRUE(eventually([&] { return shooter->getWeaponCharge() >= 1.0; }));
  int32_t munition = shooter->fireWeapon();
  ASSERT_GT(munition, 0);
  // The slow munition is in the sensor's cone on its way.
  std::vector<SensedMunition_t> munitions = shooter->getSensedMunitions();
  ASSERT_EQ(munitions.size(), 1u);
  EXPECT_EQ(munitions[0].id, munition);
  // The shot has left the shooter at x = 100 and is still short of the victim at x = 200. This
  // holds only if the munitions are read soon after firing.
  EXPECT_GT(munitions[0].x, 100);
  EXPECT_LT(munitions[0].x, 190);

  // Waits for any error at all, so that a wrong one shows up by its text in the next check instead
  // of as a timeout.
  ASSERT_TRUE(eventually([&] { return errorOf([&] { victim->getHealth(); }) != ""; }));
  EXPECT_EQ(errorOf([&] { victim->getHealth(); }), "Robot destroyed");
  EXPECT_EQ(errorOf([&] { victim->setThrottle(10); }), "Robot destroyed");
  EXPECT_EQ(errorOf([&] { victim->getSensedRobots(); }), "Robot destroyed");
  // These keep answering after destruction.
  EXPECT_EQ(victim->getKills(), 0);
  // The victim bought nothing, so its money is still the starting amount.
  EXPECT_EQ(victim->getMoney(), 1000);
  double width = 0, height = 0;
  victim->getFieldSize(width, height);
  EXPECT_EQ(width, 1000);
  int32_t killerId = 0;
  std::string killerName, killerOwner;
  victim->getKiller(killerId, killerName, killerOwner);
  EXPECT_EQ(killerId, shooterId);
  EXPECT_EQ(killerName, "Alpha");
  EXPECT_EQ(killerOwner, "Team A");

  EXPECT_EQ(shooter->getKills(), 1);
  // 30 is left after the purchases and the kill brings 250, which makes 280.
  EXPECT_EQ(shooter->getMoney(), 1000 - 970 + 250);
  std::string log = arena.log();
  EXPECT_NE(log.find("Bravo (" + std::to_string(victimId) + ") destroyed by Alpha"),
            std::string::npos)
      << log;
}

TEST_F(ServerProtocolTest, UnknownCodesAndMalformedValuesGetErrorTexts) {
  // The plain link is used because Controller_t's methods build their own payloads, which leaves
  // no room for wrong codes or types.
  CommsClient_t link("Controller", 4);
  link.connect("127.0.0.1", arena.robotPort());
  // With a robot in place the errors below come from the code or the payload and not from "No
  // robot created".
  link.request(2, Message_t());  // createRobot

  Message_t ints;
  ints.appendInt(10);
  ints.appendInt(1);
  Message_t oneDouble;
  oneDouble.appendDouble(10);
  Message_t number;
  number.appendInt(7);
  Message_t doubles;
  doubles.appendDouble(1);
  doubles.appendDouble(2);
  doubles.appendDouble(3);
  // The tag announces a double, but only two of its eight bytes follow.
  Message_t truncated(std::vector<uint8_t>{Message_t::kDoubleTag, 0, 0});
  struct Row {
    int32_t code;
    // Points to the messages above, which must therefore live as long as the rows.
    const Message_t* payload;
    const char* error;
  };
  const Message_t empty;
  const Row rows[] = {
      {0, &empty, "Unknown command 0"},      {100, &empty, "Unknown command 100"},
      {-7, &empty, "Unknown command -7"},    {2147483647, &empty, "Unknown command 2147483647"},
      {8, &ints, "Malformed request"},        // purchaseEngine with integers
      {8, &oneDouble, "Malformed request"},   // purchaseEngine missing a value
      {4, &number, "Malformed request"},      // taunt with an integer
      {29, &doubles, "Malformed request"},    // setRobotParameters with doubles
      {18, &truncated, "Malformed request"},  // setThrottle, value cut short
      {18, &empty, "Malformed request"},      // setThrottle with nothing
  };
  for (const Row& row : rows) {
    Message_t response = link.request(row.code, *row.payload);
    // A robot response starts with the error text, which is empty on success. Any result comes
    // after it, so the text has to be read first.
    EXPECT_EQ(response.readString(), row.error) << "code " << row.code;
  }
  // The link still works afterwards.
  Message_t money = link.request(7, Message_t());
  // After ten refused requests the answer still belongs to this request, and no money was lost to
  // the malformed purchases.
  EXPECT_EQ(money.readString(), "");
  EXPECT_EQ(money.readInt(), 1000);
}

TEST_F(ServerProtocolTest, GraphicsShapesBelongToTheirLinkUntilItCloses) {
  auto shapesOf = [&](GraphicsLinkId link) {
    // The ids are copied on the loop's thread, as the boards may change once the task is over. A
    // link without a board gives an empty list, the same as a board without shapes.
    return arena.onLoop([link](World& world, ArenaServer&) {
      std::vector<ShapeId> ids;
      auto board = world.shapeBoards().find(link);
      if (board != world.shapeBoards().end()) {
        for (const auto& entry : board->second.shapes()) ids.push_back(entry.first);
      }
      return ids;
    });
  };
  // Held by pointer so that the test can close this link alone while the other stays open.
  auto graphics = std::make_unique<Graphics_t>();
  graphics->connect("127.0.0.1", arena.graphicsPort());
  Graphics_t other;
  other.connect("127.0.0.1", arena.graphicsPort());
  graphics->circle(1, 10, 20, 5, {1, 255, 0, 0});
  graphics->rectangle(2, 10, 20, 30, 40, 0.5, {2, 0, 255, 0});
  graphics->line(3, 0, 0, 100, 100, {1, 0, 0, 255});
  // Shape id 1 is in use on the first link too: each link has its own set of ids.
  other.circle(1, 50, 50, 5, {1, 1, 1, 1});
  // Links are numbered from 1 in the order they connect, so the two connect calls above must keep
  // their order.
  GraphicsLinkId first = 1, second = 2;
  // Read without polling, which counts on a drawing call having taken effect in the world by the
  // time it returns.
  EXPECT_EQ(shapesOf(first), (std::vector<ShapeId>{1, 2, 3}));
  graphics->remove(2);
  EXPECT_EQ(shapesOf(first), (std::vector<ShapeId>{1, 3}));

  // Unknown and malformed graphics requests get an empty answer and change nothing.
  CommsClient_t raw("Graphics", 1);
  raw.connect("127.0.0.1", arena.graphicsPort());
  Message_t bad;
  bad.appendString("not an id");
  // Unlike robot commands, a refused graphics request carries no error text: the payload is
  // entirely empty.
  EXPECT_EQ(raw.request(4, bad).buffer().size(), 0u);
  EXPECT_EQ(raw.request(9, Message_t()).buffer().size(), 0u);

  graphics.reset();
  // The server notices the closed link a little later, hence the polling. Counting the board
  // checks that it is gone, which shapesOf could not tell from an empty one.
  EXPECT_TRUE(arena.waitFor(
      [&](World& world, ArenaServer&) { return world.shapeBoards().count(first) == 0; }));
  // The same shape id on the other link survives.
  EXPECT_EQ(shapesOf(second), (std::vector<ShapeId>{1}));
}

TEST_F(ServerProtocolTest, ClosingARobotLinkRemovesItsRobotAtOnce) {
  auto robot = createdRobot("Leaver", "Tester");
  robot->enterSimulation();
  auto phase = [&] {
    // front() needs a robot in the world. This test's only robot is there before the close and
    // stays in the list after it.
    return arena.onLoop([](World& world, ArenaServer&) { return world.robots().front().phase; });
  };
  EXPECT_EQ(phase(), RobotPhase::InSimulation);
  robot.reset();
  // A robot that had entered remains in the list, marked as destroyed. Testing both conditions in
  // one task makes them hold at the same moment.
  EXPECT_TRUE(arena.waitFor([](World& world, ArenaServer& server) {
    return world.robots().front().phase == RobotPhase::Destroyed && server.connectionCount() == 0;
  }));
}

}  // namespace
