// The arena when clients try to use it up: the connection cap, unfinished
// frames and links that come and go. At the cap a new connection takes the
// place of the least useful one (no handshake, then no robot; idle longest
// first), a frame must arrive whole in time, the bytes that unfinished frames
// hold are capped across connections, and robots of closed links are freed.
// Each attack is scaled down from its full size (bench/ and BENCHMARKS.md
// have the full runs); the figures are checked with tolerant bounds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_codec.h"
#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int32_t kCreateRobot = 2;

std::vector<uint8_t> frameHeader(int32_t code, uint32_t length) {
  return concat({le32(static_cast<uint32_t>(code)), le32(length)});
}

// Resident memory of this process (the in-process arena's), in bytes.
size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A player's robot: connects, is accepted and gets its robot. The time it
// took, or nothing when it did not get in within `limit`.
std::optional<Clock::duration> legitimateRobot(uint16_t port, Clock::duration limit = 5s) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    RawClient client(port);
    if (client.connected() && client.handshake("Controller", 4) == 1) {
      std::vector<uint8_t> response;
      if (client.exchange(kCreateRobot, {}, response) && response.size() >= 4) {
        return Clock::now() - start;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

ServerSettings cappedSettings(size_t connections) {
  ServerSettings settings = testServerSettings();
  settings.maxConnections = connections;
  settings.limits.handshakeTimeout = 30s;
  return settings;
}

TEST(ServerExhaustionTest, AtTheCapANewConnectionTakesTheLeastUsefulPlace) {
  InProcessArena arena(cappedSettings(3));
  RawClient player(arena.robotPort());
  ASSERT_EQ(player.handshake("Controller", 4), 1);
  std::vector<uint8_t> response;
  ASSERT_TRUE(player.exchange(kCreateRobot, {}, response));
  RawClient idleAccepted(arena.robotPort());
  ASSERT_EQ(idleAccepted.handshake("Controller", 4), 1);
  RawClient silent(arena.robotPort());
  ASSERT_TRUE(arena.waitFor([](World&, ArenaServer& s) { return s.connectionCount() == 3; }));

  // First to go: the one that never completed its handshake.
  RawClient second(arena.robotPort());
  EXPECT_TRUE(silent.closedWithin(2s));
  ASSERT_EQ(second.handshake("Controller", 4), 1);

  // Then, of the accepted ones without a robot, the one idle longest.
  RawClient third(arena.robotPort());
  EXPECT_TRUE(idleAccepted.closedWithin(2s));
  ASSERT_EQ(third.handshake("Controller", 4), 1);
  EXPECT_TRUE(second.exchange(kCreateRobot, {}, response));
  EXPECT_TRUE(third.exchange(kCreateRobot, {}, response));

  // Links with robots are never evicted: with nothing else to take, the
  // newcomer is closed at once.
  RawClient refused(arena.robotPort());
  EXPECT_TRUE(refused.closedWithin(2s));
  for (RawClient* link : {&player, &second, &third}) {
    EXPECT_TRUE(link->exchange(1, {}, response));  // getFieldSize still answers
  }
  EXPECT_NE(arena.log().find("evicted"), std::string::npos);
}

TEST(ServerExhaustionTest, AStartedFrameMustArriveWholeInTime) {
  ServerSettings settings = testServerSettings();
  settings.limits.frameTimeout = 300ms;
  InProcessArena arena(settings);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"half a header", {1, 0, 0}},
      {"a header only", frameHeader(5, 10)},
      {"most of a payload", concat({frameHeader(5, 100), std::vector<uint8_t>(99, 'x')})},
  };
  for (const Case& c : cases) {
    RawClient client(arena.robotPort());
    ASSERT_EQ(client.handshake("Controller", 4), 1) << c.what;
    ASSERT_TRUE(client.send(c.bytes)) << c.what;
    const auto start = Clock::now();
    EXPECT_TRUE(client.closedWithin(5s)) << c.what;
    EXPECT_GE(Clock::now() - start, 200ms) << c.what;
  }
  EXPECT_NE(arena.log().find("request frame not completed in time"), std::string::npos);

  // A frame that keeps arriving within the limit, in pieces, is served.
  RawClient slow(arena.robotPort());
  ASSERT_EQ(slow.handshake("Controller", 4), 1);
  ASSERT_TRUE(slow.send({1, 0}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(slow.send({0, 0, 0, 0}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(slow.send({0, 0}));
  EXPECT_EQ(slow.receive(4).size(), 4u);
}

// 200 handshaked connections each holding an unfinished 1 MB frame, with the
// cap on unfinished frames lowered to 16 MiB: memory stays near the cap and
// a player's robot still gets in. (Full size: 1,024 connections, 64 MiB.)
TEST(ServerExhaustionTest, UnfinishedFramesCannotExhaustMemoryOrSlots) {
  ServerSettings settings = cappedSettings(200);
  settings.maxHeldFrameBytes = 16u << 20;
  InProcessArena arena(settings);
  const size_t before = residentBytes();
  const std::vector<uint8_t> body((1u << 20) - 1, 'x');
  std::vector<std::unique_ptr<RawClient>> attackers;
  int held = 0;
  for (int i = 0; i < 200; ++i) {
    auto attacker = std::make_unique<RawClient>(arena.robotPort());
    if (attacker->handshake("Controller", 4) != 1) continue;
    if (attacker->send(frameHeader(5, 1u << 20)) && attacker->send(body)) ++held;
    attackers.push_back(std::move(attacker));
  }
  EXPECT_GT(held, 0);
  std::this_thread::sleep_for(200ms);
  const size_t grown = residentBytes() - std::min(before, residentBytes());
  EXPECT_LT(grown, size_t{48} << 20) << "held " << held;
  const auto served = legitimateRobot(arena.robotPort());
  ASSERT_TRUE(served.has_value());
  EXPECT_LT(*served, 3s);
  EXPECT_LE(arena.onLoop([](World&, ArenaServer& s) { return s.connectionCount(); }), 200u);
}

// Connections that never finish their handshake and come back whenever they
// are closed, 10 % more of them than the cap: players' robots still get in.
// (Full size: 1,100 against a cap of 1,024.)
TEST(ServerExhaustionTest, HandshakeTricklersCannotKeepPlayersOut) {
  InProcessArena arena(cappedSettings(100));
  std::atomic<bool> stop{false};
  std::thread tricklers([&] {
    std::vector<std::unique_ptr<RawClient>> clients;
    while (!stop) {
      for (auto& c : clients) {
        if (c && c->closedWithin(0ms)) c.reset();
      }
      clients.erase(std::remove(clients.begin(), clients.end(), nullptr), clients.end());
      while (clients.size() < 110 && !stop) {
        auto c = std::make_unique<RawClient>(arena.robotPort());
        c->send({'R', 'o'});  // the start of a handshake, then nothing
        clients.push_back(std::move(c));
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  int served = 0;
  for (int i = 0; i < 20; ++i) {
    const auto took = legitimateRobot(arena.robotPort(), 2s);
    if (took && *took < 2s) ++served;
  }
  stop = true;
  tricklers.join();
  EXPECT_GE(served, 19);
}

// Links that connect, create a robot and close leave no robot behind, and
// the idle arena costs no more than before. (Full size: 249,000 cycles.)
TEST(ServerExhaustionTest, ChurnOfRobotLinksLeavesNothingBehind) {
  InProcessArena arena;
  std::this_thread::sleep_for(200ms);
  const size_t before = residentBytes();
  const double idleBefore = [&] {
    const double start = cpuSeconds();
    std::this_thread::sleep_for(500ms);
    return cpuSeconds() - start;
  }();
  const int64_t ticksBefore = arena.tickCount();
  for (int i = 0; i < 3000; ++i) {
    RawClient client(arena.robotPort());
    ASSERT_EQ(client.handshake("Controller", 4), 1);
    std::vector<uint8_t> response;
    ASSERT_TRUE(client.exchange(kCreateRobot, {}, response));
  }
  ASSERT_TRUE(arena.waitFor(
      [](World& w, ArenaServer& s) { return s.connectionCount() == 0 && w.robots().empty(); }));
  EXPECT_GT(arena.tickCount(), ticksBefore);
  const double idleAfter = [&] {
    const double start = cpuSeconds();
    std::this_thread::sleep_for(500ms);
    return cpuSeconds() - start;
  }();
  EXPECT_LT(idleAfter, idleBefore + 0.1);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back in quarantine.
  EXPECT_LT(residentBytes(), before + (size_t{16} << 20));
#else
  (void)before;
#endif
}

}  // namespace
