// The build phase: creating the robot, naming it, spending money on parts,
// refunds, and the order rules that end in error texts.
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include "arena/server/robot_links.h"
#include "arena/world/command_result.h"
#include "world_fixture.h"

namespace {

using BuildingTest = WorldTest;

// Error texts compare by their characters, not by where they are kept, and
// read back as the same text every way a caller takes them.
TEST(ErrorTextTest, ComparesPrintsAndConvertsByItsText) {
  // Joined at run time, so the characters live in other storage than the constant and a comparison
  // of pointers would fail.
  const std::string sameText = std::string("No robot ") + "created";
  const ErrorText error = errors::kNoRobot;
  EXPECT_EQ(error, sameText);
  // A prefix of the text must not count as equal.
  EXPECT_NE(error, "No robot");
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(ErrorText().empty());
  // A null pointer reads as the empty text, the same as a default ErrorText, and empty means
  // success in a Status.
  EXPECT_TRUE(ErrorText(nullptr).empty());
  EXPECT_EQ(Status{}.error, "");
  EXPECT_EQ(static_cast<std::string>(error), sameText);
  EXPECT_EQ(std::string_view(error), sameText);
  std::ostringstream printed;
  printed << error;
  EXPECT_EQ(printed.str(), sameText);
}

TEST_F(BuildingTest, CommandsBeforeCreateRobotFailWithNoRobotCreated) {
  // A link without a robot reaches the world as robot 0.
  const RobotId link = 0;
  // The calls return Status or Result with different value types. Taking .error as std::string
  // gives them one signature, so a single loop can check them all.
  const std::pair<const char*, std::function<std::string()>> commands[] = {
      {"removeRobot", [&] { return world.removeRobot(link).error; }},
      {"taunt", [&] { return world.taunt(link, "x").error; }},
      {"setName", [&] { return world.setName(link, "x").error; }},
      {"getMoney", [&] { return world.getMoney(link).error; }},
      {"purchaseEngine",
       [&] {
         return world.purchaseEngine(link, {1, 1}).error;
       }},
      {"enterSimulation", [&] { return world.enterSimulation(link).error; }},
      {"getHealth", [&] { return world.getHealth(link).error; }},
      {"setThrottle", [&] { return world.setThrottle(link, 10).error; }},
      {"getSensedRobots", [&] { return world.getSensedRobots(link).error; }},
      {"fireWeapon", [&] { return world.fireWeapon(link).error; }},
      {"setRobotParameters", [&] { return world.setRobotParameters(link, 1, 2, 3).error; }},
      {"getKills", [&] { return world.getKills(link).error; }},
      {"getKiller", [&] { return world.getKiller(link).error; }},
  };
  for (const auto& [name, run] : commands) EXPECT_EQ(run(), errors::kNoRobot) << name;
  // The field size belongs to the world and not to a robot, so it is answered even now.
  EXPECT_EQ(world.getFieldSize().width, 1000.0);
}

// The one-robot rule is kept per link: the same link is refused a second robot both while the
// first lives and after it is destroyed, with a different error for each.
TEST_F(BuildingTest, CreateRobotGivesUniqueIdsAndOnlyOneRobotPerLink) {
  RobotLinks links(world);
  const ConnectionId a = links.open();
  const ConnectionId b = links.open();
  const Result<RobotId> first = links.createRobot(a);
  const Result<RobotId> second = links.createRobot(b);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_GT(first.value, 0);
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(links.createRobot(a).error, errors::kAlreadyCreated);
  EXPECT_EQ(links.createRobot(99).error, errors::kNoRobot);  // not an open link
  // A link whose robot was destroyed gets no other.
  expectOk(world.removeRobot(links.robotOf(a)));
  // The link still remembers its robot after the removal, which is why the error is kDestroyed and
  // not kNoRobot.
  EXPECT_EQ(links.createRobot(a).error, errors::kDestroyed);
  // A closed link's ids are never given again.
  links.close(b);
  const ConnectionId c = links.open();
  EXPECT_GT(c, b);
  // The robot id also moves on past the closed link's robot, so an old id cannot come to mean a
  // new robot.
  EXPECT_GT(links.createRobot(c).value, second.value);
}

TEST_F(BuildingTest, NamesAndOwnersAreCutAt64BytesAndColoursClamped) {
  const RobotId link = newRobot();
  expectOk(world.setName(link, std::string(100, 'n')));
  // Exactly 64 bytes is the longest text that is kept whole.
  expectOk(world.setOwner(link, std::string(64, 'o')));
  EXPECT_EQ(robot(link).name, std::string(64, 'n'));
  EXPECT_EQ(robot(link).owner, std::string(64, 'o'));
  // A cut through a two-byte character drops the whole character.
  expectOk(world.setName(link, std::string(63, 'a') + "\xC3\xA9"));
  EXPECT_EQ(robot(link).name, std::string(63, 'a'));

  // One value below the range, one inside and one above: -5 becomes 0, 128 stays, 999 becomes 255.
  // The call succeeds instead of refusing the values.
  expectOk(world.setRobotParameters(link, -5, 128, 999));
  EXPECT_EQ(robot(link).colour.red, 0);
  EXPECT_EQ(robot(link).colour.green, 128);
  EXPECT_EQ(robot(link).colour.blue, 255);
}

TEST_F(BuildingTest, GettersBeforeEnteringAnswerTheStartingState) {
  const RobotId link = newRobot();
  // At 0.2 per unit the battery costs 400 * 0.2 = 80, which leaves 1000 - 80 = 920.
  expectOk(world.purchaseBattery(link, {400}));
  EXPECT_EQ(world.getMoney(link).value, 920);
  EXPECT_EQ(world.getHealth(link).value, 100.0);
  EXPECT_EQ(world.getPosition(link).value.x, 0.0);
  EXPECT_EQ(world.getPosition(link).value.y, 0.0);
  EXPECT_EQ(world.getOrientation(link).value, 0.0);
  EXPECT_EQ(world.getEnergy(link).value, 400.0);  // the battery comes full
  EXPECT_EQ(world.getWeaponCharge(link).value, 0.0);
  EXPECT_TRUE(world.getSensedRobots(link).value.empty());
  // Firing before entering is answered with 0, unlike firing without a robot, which gives an error
  // text.
  EXPECT_EQ(world.fireWeapon(link).value, 0);
  // Id 0 stands for no killer; real robot ids are greater than 0.
  EXPECT_EQ(world.getKiller(link).value.id, 0);
  EXPECT_EQ(world.getKills(link).value, 0);
}

// One row of a running account. The rows share one robot and run in order, so moneyAfter depends
// on all the rows before it, and inserting or moving a row changes the later sums.
struct PurchaseStep {
  const char* label;
  // Takes the world and the robot as parameters because the table is built before the robot
  // exists.
  std::function<Status(World&, RobotId)> buy;
  const char* error;  // "" on success
  int32_t moneyAfter;
};

TEST_F(BuildingTest, PurchasesSpendMoneyAndReplacingAPartRefundsIt) {
  const PurchaseStep steps[] = {
      {"engine 320",
       [](World& w, RobotId c) {
         // The first purchase refunds nothing: 1000 - 320 = 680.
         return w.purchaseEngine(c, {100, 2});
       },
       "", 680},
      {"engine replaced by a cheaper one: refund 320, pay 200",
       [](World& w, RobotId c) {
         // The old engine's price comes back before the new one is paid: 680 + 320 - 200 = 800.
         return w.purchaseEngine(c, {100, 0});
       },
       "", 800},
      {"battery 0.2 per unit", [](World& w, RobotId c) { return w.purchaseBattery(c, {1000}); }, "",
       600},
      {"weapon too dear",
       [](World& w, RobotId c) {
         // A refused purchase leaves the balance at the 600 of the row before.
         return w.purchaseWeapon(c, {100, 0, 1, 0});
       },
       errors::kNotEnoughMoney, 600},
      {"weapon negative",
       [](World& w, RobotId c) {
         // A bad parameter has its own error, separate from a price that is too high.
         return w.purchaseWeapon(c, {-1, 0, 1, 0});
       },
       errors::kInvalidPart, 600},
      {"sensor NaN",
       [](World& w, RobotId c) {
         // NaN makes every ordered comparison false, so a test for negative values alone would let
         // it through.
         return w.purchaseSensor(c, {std::numeric_limits<double>::quiet_NaN(), 1, 1});
       },
       errors::kInvalidPart, 600},
      {"sensor infinite range",
       [](World& w, RobotId c) {
         return w.purchaseSensor(c, {std::numeric_limits<double>::infinity(), 1, 1});
       },
       errors::kInvalidPart, 600},
      {"replacing battery counts its refund: 600 + 200 = 800 available",
       [](World& w, RobotId c) { return w.purchaseBattery(c, {4000}); }, "", 0},
      {"nothing left", [](World& w, RobotId c) { return w.purchaseSolarPanel(c, {0.1}); },
       errors::kNotEnoughMoney, 0},
      {"a free part still fits", [](World& w, RobotId c) { return w.purchaseSolarPanel(c, {0}); },
       "", 0},
      {"a failed replacement keeps the old part",
       [](World& w, RobotId c) { return w.purchaseBattery(c, {4001}); }, errors::kNotEnoughMoney,
       0},
  };
  const RobotId link = newRobot();
  for (const PurchaseStep& step : steps) {
    EXPECT_EQ(step.buy(world, link).error, step.error) << step.label;
    EXPECT_EQ(world.getMoney(link).value, step.moneyAfter) << step.label;
  }
  // Confirms that the refused 4001 did not take the place of the 4000 battery.
  EXPECT_EQ(robot(link).battery->capacity, 4000.0);
}

TEST_F(BuildingTest, FractionalPricesRefundExactly) {
  const RobotId link = newRobot();
  // Each round refunds the previous sensor and pays for one with a fractional price. Any rounding
  // difference between paying and refunding would add up over the 50 rounds.
  for (int i = 0; i < 50; ++i) expectOk(world.purchaseSensor(link, {0.3 * i, 0.1, 0.7}));
  // A sensor with all values zero is free, so buying it gives back the last price and the full
  // 1000 must return.
  expectOk(world.purchaseSensor(link, {0, 0, 0}));
  EXPECT_EQ(world.getMoney(link).value, 1000);
  // The balance in whole money could hide a small remainder, so the finer unit count is compared
  // as well.
  EXPECT_EQ(robot(link).moneyUnits, 1000 * rules::kMoneyUnit);
}

TEST_F(BuildingTest, EnteringClosesPurchasesAndCannotBeRepeated) {
  const RobotId link = newRobot();
  expectOk(world.enterSimulation(link));
  EXPECT_EQ(world.enterSimulation(link).error, errors::kAlreadyEntered);
  const std::pair<const char*, std::function<Status()>> purchases[] = {
      {"engine",
       [&] {
         return world.purchaseEngine(link, {1, 1});
       }},
      {"sensor",
       [&] {
         return world.purchaseSensor(link, {1, 1, 1});
       }},
      {"battery", [&] { return world.purchaseBattery(link, {1}); }},
      {"turret",
       [&] {
         return world.purchaseTurret(link, {1, 1});
       }},
      // Closed wins over a bad parameter.
      {"weapon",
       [&] {
         // The -1 would give kInvalidPart while purchases are open, so this row fixes the order of
         // the two checks.
         return world.purchaseWeapon(link, {-1, 1, 1, 1});
       }},
      {"solar", [&] { return world.purchaseSolarPanel(link, {1}); }},
  };
  for (const auto& [name, buy] : purchases)
    EXPECT_EQ(buy().error, errors::kPurchasesClosed) << name;
  // The robot bought nothing before entering, so any change here would come from a refused
  // purchase.
  EXPECT_EQ(world.getMoney(link).value, 1000);
}

TEST_F(BuildingTest, EnteringPlacesTheRobotInsideTheFieldAtFullHealthAndBattery) {
  const RobotId link = newRobot();
  expectOk(world.purchaseBattery(link, {100}));
  expectOk(world.enterSimulation(link));
  const Robot& r = robot(link);
  EXPECT_EQ(r.phase, RobotPhase::InSimulation);
  // The position is the robot's centre, so it must stay one radius away from each wall for the
  // whole body to lie inside.
  EXPECT_GE(r.position.x, rules::kRobotRadius);
  EXPECT_LE(r.position.x, 1000 - rules::kRobotRadius);
  EXPECT_GE(r.position.y, rules::kRobotRadius);
  EXPECT_LE(r.position.y, 1000 - rules::kRobotRadius);
  EXPECT_GE(r.heading, 0.0);
  // The heading's range is half open: 0 is allowed, and a full turn is not, since it is the same
  // direction as 0.
  EXPECT_LT(r.heading, 2 * kPi);
  EXPECT_EQ(r.health, 100.0);
  // Energy starts at the capacity of the battery bought above, which is 100 here.
  EXPECT_EQ(r.energy, 100.0);
  EXPECT_EQ(r.weaponCharge, 0.0);
}

// A field of 200 by 200 with 20 robots makes overlapping spots far more likely than the usual 1000
// by 1000 field would.
TEST_F(BuildingTest, EnteringRobotsGetFreeSpots) {
  WorldConfig config = defaultConfig();
  config.fieldWidth = 200;
  config.fieldHeight = 200;
  World small(config);
  std::vector<Vec2> spots;
  // The robots stay in the world, so each new one has to avoid all those placed before it.
  for (int i = 0; i < 20; ++i) {
    const RobotId link = small.createRobot().value;
    ASSERT_TRUE(small.enterSimulation(link).ok());
    spots.push_back(small.findRobot(link)->position);
  }
  for (size_t i = 0; i < spots.size(); ++i) {
    // Starting at i + 1 compares each pair once, 20 * 19 / 2 = 190 pairs, and never a spot with
    // itself.
    for (size_t j = i + 1; j < spots.size(); ++j) {
      // Two circles of equal radius do not overlap when their centres are at least two radii
      // apart; touching is accepted.
      EXPECT_GE(std::sqrt(lengthSquared(spots[i] - spots[j])), 2 * rules::kRobotRadius);
    }
  }
}

}  // namespace
