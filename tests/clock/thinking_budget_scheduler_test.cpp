// The lockstep scheduler's thinking budget behind a real server on ephemeral
// ports, driven by raw robot links that join slots and take turns of known
// lengths: every turn of a client counts toward its budget, the turn that
// runs past it is cut at the budget (not at the longer thinking limit, even
// when the shared timer was set for a later turn), and the other client,
// under its budget, plays on.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "arena/server/lockstep_scheduler.h"
#include "arena/server/server.h"
#include "arena/server_fixture.h"
#include "link/match_commands.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kTokens = {"token-one", "token-two", "token-three"};

// A server scheduled in lockstep, on its own thread.
class LockstepArena {
 public:
  explicit LockstepArena(LockstepSettings settings)
      : world_(testWorldConfig()),
        server_(io_, world_, testServerSettings(), log_),
        scheduler_(io_, server_.robotLinks(), kTokens, settings) {
    server_.useTickSource(scheduler_);
    server_.useLinkScheduler(scheduler_);
    server_.start();
    loop_ = std::thread([this] { io_.run(); });
  }
  ~LockstepArena() {
    boost::asio::post(io_, [this] { server_.stop(); });
    loop_.join();
  }
  uint16_t robotPort() const { return server_.robotPort(); }

  template <typename Task>
  auto onLoop(Task task) {
    std::packaged_task<decltype(task())()> job(task);
    auto result = job.get_future();
    boost::asio::post(io_, [&job] { job(); });
    return result.get();
  }
  LockstepScheduler& scheduler() { return scheduler_; }

 private:
  boost::asio::io_context io_;
  World world_;
  std::ostringstream log_;
  ArenaServer server_;
  LockstepScheduler scheduler_;
  std::thread loop_;
};

std::vector<uint8_t> frame(int32_t code, const Message_t& payload) {
  return concat({le32(static_cast<uint32_t>(code)),
                 le32(static_cast<uint32_t>(payload.buffer().size())), payload.buffer()});
}

// A robot link that joins a slot and asks for times; a turn runs from an
// answer to the next request.
class Link {
 public:
  explicit Link(uint16_t port) : client_(port) { EXPECT_EQ(client_.handshake("Controller", 4), 1); }
  void join(int32_t slot) {
    Message_t payload;
    payload.appendInt(slot);
    payload.appendString(kTokens[slot - 1]);
    payload.appendDouble(0.0);
    ASSERT_TRUE(client_.send(frame(match_commands::kJoinSlot, payload)));
  }
  void wait(double seconds) {
    Message_t payload;
    payload.appendDouble(seconds);
    client_.send(frame(match_commands::kWaitUntil, payload));
  }
  // Whether an answer came within `limit`: the link's turn has begun.
  bool answered(std::chrono::milliseconds limit = 5000ms) {
    std::vector<uint8_t> header = client_.receive(4, limit);
    if (header.size() != 4) return false;
    const uint32_t length = getUint32(header.data());
    return client_.receive(length, limit).size() == length;
  }
  bool closedWithin(std::chrono::milliseconds limit) { return client_.closedWithin(limit); }

 private:
  RawClient client_;
};

struct Stop {
  int32_t slot = 0;
  bool byBudget = false;
  std::chrono::steady_clock::duration thought{};  // the slot's thinking when stopped
};

}  // namespace

TEST(ThinkingBudgetScheduler, TheTurnPastTheBudgetIsCutAtTheBudget) {
  LockstepSettings settings;
  settings.thinkLimit = 5000ms;
  settings.thinkBudget = 1000ms;
  settings.exitGrace = 100ms;  // no client process here to be seen exiting
  LockstepArena arena(settings);
  std::optional<Stop> stop;
  arena.onLoop([&] {
    arena.scheduler().onThinkBudget([&](int32_t slot) {
      stop = Stop{slot, true, arena.scheduler().thinkingTime(slot)};
    });
    arena.scheduler().onThinkLimit([&](int32_t slot) { stop = Stop{slot, false, {}}; });
    arena.scheduler().slotEnded(3);
    return 0;
  });
  Link one(arena.robotPort()), two(arena.robotPort());
  one.join(1);
  two.join(2);
  // Slot 1 thinks 900 ms of its 1000; slot 2's turn then spans the moment
  // slot 1's first deadline passes, so the timer is set for slot 2's far
  // deadline when slot 1's short last turn begins.
  ASSERT_TRUE(one.answered());
  std::this_thread::sleep_for(900ms);
  one.wait(0.02);
  ASSERT_TRUE(two.answered());
  std::this_thread::sleep_for(300ms);
  two.wait(0.02);
  ASSERT_TRUE(one.answered());
  // Slot 1 now computes on without waiting: it is cut after its last 100 ms.
  EXPECT_TRUE(one.closedWithin(3000ms));
  ASSERT_TRUE(arena.onLoop([&] { return stop.has_value(); }));
  EXPECT_EQ(stop->slot, 1);
  EXPECT_TRUE(stop->byBudget);
  const double thought = std::chrono::duration<double>(stop->thought).count();
  EXPECT_GE(thought, 1.0);
  // Far sooner than slot 2's deadline (1.2 s + 1 s) or the thinking limit.
  EXPECT_LT(thought, 1.45);
  // Slot 2, with most of its budget left, plays on alone.
  ASSERT_TRUE(two.answered());
  two.wait(0.5);
  ASSERT_TRUE(two.answered());
  EXPECT_FALSE(arena.onLoop([&] { return arena.scheduler().slotEndTime(2).has_value(); }));
}
