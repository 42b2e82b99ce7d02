// The arena against clients that misbehave on purpose, through raw sockets:
// refused handshakes, oversize and negative frames, stalled handshakes,
// clients that vanish in the middle of a frame or never read. The server
// must close the offender and go on answering and ticking for everyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/controller.h"
#include "link/frame_codec.h"
#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> frame(int32_t code, uint32_t length,
                           const std::vector<uint8_t>& payload = {}) {
  return concat({le32(static_cast<uint32_t>(code)), le32(length), payload});
}

// The error text at the start of a robot response payload.
std::string errorText(const std::vector<uint8_t>& payload) {
  Message_t message(payload);
  try {
    return message.readString();
  } catch (const std::exception& failure) {
    return std::string("unreadable: ") + failure.what();
  }
}

class ServerBadInputTest : public ::testing::Test {
 protected:
  std::unique_ptr<RawClient> acceptedRobotLink() {
    auto client = std::make_unique<RawClient>(arena.robotPort());
    EXPECT_EQ(client->handshake("Controller", 4), 1);
    return client;
  }

  InProcessArena arena;
};

struct HandshakeCase {
  const char* name;
  bool graphicsPort;
  std::vector<uint8_t> bytes;
  int reply;  // 1 accepted, 0 refused
};

TEST_F(ServerBadInputTest, HandshakesAreRefusedWithByteZeroThenClosed) {
  const std::string name64(64, 'n');
  const std::string name65(65, 'n');
  const HandshakeCase cases[] = {
      {"robot link", false, rawHandshake("ZKRQ", 1, "Controller", 4), 1},
      {"graphics link", true, rawHandshake("ZKRQ", 1, "Graphics", 1), 1},
      {"name of 64 bytes", false, rawHandshake("ZKRQ", 1, name64, 4), 1},
      {"empty name", false, rawHandshake("ZKRQ", 1, "", 4), 1},
      {"other magic", false, rawHandshake("ZKRX", 1, "Controller", 4), 0},
      {"other version", false, rawHandshake("ZKRQ", 2, "Controller", 4), 0},
      {"graphics kind on the robot port", false, rawHandshake("ZKRQ", 1, "Graphics", 1), 0},
      {"robot kind on the graphics port", true, rawHandshake("ZKRQ", 1, "Controller", 4), 0},
      {"unknown kind", false, rawHandshake("ZKRQ", 1, "Controller", 7), 0},
      {"negative kind", false, rawHandshake("ZKRQ", 1, "Controller", -4), 0},
      {"name of 65 bytes", false, rawHandshake("ZKRQ", 1, name65, 4), 0},
      // A huge announced name is refused on its length, nothing allocated.
      {"name length 0xFFFFFFFF", false, concat({{'Z', 'K', 'R', 'Q'}, le32(1), le32(0xFFFFFFFFu)}),
       0},
  };
  for (const HandshakeCase& row : cases) {
    SCOPED_TRACE(row.name);
    RawClient client(row.graphicsPort ? arena.graphicsPort() : arena.robotPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(row.bytes));
    std::vector<uint8_t> reply = client.receive(1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], row.reply);
    if (row.reply == 0) {
      EXPECT_TRUE(client.closedWithin(2s));
    } else {
      // An accepted link answers requests.
      std::vector<uint8_t> response;
      EXPECT_TRUE(client.exchange(row.graphicsPort ? 4 : 1, {}, response));
    }
  }
}

TEST_F(ServerBadInputTest, RequestsInTheHandshakesPacketAndSplitAcrossReadsAreAnswered) {
  RawClient client(arena.robotPort());
  // The handshake and two requests in one send.
  ASSERT_TRUE(client.send(concat({buildHandshake("Controller", 4), frame(2, 0), frame(7, 0)})));
  EXPECT_EQ(client.receive(1), std::vector<uint8_t>{1});
  for (int reply = 0; reply < 2; ++reply) {
    std::vector<uint8_t> header = client.receive(4);
    ASSERT_EQ(header.size(), 4u);
    std::vector<uint8_t> payload = client.receive(getUint32(header.data()));
    EXPECT_EQ(errorText(payload), "") << reply;
  }
  // One request one byte at a time: getMoney.
  for (uint8_t byte : frame(7, 0)) {
    ASSERT_TRUE(client.send({byte}));
    std::this_thread::sleep_for(1ms);
  }
  std::vector<uint8_t> header = client.receive(4);
  ASSERT_EQ(header.size(), 4u);
  Message_t money(client.receive(getUint32(header.data())));
  EXPECT_EQ(money.readString(), "");
  EXPECT_EQ(money.readInt(), 1000);
}

TEST_F(ServerBadInputTest, OversizeAndNegativeFrameLengthsCloseTheConnection) {
  struct Row {
    const char* name;
    uint32_t length;
  };
  const Row rows[] = {
      {"1 MiB and one byte", (1u << 20) + 1},
      {"negative", 0xFFFFFFFFu},
      {"most negative", 0x80000000u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = acceptedRobotLink();
    ASSERT_TRUE(client->send(frame(7, row.length)));
    EXPECT_TRUE(client->closedWithin(2s));
  }
  // A payload of exactly 1 MiB is still a request: answered, here as malformed.
  auto client = acceptedRobotLink();
  std::vector<uint8_t> response;
  ASSERT_TRUE(client->exchange(2, {}, response));
  ASSERT_TRUE(client->exchange(18, std::vector<uint8_t>(1u << 20, 0xEE), response));
  EXPECT_EQ(errorText(response), "Malformed request");
}

TEST_F(ServerBadInputTest, UnknownCodesAndMalformedValuesAreAnsweredOnRawFrames) {
  auto client = acceptedRobotLink();
  std::vector<uint8_t> response;
  ASSERT_TRUE(client->exchange(2, {}, response));
  struct Row {
    int32_t code;
    std::vector<uint8_t> payload;
    const char* error;
  };
  const Row rows[] = {
      {99, {}, "Unknown command 99"},
      {-1, {}, "Unknown command -1"},
      {5, {Message_t::kStringTag, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, "Malformed request"},
      {5, {0x42}, "Malformed request"},  // a tag that is no kind
      {19, {Message_t::kIntegerTag, 1, 0, 0, 0}, "Malformed request"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(client->exchange(row.code, row.payload, response)) << row.code;
    EXPECT_EQ(errorText(response), row.error) << row.code;
  }
}

TEST_F(ServerBadInputTest, UnfinishedHandshakesAreClosedAfterTheIdleLimit) {
  // The test arena allows 300 ms.
  RawClient silent(arena.robotPort());
  RawClient partial(arena.graphicsPort());
  ASSERT_TRUE(partial.send({'Z', 'K', 'R', 'Q', 1, 0}));
  auto accepted = acceptedRobotLink();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closedWithin(3s));
  EXPECT_TRUE(partial.closedWithin(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The limit is for the handshake only: an accepted link may stay quiet.
  std::vector<uint8_t> response;
  EXPECT_TRUE(accepted->exchange(1, {}, response));
  EXPECT_EQ(response.size(), 18u);
}

TEST_F(ServerBadInputTest, DisconnectsInTheMiddleOfAFrameAreCleanedUp) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"half a handshake", {'Z', 'K', 'R', 'Q', 1, 0, 0}},
      {"half a header", concat({buildHandshake("Controller", 4), {2, 0, 0}})},
      {"half a payload", concat({buildHandshake("Controller", 4), frame(2, 0), frame(14, 0),
                                 frame(4, 100, {3, 96})})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      RawClient client(arena.robotPort());
      ASSERT_TRUE(client.send(row.bytes));
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(
        arena.waitFor([](World&, ArenaServer& server) { return server.connectionCount() == 0; }));
  }
  // The robot that entered before its link broke off has left the field.
  EXPECT_TRUE(arena.waitFor([](World& world, ArenaServer&) {
    return !world.robots().empty() && world.robots().back().phase == RobotPhase::Destroyed;
  }));
}

TEST_F(ServerBadInputTest, ConnectionsBeyondTheCapTakeTheIdlePlaces) {
  ServerSettings settings = testServerSettings();
  settings.maxConnections = 2;
  settings.limits.handshakeTimeout = 10s;
  InProcessArena capped(settings);
  RawClient first(capped.robotPort());
  RawClient second(capped.graphicsPort());
  ASSERT_TRUE(capped.waitFor([](World&, ArenaServer& s) { return s.connectionCount() == 2; }));
  // Neither has introduced itself: the newcomer takes the older one's place.
  RawClient third(capped.robotPort());
  EXPECT_TRUE(first.closedWithin(2s));
  EXPECT_EQ(third.handshake("Controller", 4), 1);
  // A place frees up when a connection closes.
  second.close();
  ASSERT_TRUE(capped.waitFor([](World&, ArenaServer& s) { return s.connectionCount() == 1; }));
  RawClient fourth(capped.robotPort());
  EXPECT_EQ(fourth.handshake("Controller", 4), 1);
}

TEST_F(ServerBadInputTest, AClientThatDoesNotReadIsDroppedWhenItsQueueIsFull) {
  ServerSettings settings = testServerSettings();
  settings.limits.maxQueuedBytes = 64 * 1024;
  InProcessArena arena(settings);
  RawClient flooder(arena.robotPort());
  flooder.setReceiveBuffer(4096);
  ASSERT_EQ(flooder.handshake("Controller", 4), 1);
  // getFieldSize requests, 8 bytes each, 22 bytes of answer each, never read.
  std::vector<uint8_t> burst;
  for (int i = 0; i < 4096; ++i) {
    std::vector<uint8_t> one = frame(1, 0);
    burst.insert(burst.end(), one.begin(), one.end());
  }
  bool dropped = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!dropped && std::chrono::steady_clock::now() < deadline) {
    if (!flooder.send(burst)) break;
    dropped = arena.onLoop([](World&, ArenaServer& s) { return s.connectionCount() == 0; });
  }
  EXPECT_TRUE(arena.waitFor([](World&, ArenaServer& s) { return s.connectionCount() == 0; }));
  EXPECT_NE(arena.log().find("does not read its responses"), std::string::npos);
}

TEST_F(ServerBadInputTest, AWellBehavedClientIsAnsweredAndTicksGoOnMeanwhile) {
  // Offenders of every kind, all at once and left in place.
  std::vector<std::unique_ptr<RawClient>> offenders;
  for (int i = 0; i < 20; ++i) {
    offenders.push_back(std::make_unique<RawClient>(arena.robotPort()));
    if (i % 2) offenders.back()->send({'Z', 'K'});
  }
  auto stalled = acceptedRobotLink();
  stalled->send(frame(4, 1000, {3}));  // a taunt that never finishes
  auto nonReader = acceptedRobotLink();
  for (int i = 0; i < 200; ++i) nonReader->send(frame(1, 0));

  Controller_t good;
  good.connect("127.0.0.1", arena.robotPort());
  good.createRobot();
  int64_t ticksBefore = arena.tickCount();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(good.getMoney(), 1000);
  }
  // Answers came at once, not a tick apart (50 ticks would take a second).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_TRUE(arena.waitFor(
      [&](World& world, ArenaServer&) { return world.tickCount() >= ticksBefore + 10; }));
  // The stalled handshakes are gone by now; the rest are still connected.
  EXPECT_TRUE(arena.waitFor([](World&, ArenaServer& s) { return s.connectionCount() == 3; }));
}

}  // namespace
