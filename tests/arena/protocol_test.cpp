// The wire side of the World, the server's command dispatch: request
// payloads in, reply payloads out, in the layouts the robot client reads;
// "Unknown command N" and "Malformed request"; the graphics commands.
#include "link/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "arena/server/command_dispatch.h"
#include "arena/world/world.h"
#include "link/command_table.h"
#include "support/command_layouts.h"

namespace {

using Value = std::variant<int32_t, double, std::string>;

// A Value holds exactly one alternative, so one of the three tests matches and picks the tag. The
// C++ type written in a test is therefore the wire type: 1.0 is sent as a double and int32_t{1} as
// an integer, and the dispatch does not convert between them.
Message_t payload(const std::vector<Value>& values) {
  Message_t m;
  for (const Value& v : values) {
    if (auto i = std::get_if<int32_t>(&v)) m.appendInt(*i);
    if (auto d = std::get_if<double>(&v)) m.appendDouble(*d);
    if (auto s = std::get_if<std::string>(&v)) m.appendString(*s);
  }
  return m;
}

// Decodes a whole reply by its tags.
std::vector<Value> values(Message_t m) {
  std::vector<Value> out;
  while (m.remaining() > 0) {
    // This looks at the tag without consuming it; the read call that follows takes both tag and
    // value and moves the position on. The message is a copy, so the caller's read position stays
    // put.
    switch (m.buffer()[m.readPos()]) {
      case Message_t::kIntegerTag:
        out.emplace_back(m.readInt());
        break;
      case Message_t::kDoubleTag:
        out.emplace_back(m.readDouble());
        break;
      default:
        out.emplace_back(m.readString());
        break;
    }
  }
  return out;
}

// Each test gets a fresh World and its own RobotLinks, so robot ids start again from 1 and tests
// can write them as constants. Robot requests go through send and RobotLinks, drawing requests
// through draw straight to the World.
class ProtocolTest : public ::testing::Test {
 protected:
  // config is static because it runs while the fixture is still being built, before any member
  // exists.
  ProtocolTest() : world(config()) {}
  static WorldConfig config() {
    WorldConfig c;
    c.fieldWidth = 800;
    c.fieldHeight = 600;
    c.timeLimit = 0;
    return c;
  }

  // This form takes a bare number so that tests can send codes which have no enumerator; the one
  // below forwards to it.
  std::vector<Value> send(ConnectionId link, int32_t code, const std::vector<Value>& request = {}) {
    Message_t m = payload(request);
    return values(handleRobotCommand(links, link, code, m));
  }
  std::vector<Value> send(ConnectionId link, RobotCommand code,
                          const std::vector<Value>& request = {}) {
    return send(link, static_cast<int32_t>(code), request);
  }
  std::vector<Value> draw(GraphicsLinkId link, GraphicsCommand code,
                          const std::vector<Value>& request) {
    Message_t m = payload(request);
    return values(handleGraphicsCommand(world, link, static_cast<int32_t>(code), m));
  }

  // The order of these two members matters: links is built on world, so world must be constructed
  // first and destroyed last.
  World world;
  RobotLinks links{world};
};

const std::string ok;  // the empty error text

// No robot has been created on this link, so the test also fixes the order of the checks: an
// unknown code is reported as such and not as "No robot created".
TEST_F(ProtocolTest, UnknownCodesAreNamedInTheError) {
  const ConnectionId link = links.open();
  // 0 and kLastRobotCommand + 1 lie just outside the two ends of the known range; INT32_MIN checks
  // that the number survives with its sign into the text.
  for (int32_t code : {0, kLastRobotCommand + 1, -1, 1000, INT32_MIN}) {
    EXPECT_EQ(send(link, code), (std::vector<Value>{"Unknown command " + std::to_string(code)}));
  }
}

// The reply starts directly with the width, so a client must not read an error text first. The
// same answer is expected before a robot exists, with a stray value in the request, and after the
// robot is removed.
TEST_F(ProtocolTest, FieldSizeHasNoErrorTextAndAlwaysAnswers) {
  const std::vector<Value> field{800.0, 600.0};
  const ConnectionId link = links.open();
  EXPECT_EQ(send(link, RobotCommand::GetFieldSize), field);
  EXPECT_EQ(send(link, RobotCommand::GetFieldSize, {std::string("junk")}), field);
  send(link, RobotCommand::CreateRobot);
  send(link, RobotCommand::RemoveRobot);
  EXPECT_EQ(send(link, RobotCommand::GetFieldSize), field);
}

// The steps are one story and not independent rows: each runs on the state the earlier ones left,
// so moving a purchase changes the money reply after it. The other link creates its robot first
// and takes id 1, which is why this link's robot gets 2.
TEST_F(ProtocolTest, EveryReplyHasTheLayoutOfItsCommand) {
  const ConnectionId link = links.open();
  const ConnectionId other = links.open();
  ASSERT_EQ(send(other, RobotCommand::CreateRobot), (std::vector<Value>{ok, int32_t{1}}));
  send(other, RobotCommand::SetName, {std::string("them")});
  send(other, RobotCommand::SetOwner, {std::string("bob")});
  world.placeRobot(1, {450, 300}, 0.5);

  struct Step {
    RobotCommand code;
    std::vector<Value> request;
    std::vector<Value> reply;
  };
  // With the price formulas the purchases cost 260 + 351.3 + 20 + 50 + 76 + 15, about 772.3. That
  // leaves 227.7, which the reply gives as the whole number 227. No tick runs during the steps, so
  // the weapon charge is still 0.0 and FireWeapon succeeds as a request but answers 0, meaning no
  // shot.
  const Step steps[] = {
      {RobotCommand::CreateRobot, {}, {ok, int32_t{2}}},
      {RobotCommand::SetName, {std::string("me")}, {ok}},
      {RobotCommand::SetOwner, {std::string("you")}, {ok}},
      {RobotCommand::SetRobotParameters, {int32_t{1}, int32_t{2}, int32_t{3}}, {ok}},
      {RobotCommand::GetMoney, {}, {ok, int32_t{1000}}},
      {RobotCommand::PurchaseEngine, {100.0, 1.0}, {ok}},
      {RobotCommand::PurchaseSensor, {200.0, 2 * kPi, 0.0}, {ok}},
      {RobotCommand::PurchaseBattery, {100.0}, {ok}},
      {RobotCommand::PurchaseTurret, {1.0, 1.0}, {ok}},
      {RobotCommand::PurchaseWeapon, {1.0, 100.0, 1.0, 100.0}, {ok}},
      {RobotCommand::PurchaseSolarPanel, {1.0}, {ok}},
      {RobotCommand::GetMoney, {}, {ok, int32_t{227}}},  // 772.3 spent
      {RobotCommand::GetHealth, {}, {ok, 100.0}},
      {RobotCommand::GetPosition, {}, {ok, 0.0, 0.0}},
      {RobotCommand::GetEnergy, {}, {ok, 100.0}},
      {RobotCommand::Taunt, {std::string("hi")}, {ok}},
      {RobotCommand::SetThrottle, {0.0}, {ok}},
      {RobotCommand::SetOrientation, {0.0}, {ok}},
      {RobotCommand::SetSensor, {0.0}, {ok}},
      {RobotCommand::SetTurret, {0.0}, {ok}},
      {RobotCommand::GetOrientation, {}, {ok, 0.0}},
      {RobotCommand::GetSensor, {}, {ok, 0.0}},
      {RobotCommand::GetTurret, {}, {ok, 0.0}},
      {RobotCommand::GetWeaponCharge, {}, {ok, 0.0}},
      {RobotCommand::FireWeapon, {}, {ok, int32_t{0}}},
      {RobotCommand::GetKills, {}, {ok, int32_t{0}}},
      {RobotCommand::GetKiller, {}, {ok, int32_t{0}, std::string(), std::string()}},
      {RobotCommand::GetSensedRobots, {}, {ok, int32_t{0}}},
      {RobotCommand::GetSensedMunitions, {}, {ok, int32_t{0}}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(send(link, s.code, s.request), s.reply) << static_cast<int>(s.code);
  }
  // Placing the robot puts it 50 from robot 1, well inside its sensor range of 200, and the
  // full-circle sensor makes its heading irrelevant.
  world.placeRobot(2, {400, 300}, 0.0);
  EXPECT_EQ(send(link, RobotCommand::GetPosition), (std::vector<Value>{ok, 400.0, 300.0}));
  // The first number after the error text is the count, then comes one record per robot: id, x, y,
  // orientation, name and owner.
  EXPECT_EQ(send(link, RobotCommand::GetSensedRobots),
            (std::vector<Value>{ok, int32_t{1}, int32_t{1}, 450.0, 300.0, 0.5, std::string("them"),
                                std::string("bob")}));
  // placeRobot has already put the robot into the simulation, so the ordinary way in is refused.
  EXPECT_EQ(send(link, RobotCommand::EnterSimulation),
            (std::vector<Value>{std::string("Already in the simulation")}));
}

// The gun stands at x 300 with heading 0, facing the victim at x 400. The weapon's damage of 100
// equals a new robot's health, so one hit destroys it, and its range of 200 covers the distance of
// 100.
TEST_F(ProtocolTest, KillerAndMunitionRecordsOnTheWire) {
  const ConnectionId gun = links.open();
  const ConnectionId victim = links.open();
  send(gun, RobotCommand::CreateRobot);
  send(gun, RobotCommand::SetName, {std::string("gun")});
  send(gun, RobotCommand::SetOwner, {std::string("ann")});
  send(gun, RobotCommand::PurchaseBattery, {100.0});
  send(gun, RobotCommand::PurchaseSensor, {100.0, 1.0, 0.0});
  // The battery costs 20, the sensor 90 and this weapon 600 + 10 + 200 + 20 = 830, so 940 of the
  // 1000 is spent. These replies are not checked: a price change that makes a purchase fail shows
  // up only in the expectations further down.
  send(gun, RobotCommand::PurchaseWeapon, {100.0, 50.0, 0.2, 200.0});
  send(victim, RobotCommand::CreateRobot);
  world.placeRobot(1, {300, 300}, 0.0);
  world.placeRobot(2, {400, 300}, 0.0);
  // The weapon starts without charge, and these ticks let it charge before the shot.
  for (int i = 0; i < 10; ++i) world.tick();
  EXPECT_EQ(send(gun, RobotCommand::FireWeapon), (std::vector<Value>{ok, int32_t{1}}));
  // No tick runs between the shot and this request, so the munition is seen where it starts, 10
  // ahead of the gun's centre. The record is id, x and y after the count.
  EXPECT_EQ(send(gun, RobotCommand::GetSensedMunitions),
            (std::vector<Value>{ok, int32_t{1}, int32_t{1}, 310.0, 300.0}));
  for (int i = 0; i < 100; ++i) world.tick();
  // A destroyed robot can still ask who destroyed it, while GetHealth below is refused; the record
  // gives the killer's id, name and owner.
  EXPECT_EQ(send(victim, RobotCommand::GetKiller),
            (std::vector<Value>{ok, int32_t{1}, std::string("gun"), std::string("ann")}));
  EXPECT_EQ(send(victim, RobotCommand::GetHealth),
            (std::vector<Value>{std::string("Robot destroyed")}));
  EXPECT_EQ(send(gun, RobotCommand::GetKills), (std::vector<Value>{ok, int32_t{1}}));
}

// A refused request leaves out the values its command would normally return, so a reader has to
// look at the error text before reading on. The steps walk one robot from not created to entered,
// since each error belongs to a stage of that life.
TEST_F(ProtocolTest, ErrorRepliesCarryOnlyTheErrorText) {
  const ConnectionId link = links.open();
  EXPECT_EQ(send(link, RobotCommand::GetMoney),
            (std::vector<Value>{std::string("No robot created")}));
  send(link, RobotCommand::CreateRobot);
  EXPECT_EQ(send(link, RobotCommand::CreateRobot),
            (std::vector<Value>{std::string("Robot already created")}));
  // The price would be 2 * 1e6, far above the starting 1000.
  EXPECT_EQ(send(link, RobotCommand::PurchaseEngine, {1e6, 0.0}),
            (std::vector<Value>{std::string("Not enough money")}));
  // The parameter check has to come before the money check: at 2 per unit this engine would price
  // at -2, which is never too expensive.
  EXPECT_EQ(send(link, RobotCommand::PurchaseEngine, {-1.0, 0.0}),
            (std::vector<Value>{std::string("Invalid part parameter")}));
  send(link, RobotCommand::EnterSimulation);
  // This engine would cost 2 and is affordable, so the refusal comes from having entered and from
  // nothing else.
  EXPECT_EQ(send(link, RobotCommand::PurchaseEngine, {1.0, 0.0}),
            (std::vector<Value>{std::string("Purchases are closed")}));
}

// The rows hold too few values or a value of another type. An integer is not accepted where a
// double is expected, nor a double for an integer, even when the number would fit.
TEST_F(ProtocolTest, MissingOrMistypedValuesAreMalformedAndChangeNothing) {
  const ConnectionId link = links.open();
  send(link, RobotCommand::CreateRobot);
  const std::vector<Value> malformed{std::string("Malformed request")};
  const struct {
    RobotCommand code;
    std::vector<Value> request;
  } cases[] = {
      {RobotCommand::Taunt, {}},
      {RobotCommand::Taunt, {int32_t{3}}},
      {RobotCommand::SetName, {1.0}},
      {RobotCommand::SetOwner, {}},
      {RobotCommand::PurchaseEngine, {1.0}},
      {RobotCommand::PurchaseEngine, {int32_t{1}, int32_t{1}}},
      {RobotCommand::PurchaseSensor, {1.0, 1.0}},
      {RobotCommand::PurchaseBattery, {std::string("100")}},
      {RobotCommand::PurchaseTurret, {1.0, std::string()}},
      {RobotCommand::PurchaseWeapon, {1.0, 2.0, 3.0}},
      {RobotCommand::PurchaseSolarPanel, {}},
      {RobotCommand::SetThrottle, {int32_t{50}}},
      {RobotCommand::SetOrientation, {}},
      {RobotCommand::SetSensor, {std::string("x")}},
      {RobotCommand::SetTurret, {}},
      {RobotCommand::SetRobotParameters, {int32_t{1}, int32_t{2}}},
      {RobotCommand::SetRobotParameters, {1.0, 2.0, 3.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(link, c.code, c.request), malformed) << static_cast<int>(c.code);
  }
  // The robot's record is read directly, because a reply alone would not show a value stored
  // before the request was refused. The rows with too few values matter most here: their first
  // value is well formed and must still not be applied.
  const Robot& r = *links.recordOf(link);
  // The record counts money in fractions of the whole unit that GetMoney reports, hence the
  // factor.
  EXPECT_EQ(r.moneyUnits, 1000 * rules::kMoneyUnit);
  EXPECT_FALSE(r.engine || r.sensor || r.battery || r.turret || r.weapon || r.solarPanel);
  EXPECT_TRUE(r.name.empty());
  EXPECT_EQ(r.throttle, 0.0);
  EXPECT_TRUE(r.taunt.empty());

  // A string cut short inside the payload is malformed too.
  Message_t cut;
  cut.appendString("abcdef");
  std::vector<uint8_t> bytes = cut.buffer();
  // The tag at the front stays intact, so the reader recognises a string and only then runs out of
  // bytes.
  bytes.resize(bytes.size() - 2);
  Message_t shortened(bytes);
  EXPECT_EQ(values(handleRobotCommand(links, link, 5, shortened)), malformed);
}

// The form that answers into the caller's buffer gives the bytes of the form
// that returns a new reply, whatever that buffer held or had read before.
TEST_F(ProtocolTest, AReusedReplyBufferHoldsOnlyTheLatestAnswer) {
  // Commands change the world, so the two forms cannot share one: a second CreateRobot on the same
  // link would be refused. Both worlds get the same requests in the same order and must stay in
  // step.
  World twin(config());
  RobotLinks twinLinks(twin);
  const ConnectionId link = links.open();
  // The loop uses one link number for both worlds, which holds only if both hand out the same
  // first id.
  ASSERT_EQ(twinLinks.open(), link);
  Message_t reply;
  reply.appendString("left over from an earlier answer");
  reply.appendInt(5);
  // Reading one value moves the read position off zero, so the buffer arrives with both old bytes
  // and an old position to be cleared.
  reply.readString();
  // The codes are plain numbers so that one without an enumerator fits in. The list mixes refusals
  // with good answers and long replies with short ones, so leftovers of a longer reply would show.
  const struct {
    int32_t code;
    std::vector<Value> request;
  } steps[] = {
      {static_cast<int32_t>(RobotCommand::GetHealth), {}},
      {static_cast<int32_t>(RobotCommand::CreateRobot), {}},
      {static_cast<int32_t>(RobotCommand::GetFieldSize), {}},
      {static_cast<int32_t>(RobotCommand::SetName), {std::string("me")}},
      {static_cast<int32_t>(RobotCommand::PurchaseEngine), {int32_t{1}}},
      {static_cast<int32_t>(RobotCommand::GetKiller), {}},
      {static_cast<int32_t>(RobotCommand::GetSensedRobots), {}},
      {99, {}},
  };
  for (const auto& step : steps) {
    Message_t request = payload(step.request);
    // Each form gets its own copy of the request, so the position one call leaves behind cannot
    // affect the other.
    Message_t same = payload(step.request);
    const Message_t expected = handleRobotCommand(links, link, step.code, request);
    handleRobotCommand(twinLinks, link, step.code, same, reply);
    EXPECT_EQ(reply.buffer(), expected.buffer()) << "code " << step.code;
    // Equal bytes are not enough: whoever reads the reply next must start at its first value.
    EXPECT_EQ(reply.readPos(), 0u);
  }
}

// A handler reads the values it needs and does not check that the payload ends there. SetThrottle
// has a value of its own and ignores the one behind it in the same way.
TEST_F(ProtocolTest, CommandsWithoutValuesIgnoreExtraValues) {
  const ConnectionId link = links.open();
  EXPECT_EQ(send(link, RobotCommand::CreateRobot, {int32_t{9}}),
            (std::vector<Value>{ok, int32_t{1}}));
  EXPECT_EQ(send(link, RobotCommand::SetThrottle, {50.0, std::string("extra")}),
            (std::vector<Value>{ok}));
}

// Graphics requests get an empty reply in every case below, including malformed and unknown ones,
// so the boards are the only place to see what a request did. Shapes are keyed by link and then by
// id: id 1 on a and id 1 on b are two shapes.
TEST_F(ProtocolTest, GraphicsShapesArePerLinkReplacedByIdAndDroppedOnClose) {
  const GraphicsLinkId a = world.openGraphicsLink();
  const GraphicsLinkId b = world.openGraphicsLink();
  const std::vector<Value> empty;
  // The client sends line width and colour without alpha.
  EXPECT_EQ(
      draw(a, GraphicsCommand::Circle,
           {int32_t{1}, 10.0, 20.0, 5.0, int32_t{2}, int32_t{255}, int32_t{300}, int32_t{-4}}),
      empty);
  EXPECT_EQ(draw(a, GraphicsCommand::Rectangle,
                 {int32_t{2}, 1.0, 2.0, 3.0, 4.0, 0.5, int32_t{1}, int32_t{0}, int32_t{0},
                  int32_t{255}, int32_t{128}}),
            empty);
  EXPECT_EQ(
      draw(b, GraphicsCommand::Line,
           {int32_t{1}, 0.0, 0.0, 100.0, 100.0, int32_t{3}, int32_t{9}, int32_t{8}, int32_t{7}}),
      empty);
  // This is a reference to the World's own boards, so the checks further down see later changes
  // without fetching it again.
  const auto& boards = world.shapeBoards();
  ASSERT_EQ(boards.at(a).shapes().size(), 2u);
  // The circle was sent with green 300 and blue -4, which are brought into 0 to 255, and with no
  // alpha, which then becomes 255. Use this reference only up to the replacement of id 1 below;
  // the checks after that look the shape up again.
  const Shape& circle = boards.at(a).shapes().at(1);
  EXPECT_EQ(circle.kind, ShapeKind::Circle);
  EXPECT_EQ(circle.radius, 5.0);
  EXPECT_EQ(circle.style.lineWidth, 2);
  EXPECT_EQ(circle.style.green, 255);  // clamped
  EXPECT_EQ(circle.style.blue, 0);
  EXPECT_EQ(circle.style.alpha, 255);
  const Shape& rect = boards.at(a).shapes().at(2);
  EXPECT_EQ(rect.kind, ShapeKind::Rectangle);
  EXPECT_EQ(rect.rotation, 0.5);
  EXPECT_EQ(rect.style.alpha, 128);
  EXPECT_EQ(boards.at(b).shapes().at(1).kind, ShapeKind::Line);

  // The same id on the same link replaces; a malformed request changes nothing.
  draw(a, GraphicsCommand::Line,
       {int32_t{1}, 1.0, 1.0, 2.0, 2.0, int32_t{1}, int32_t{1}, int32_t{1}, int32_t{1}});
  EXPECT_EQ(boards.at(a).shapes().at(1).kind, ShapeKind::Line);
  // The id is well formed but the remaining values are missing, and no half-filled shape may
  // appear under it.
  EXPECT_EQ(draw(a, GraphicsCommand::Circle, {int32_t{5}, 1.0}), empty);
  EXPECT_EQ(boards.at(a).shapes().count(5), 0u);
  Message_t unknown;
  EXPECT_EQ(values(handleGraphicsCommand(world, a, 99, unknown)), empty);

  EXPECT_EQ(draw(a, GraphicsCommand::Remove, {int32_t{2}}), empty);
  EXPECT_EQ(boards.at(a).shapes().size(), 1u);
  world.closeGraphicsLink(a);
  EXPECT_EQ(boards.count(a), 0u);
  EXPECT_EQ(boards.at(b).shapes().size(), 1u);  // another link's shapes stay
}

// drawShape is called directly here because its result tells whether the shape was taken, which
// the wire reply does not.
TEST_F(ProtocolTest, GraphicsBoardsRefuseNonFiniteShapesAndStayBounded) {
  const GraphicsLinkId link = world.openGraphicsLink();
  Shape nan;
  nan.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(world.drawShape(link, nan));
  // This offers ten more ids than a board may hold; the size afterwards must be the limit exactly.
  for (int32_t id = 0; id < static_cast<int32_t>(ShapeBoard::kMaxShapes) + 10; ++id) {
    Shape s;
    s.id = id;
    world.drawShape(link, s);
  }
  EXPECT_EQ(world.shapeBoards().at(link).shapes().size(), ShapeBoard::kMaxShapes);
  Shape replace;
  // Id 0 was the first one drawn, so it is already on the board and redrawing it needs no free
  // place.
  replace.id = 0;
  replace.radius = 9;
  EXPECT_TRUE(world.drawShape(link, replace));  // a full board still replaces
}

// Every robot row of the command table against the dispatch's handlers: a
// request in the row's layout is taken, one missing its values is refused,
// and a reply that went well holds the row's reply layout and nothing more.
// Each row must go well at some point of a robot's life.
TEST_F(ProtocolTest, EveryRobotCommandAnswersInItsRowsLayout) {
  const ConnectionId link = links.open();
  // Codes that went well at least once, in whichever stage of the robot's life; the last loop
  // compares this set with the table.
  std::set<int32_t> answered;
  auto sendRow = [&](const CommandRow& row) {
    SCOPED_TRACE(row.name);
    // An empty layout has no value that could be missing. For the others the malformed error must
    // win over errors about the robot's state: in the second pass a purchase without values is
    // still "Malformed request", although purchases are closed by then.
    if (row.request[0] != '\0') {
      Message_t missing;
      Message_t reply = handleRobotCommand(links, link, row.code, missing);
      EXPECT_EQ(reply.readString(), errors::kMalformed);
    }
    Message_t request = payloadOf(row.request);
    Message_t reply = handleRobotCommand(links, link, row.code, request);
    std::string error;
    // Rows without an error text start directly with their values. Reading the text here also
    // moves the position past it, so that holdsOnly sees just the row's own reply.
    if (row.errorText) {
      // Inside the lambda a failed ASSERT leaves only this call, so the remaining rows still run.
      ASSERT_TRUE(reply.tryReadString(error));
    }
    // A refusal is no failure at this point, since some commands work only before entering or only
    // after. The row simply stays out of answered.
    if (!error.empty()) return;
    EXPECT_TRUE(holdsOnly(reply, row.reply));
    answered.insert(row.code);
  };
  // The commands that move the robot from one stage to the next are skipped here and sent by hand
  // between the passes, so each pass runs wholly within one stage.
  auto pass = [&](std::initializer_list<RobotCommand> skipped) {
    for (const CommandRow& row : kCommandTable) {
      if (row.link != CommandLink::Robot) continue;
      bool skip = false;
      for (RobotCommand command : skipped) skip = skip || commandCode(command) == row.code;
      if (!skip) sendRow(row);
    }
  };
  // Creation comes first because the other commands that need a robot would be refused without it.
  // The first pass then covers what must happen before entering, such as purchases, and the second
  // what works in the simulation.
  sendRow(commandRow(RobotCommand::CreateRobot));
  pass({RobotCommand::CreateRobot, RobotCommand::EnterSimulation, RobotCommand::RemoveRobot});
  sendRow(commandRow(RobotCommand::EnterSimulation));
  for (int tick = 0; tick < 40; ++tick) world.tick();  // the weapon charges
  pass({RobotCommand::CreateRobot, RobotCommand::EnterSimulation, RobotCommand::RemoveRobot});
  // Removal goes last because it takes away the robot the passes work on.
  sendRow(commandRow(RobotCommand::RemoveRobot));
  for (const CommandRow& row : kCommandTable) {
    if (row.link == CommandLink::Robot) {
      // A command refused in both passes fails here, and so does a new table row that no stage can
      // satisfy.
      EXPECT_EQ(answered.count(row.code), 1u) << row.name;
    }
  }
}

}  // namespace
