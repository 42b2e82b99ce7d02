// The viewer's snapshot of a world: what each robot, munition and shape shows,
// how robots pass from building to destroyed, the deaths on the match clock,
// the standings once the match is over, and JSON lines that survive texts
// which are not UTF-8.
#include <string>
#include <vector>

#include "arena/viewer/snapshot.h"
#include "world_fixture.h"

namespace {

using nlohmann::json;

// The helpers share the fixture's world, and the snapshot is rebuilt from it on each call. A test
// that compares several fields therefore keeps one copy, and takes another only to see what a
// later tick or disconnect changed.
class SnapshotTest : public WorldTest {
 protected:
  json snapshot() { return buildSnapshot(world); }

  // The robot entry with `id`, or null.
  json robotEntry(const json& s, RobotId id) {
    for (const json& r : s["robots"]) {
      if (r["id"] == id) return r;
    }
    // The null pointer becomes a JSON null, not an empty object. Callers that keep the result as a
    // const value need an entry to be there, since reading a key of a const null throws.
    return nullptr;
  }

  // A robot that can kill with one hit, charged and aiming along `heading`.
  RobotId killer(const std::string& name, Vec2 at, double heading) {
    const RobotId link = newRobot(name);
    expectOk(world.purchaseBattery(link, {200}));
    // The figures are damage, munition speed, charge time and range. Damage 100 equals the full
    // health of 100 that a fresh robot shows, so a single hit is enough.
    expectOk(world.purchaseWeapon(link, {100, 400, 0.5, 300}));
    place(link, at, heading);
    // Charging takes world time, so the match is already some ticks old when this returns. The
    // bound of 200 ticks keeps a weapon that never charges from hanging the test; the check after
    // the loop then reports it. It is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    for (int i = 0; i < 200 && world.getWeaponCharge(link).value < 1.0; ++i) world.tick();
    EXPECT_EQ(world.getWeaponCharge(link).value, 1.0);
    return link;
  }
};

TEST_F(SnapshotTest, ARobotShowsEveryValueTheViewerDraws) {
  const RobotId link = newRobot("Scout");
  expectOk(world.setOwner(link, "alice"));
  expectOk(world.setRobotParameters(link, 10, 300, -5));  // clamped to 0-255
  expectOk(world.purchaseSensor(link, {250, 1.5, 1}));
  expectOk(world.purchaseBattery(link, {400}));
  expectOk(world.purchaseTurret(link, {1, 2}));
  place(link, {123.456, 789.012}, 1.0);
  expectOk(world.setTurret(link, 1.2));
  expectOk(world.setSensor(link, 2.0));
  expectOk(world.taunt(link, "come closer"));
  // The checks below compare with the robot's live state, not with the angles asked for, so it
  // does not matter whether the turret and sensor have finished turning by now.
  ticks(10);

  const json s = snapshot();
  EXPECT_EQ(s["type"], "snapshot");
  EXPECT_EQ(s["field"], json({{"width", 1000.0}, {"height", 1000.0}}));
  ASSERT_EQ(s["robots"].size(), 1u);
  const json r = s["robots"][0];
  const Robot& state = robot(link);
  EXPECT_EQ(r["id"], state.id);
  EXPECT_EQ(r["name"], "Scout");
  EXPECT_EQ(r["owner"], "alice");
  EXPECT_EQ(r["colour"], json({10, 255, 0}));
  EXPECT_EQ(r["state"], "alive");
  // The tolerance leaves room for rounding to two decimals: 123.456 shown as 123.46 is off by
  // 0.004. Angles are held to a finer 1e-4, and values such as the range of 250 must match
  // exactly.
  EXPECT_NEAR(r["x"].get<double>(), state.position.x, 0.005);
  EXPECT_NEAR(r["y"].get<double>(), state.position.y, 0.005);
  EXPECT_NEAR(r["heading"].get<double>(), state.heading, 1e-4);
  EXPECT_NEAR(r["turret"].get<double>(), state.turretDirection, 1e-4);
  EXPECT_NEAR(r["sensor"].get<double>(), state.sensorDirection, 1e-4);
  EXPECT_NE(r["sensor"], r["heading"]);  // the sensor turned on its own
  EXPECT_NEAR(r["fov"].get<double>(), 1.5, 1e-4);
  EXPECT_EQ(r["range"], 250.0);
  EXPECT_EQ(r["health"], 100.0);
  EXPECT_NEAR(r["energy"].get<double>(), state.energy, 0.005);
  EXPECT_EQ(r["capacity"], 400.0);
  EXPECT_EQ(r["charge"], 0.0);
  EXPECT_EQ(r["kills"], 0);
  EXPECT_EQ(r["taunt"], "come closer");
  EXPECT_TRUE(s["munitions"].empty());
  EXPECT_TRUE(s["shapes"].empty());
  EXPECT_TRUE(s["deaths"].empty());
  // Null, not an empty list, means the match is still running. A lone robot that never had an
  // opponent does not end it.
  EXPECT_TRUE(s["standings"].is_null());
}

// What the page's debug panel reads: throttle and speed as they are now, and
// the figures of each part bought (none of a part not bought).
TEST_F(SnapshotTest, ARobotShowsItsThrottleSpeedAndTheFiguresOfItsParts) {
  const RobotId bare = newRobot("Bare");
  place(bare, {200, 200});
  const RobotId link = newRobot("Racer");
  expectOk(world.purchaseEngine(link, {60, 1.5}));
  expectOk(world.purchaseSensor(link, {250, 1.5, 0.75}));
  expectOk(world.purchaseBattery(link, {400}));
  expectOk(world.purchaseTurret(link, {2, 3.5}));
  expectOk(world.purchaseWeapon(link, {15, 300, 1.25, 400}));
  expectOk(world.purchaseSolarPanel(link, {4}));
  place(link, {500, 500}, 0.0);
  expectOk(world.setThrottle(link, 50));
  // One second of match time, so that the engine has brought the speed above zero before it is
  // read.
  ticks(world.config().tickRate);

  const json s = snapshot();
  const json r = robotEntry(s, robot(link).id);
  EXPECT_EQ(r["throttle"], 50.0);
  EXPECT_GT(r["speed"].get<double>(), 0.0);
  EXPECT_NEAR(r["speed"].get<double>(), robot(link).speed, 0.005);
  // The whole object is compared, so an extra key fails as well as a missing one. The sensor's
  // range and field of view and the battery's capacity are therefore not repeated here; they are
  // fields of the robot itself. JSON numbers compare by value, so 60 equals 60.0.
  EXPECT_EQ(r["parts"], json::parse(R"({
    "engine": {"topSpeed": 60, "turnRate": 1.5},
    "sensor": {"turnRate": 0.75},
    "turret": {"turnRate": 2, "arc": 3.5},
    "weapon": {"damage": 15, "munitionSpeed": 300, "chargeTime": 1.25, "range": 400},
    "solarPanel": {"power": 4}})"));
  const json b = robotEntry(s, robot(bare).id);
  EXPECT_EQ(b["parts"], json::object());
  EXPECT_EQ(b["throttle"], 0.0);
  EXPECT_EQ(b["speed"], 0.0);
}

TEST_F(SnapshotTest, ATauntShowsForItsThreeSecondsOnly) {
  const RobotId link = newRobot();
  place(link, {500, 500});
  expectOk(world.taunt(link, "hello"));
  // At 50 ticks a second this is tick 149, the last one on which the taunt still shows; the single
  // tick after it completes the three seconds and must clear the text.
  ticks(3 * world.config().tickRate - 1);
  EXPECT_EQ(snapshot()["robots"][0]["taunt"], "hello");
  ticks(1);
  EXPECT_EQ(snapshot()["robots"][0]["taunt"], "");
}

TEST_F(SnapshotTest, RobotStatesFromBuildingToDestroyed) {
  const RobotId building = newRobot("builder");
  const RobotId leftEarly = newRobot("quitter");
  const RobotId leftLate = newRobot("leaver");
  // Placing a robot is what makes it enter the field. "builder" is never placed and so stays in
  // the building state, while "quitter" leaves without having entered.
  place(leftLate, {300, 300});
  const RobotId staying = newRobot("stayer");
  place(staying, {600, 600});
  world.disconnectRobot(leftEarly);  // never entered: not shown at all
  ticks(25);
  const RobotId leaverId = leftLate;
  world.disconnectRobot(leftLate);  // entered: shown destroyed, with no killer

  const json s = snapshot();
  struct Case {
    const char* name;
    RobotId id;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"builder", building, "building"},
      {"leaver", leaverId, "destroyed"},
      {"stayer", staying, "alive"},
  };
  // The exact count is what proves that "quitter" is missing, since no case below looks for it.
  ASSERT_EQ(s["robots"].size(), cases.size());
  for (const Case& c : cases) {
    const json r = robotEntry(s, c.id);
    ASSERT_FALSE(r.is_null()) << c.name;
    EXPECT_EQ(r["name"], c.name);
    EXPECT_EQ(r["state"], c.state) << c.name;
  }
  ASSERT_EQ(s["deaths"].size(), 1u);
  EXPECT_EQ(s["deaths"][0]["robot"], leaverId);
  EXPECT_EQ(s["deaths"][0]["name"], "leaver");
  // Id 0 stands for no killer; a robot that leaves the field still counts as a death.
  EXPECT_EQ(s["deaths"][0]["killer"], 0);
  // The match clock started when "leaver" entered, 25 ticks before it left.
  EXPECT_NEAR(s["deaths"][0]["time"].get<double>(), 0.5, 1e-9);
}

TEST_F(SnapshotTest, MunitionsInFlightWithTheirShooterAndDirection) {
  // A heading of a quarter turn points along +y, so the direction expected below is (cos, sin) =
  // (0, 1).
  const RobotId link = killer("gunner", {200, 200}, kHalfPi);
  const MunitionId id = world.fireWeapon(link).value;
  ASSERT_GT(id, 0);
  // The munition needs a tick of flight: at speed 400 and 50 ticks a second it covers 8 units. No
  // tick may come between this one and the comparison, or the live munition would have moved on
  // from the snapshot.
  world.tick();

  const json s = snapshot();
  ASSERT_EQ(s["munitions"].size(), 1u);
  const json m = s["munitions"][0];
  const Munition& state = world.munitions()[0];
  EXPECT_EQ(m["id"], id);
  EXPECT_EQ(m["shooter"], link);
  EXPECT_NEAR(m["x"].get<double>(), state.position.x, 0.005);
  EXPECT_NEAR(m["y"].get<double>(), state.position.y, 0.005);
  EXPECT_NEAR(m["dx"].get<double>(), 0.0, 1e-4);
  EXPECT_NEAR(m["dy"].get<double>(), 1.0, 1e-4);
  EXPECT_GT(m["y"].get<double>(), 200.0 + rules::kRobotRadius);
}

TEST_F(SnapshotTest, ShapesOfEveryKindWithTheirStyle) {
  const GraphicsLinkId link = world.openGraphicsLink();
  Shape circle;
  circle.kind = ShapeKind::Circle;
  circle.id = 1;
  circle.x = 100;
  circle.y = 150;
  circle.radius = 40;
  // The order is line width, red, green, blue, alpha: this circle must come out with lineWidth 3,
  // colour [255, 0, 255] and alpha 128.
  circle.style = {3, 255, 0, 255, 128};
  Shape rectangle;
  rectangle.kind = ShapeKind::Rectangle;
  rectangle.id = 2;
  rectangle.x = 10;
  rectangle.y = 20;
  rectangle.width = 30;
  rectangle.height = 40;
  rectangle.rotation = 0.5;
  rectangle.style = {0, 1, 2, 3, 255};
  Shape line;
  line.kind = ShapeKind::Line;
  line.id = 3;
  line.x = 600;
  line.y = 900;
  line.x2 = 900;
  line.y2 = 950;
  line.style = {2, 0, 220, 0, 255};
  // The shapes are drawn in the order of their ids and of the cases below, which lets the entries
  // be matched by index.
  for (const Shape& shape : {circle, rectangle, line}) ASSERT_TRUE(world.drawShape(link, shape));

  struct Case {
    const char* kind;
    json fields;  // every key the entry must have, with its value
  };
  const std::vector<Case> cases = {
      {"circle",
       {{"id", 1},
        {"x", 100.0},
        {"y", 150.0},
        {"radius", 40.0},
        {"colour", {255, 0, 255}},
        {"alpha", 128},
        {"lineWidth", 3}}},
      {"rectangle",
       {{"id", 2},
        {"x", 10.0},
        {"y", 20.0},
        {"width", 30.0},
        {"height", 40.0},
        {"rotation", 0.5},
        {"colour", {1, 2, 3}},
        {"alpha", 255},
        {"lineWidth", 0}}},
      {"line",
       {{"id", 3},
        {"x", 600.0},
        {"y", 900.0},
        {"x2", 900.0},
        {"y2", 950.0},
        {"colour", {0, 220, 0}},
        {"alpha", 255},
        {"lineWidth", 2}}},
  };
  const json s = snapshot();
  ASSERT_EQ(s["shapes"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json& entry = s["shapes"][i];
    EXPECT_EQ(entry["kind"], cases[i].kind);
    EXPECT_EQ(entry["link"], link);
    // Only the listed keys are compared, so the entry's kind and link are checked separately
    // above.
    for (const auto& [key, value] : cases[i].fields.items()) {
      EXPECT_EQ(entry[key], value) << cases[i].kind << "." << key;
    }
  }

  world.closeGraphicsLink(link);
  EXPECT_TRUE(snapshot()["shapes"].empty());
}

TEST_F(SnapshotTest, AKillIsADeathOnTheMatchClockAndTheEndBringsTheStandings) {
  // The hunter faces +x and the prey stands 100 units ahead on the same line, inside the weapon's
  // range of 300. At speed 400 the shot needs about a quarter of a second, some 13 ticks, well
  // within the 100 allowed below.
  const RobotId hunter = killer("hunter", {100, 500}, 0.0);
  const RobotId prey = newRobot("prey");
  place(prey, {200, 500});
  ASSERT_GT(world.fireWeapon(hunter).value, 0);
  for (int i = 0; i < 100 && robot(prey).phase != RobotPhase::Destroyed; ++i) world.tick();
  ASSERT_EQ(robot(prey).phase, RobotPhase::Destroyed);

  const json s = snapshot();
  EXPECT_TRUE(s["clock"]["started"].get<bool>());
  EXPECT_TRUE(s["clock"]["over"].get<bool>());  // one robot left of two
  ASSERT_EQ(s["deaths"].size(), 1u);
  const json death = s["deaths"][0];
  EXPECT_EQ(death["robot"], prey);
  EXPECT_EQ(death["killer"], hunter);
  EXPECT_EQ(death["killerName"], "hunter");
  // The clock runs from the hunter's entry, not the prey's, because the hunter was on the field
  // first and spent its charging time there. The cast keeps the division from dropping the
  // fraction: 40 ticks at 50 a second are 0.8 s, not 0.
  const double preyLived =
      static_cast<double>(robot(prey).endTick - robot(hunter).enterTick) / world.config().tickRate;
  EXPECT_NEAR(death["time"].get<double>(), preyLived, 1e-3);
  EXPECT_LE(death["time"].get<double>(), s["clock"]["elapsed"].get<double>());
  EXPECT_EQ(robotEntry(s, hunter)["kills"], 1);

  ASSERT_TRUE(s["standings"].is_array());
  ASSERT_EQ(s["standings"].size(), 2u);
  EXPECT_EQ(s["standings"][0]["place"], 1);
  EXPECT_EQ(s["standings"][0]["name"], "hunter");
  EXPECT_EQ(s["standings"][0]["kills"], 1);
  EXPECT_TRUE(s["standings"][0]["alive"].get<bool>());
  EXPECT_EQ(s["standings"][1]["name"], "prey");
  EXPECT_FALSE(s["standings"][1]["alive"].get<bool>());

  // The winner's client stopped after the end: it still won, on the field.
  const RobotId hunterId = hunter;
  const RobotId preyId = prey;
  // Before the end, leaving the field would show the robot as destroyed and add a death. Once the
  // match is decided, neither the state, the deaths nor the standings may change.
  world.disconnectRobot(hunter);
  const json after = snapshot();
  EXPECT_EQ(robotEntry(after, hunterId)["state"], "alive");
  EXPECT_EQ(robotEntry(after, preyId)["state"], "destroyed");
  EXPECT_EQ(after["deaths"], s["deaths"]);
  EXPECT_EQ(after["standings"], s["standings"]);
}

TEST_F(SnapshotTest, TextsThatAreNotUtf8StillMakeOneJsonLine) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, and the JSON library's default output throws on
  // them, so toJsonLine has to replace them.
  const RobotId link = newRobot(std::string("bad\xff\xfe name"));
  expectOk(world.setOwner(link, "line\nbreak"));
  place(link, {500, 500});
  std::string line;
  ASSERT_NO_THROW(line = toJsonLine(snapshot()));
  // A raw line break would split the record in two for a reader that goes line by line. The one in
  // the owner's name must be written as an escape, and parsing brings it back unchanged.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const json back = json::parse(line);
  EXPECT_EQ(back["robots"][0]["name"], "bad\xEF\xBF\xBD\xEF\xBF\xBD name");  // U+FFFD each
  EXPECT_EQ(back["robots"][0]["owner"], "line\nbreak");
}

TEST_F(SnapshotTest, HugeFiniteCoordinatesStayNumbersInTheJson) {
  // Rounding scales the value first; a scale that overflows must not turn a
  // finite coordinate into an infinity, which JSON can only write as null.
  const GraphicsLinkId link = world.openGraphicsLink();
  Shape far;
  far.id = 1;
  // With a scale of 100, for example, 1e307 would become 1e309, beyond the largest double of about
  // 1.8e308. Both coordinates must come back exactly, with no rounding tolerance.
  far.x = 1e307;
  far.y = -1e308;
  far.radius = 5;
  ASSERT_TRUE(world.drawShape(link, far));
  const json back = json::parse(toJsonLine(snapshot()));
  ASSERT_EQ(back["shapes"].size(), 1u);
  EXPECT_TRUE(back["shapes"][0]["x"].is_number());
  EXPECT_EQ(back["shapes"][0]["x"].get<double>(), 1e307);
  EXPECT_EQ(back["shapes"][0]["y"].get<double>(), -1e308);
}

}  // namespace

TEST_F(SnapshotTest, EachGraphicsLinkOfAMatchClientNamesItsSlotUntilItCloses) {
  // With no slot assigned the key is absent altogether, not an empty object.
  EXPECT_FALSE(snapshot().contains("boardSlots"));
  const GraphicsLinkId own = world.openGraphicsLink();
  const GraphicsLinkId stranger = world.openGraphicsLink();
  world.assignGraphicsSlot(own, 2);
  world.assignGraphicsSlot(99, 3);  // no such link: nothing to name
  json slots = snapshot()["boardSlots"];
  // JSON object keys are strings, so the link's id is turned into text and maps to its slot
  // number. Comparing the whole object also shows that link 99 left no entry.
  EXPECT_EQ(slots, json({{std::to_string(own), 2}}));
  EXPECT_FALSE(slots.contains(std::to_string(stranger)));
  // The other link is still open but has no slot, so closing this one removes the last entry and
  // the key with it.
  world.closeGraphicsLink(own);
  EXPECT_FALSE(snapshot().contains("boardSlots"));
}
