// The lockstep client's shortcuts on its links, against an in-process
// server: reads answered from the turn state exactly as the server would
// answer them (error texts too) until a command that may change them goes
// out; settings whose answer the turn state makes certain sent without
// waiting, their answers taken ahead of the next request's; graphics sent
// without waiting and settled before the turn ends; and with none of it
// switched on, the exchanges of a client run by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/controller.h"
#include "link/graphics_link.h"
#include "link/match_commands.h"
#include "support/fake_link_transport.h"

namespace {

// A robot that the server describes afresh at every wait: its health is the
// number of waits so far, or it is destroyed once `destroyedAt` waits.
struct Arena {
  FakeServer server;
  int waits = 0;
  int destroyedAt = 1 << 30;
  double charge = 1.0;

  Message_t answerRead(int32_t code) {
    Message_t reply;
    if (waits >= destroyedAt) {
      reply.appendString("Robot destroyed");
      return reply;
    }
    reply.appendString("");
    if (code == commandCode(RobotCommand::GetHealth)) reply.appendDouble(waits);
    if (code == commandCode(RobotCommand::GetWeaponCharge)) reply.appendDouble(charge);
    if (code == commandCode(RobotCommand::GetPosition)) {
      reply.appendDouble(1.5);
      reply.appendDouble(2.5);
    }
    return reply;
  }

  Arena() {
    server.answer = [this](const FakeRequest& request) {
      Message_t in = request.payload;
      Message_t reply;
      if (request.command == match_commands::kWaitForTurn ||
          request.command == match_commands::kWaitUntil) {
        ++waits;
        const double target = in.readDouble();
        reply.appendString("");
        reply.appendDouble(target);
        if (request.command == match_commands::kWaitUntil) return reply;
        const uint32_t wanted = static_cast<uint32_t>(in.readInt());
        std::vector<int32_t> codes;
        for (int32_t code = kFirstRobotCommand; code <= kLastRobotCommand; ++code) {
          if (wanted >> code & 1u) codes.push_back(code);
        }
        reply.appendInt(static_cast<int32_t>(codes.size()));
        for (int32_t code : codes) {
          reply.appendInt(code);
          const Message_t read = answerRead(code);
          const std::vector<uint8_t>& bytes = read.buffer();
          reply.appendString(std::string(bytes.begin(), bytes.end()));
        }
        return reply;
      }
      if (request.command == commandCode(RobotCommand::FireWeapon)) {
        charge = 0.0;
        reply.appendString("");
        reply.appendInt(7);
        return reply;
      }
      const CommandRow* row = findCommand(CommandLink::Robot, request.command);
      if (row && row->turnRead) return answerRead(request.command);
      reply.appendString(waits >= destroyedAt ? "Robot destroyed" : "");
      return reply;
    };
  }

  std::vector<int32_t> codesSent() const {
    std::vector<int32_t> codes;
    for (const FakeRequest& request : server.requests) codes.push_back(request.command);
    return codes;
  }
};

constexpr int32_t kHealth = commandCode(RobotCommand::GetHealth);
constexpr int32_t kCharge = commandCode(RobotCommand::GetWeaponCharge);
constexpr int32_t kFire = commandCode(RobotCommand::FireWeapon);
constexpr int32_t kSensor = commandCode(RobotCommand::SetSensor);
constexpr int32_t kPosition = commandCode(RobotCommand::GetPosition);

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

}  // namespace

TEST(TurnState, ReadsOfTheTurnBeforeComeWithTheWaitAndAreAnsweredFromIt) {
  Arena arena;
  Controller_t link(std::make_unique<FakeLinkTransport_t>(arena.server));
  link.connect("arena", 1);
  link.useTurnStates(true);
  // The first turn has no state yet: its reads go out.
  EXPECT_EQ(link.getHealth(), 0.0);
  EXPECT_EQ(link.getPosition(), std::make_pair(1.5, 2.5));
  link.waitUntil(0.02);
  arena.server.requests.clear();
  // The same reads in the next turn: answered from the state, as the
  // server answers them now.
  EXPECT_EQ(link.getHealth(), 1.0);
  EXPECT_EQ(link.getHealth(), 1.0);
  EXPECT_EQ(link.getPosition(), std::make_pair(1.5, 2.5));
  EXPECT_TRUE(arena.codesSent().empty());
  EXPECT_EQ(link.readsFromTurnState(), 3u);
  // A read it did not make last turn still asks.
  link.getWeaponCharge();
  EXPECT_EQ(arena.codesSent(), std::vector<int32_t>{kCharge});
}

TEST(TurnState, FiringStalesTheChargeButNotThePosition) {
  Arena arena;
  Controller_t link(std::make_unique<FakeLinkTransport_t>(arena.server));
  link.connect("arena", 1);
  link.useTurnStates(true);
  link.getWeaponCharge();
  link.getPosition();
  link.waitUntil(0.02);
  arena.server.requests.clear();
  EXPECT_EQ(link.getWeaponCharge(), 1.0);
  EXPECT_EQ(link.fireWeapon(), 7);
  EXPECT_EQ(link.getWeaponCharge(), 0.0);  // asked again: the server's new answer
  link.getPosition();
  EXPECT_EQ(arena.codesSent(), (std::vector<int32_t>{kFire, kCharge}));
}

TEST(TurnState, SettingsGoOutWithoutWaitingOnlyWhenTheStateShowsTheRobot) {
  struct Case {
    const char* name;
    int destroyedAt;
    bool posted;
  };
  const Case cases[] = {
      {"robot there", 1 << 30, true},
      {"robot destroyed", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    arena.destroyedAt = c.destroyedAt;
    Controller_t link(std::make_unique<FakeLinkTransport_t>(arena.server));
    link.connect("arena", 1);
    link.useTurnStates(true);
    link.getHealth();
    link.waitUntil(0.02);
    arena.server.requests.clear();
    if (c.posted) {
      EXPECT_EQ(link.getHealth(), 1.0);
      link.setSensor(0.5);
      link.setSensor(0.7);
      // The next request finds the two answers ahead of its own.
      EXPECT_EQ(link.getPosition(), std::make_pair(1.5, 2.5));
      EXPECT_EQ(arena.codesSent(), (std::vector<int32_t>{kSensor, kSensor, kPosition}));
    } else {
      // The held answer is the server's error; the setting waits and fails.
      EXPECT_EQ(failureOf([&] { link.getHealth(); }), "Robot destroyed");
      EXPECT_EQ(failureOf([&] { link.setSensor(0.5); }), "Robot destroyed");
      EXPECT_EQ(arena.codesSent(), std::vector<int32_t>{kSensor});
    }
    link.waitUntil(0.04);  // takes any answers still due before its own
  }
}

TEST(TurnState, OffTheClientKeepsTheExchangesOfAClientRunByHand) {
  Arena arena;
  Controller_t link(std::make_unique<FakeLinkTransport_t>(arena.server));
  link.connect("arena", 1);
  link.getHealth();
  link.waitUntil(0.02);
  link.getHealth();
  link.setSensor(0.5);
  EXPECT_EQ(arena.codesSent(),
            (std::vector<int32_t>{kHealth, match_commands::kWaitUntil, kHealth, kSensor}));
  EXPECT_EQ(link.readsFromTurnState(), 0u);
}

TEST(GraphicsPipeline, ShapesGoOutAtOnceAndTheirAnswersAreTakenAtTheTurnsEnd) {
  FakeServer server;
  int failAfter = 1 << 30;
  server.answer = [&](const FakeRequest&) {
    if (static_cast<int>(server.requests.size()) > failAfter) throw std::runtime_error("gone");
    return Message_t();
  };
  Graphics_t graphics(std::make_unique<FakeLinkTransport_t>(server));
  graphics.connect("arena", 2);
  graphics.pipeline(true);
  ClosingInts style{1, 2, 3, 4};
  graphics.circle(1, 10, 20, 5, style);
  graphics.line(2, 0, 0, 1, 1, style);
  graphics.remove(1);
  EXPECT_EQ(server.requests.size(), 3u);
  graphics.settle();
  // A link that fails before its answers are taken: the next call says so,
  // with the text a waiting call would have had, and so does every later one.
  failAfter = 3;
  graphics.circle(1, 10, 20, 5, style);
  graphics.settle();
  EXPECT_EQ(failureOf([&] { graphics.remove(1); }), "Error receiving response from server");
  EXPECT_EQ(failureOf([&] { graphics.remove(1); }), "Error receiving response from server");
}
