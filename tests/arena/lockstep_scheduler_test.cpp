// The lockstep scheduler and the real-time slot gate behind a real server on
// ephemeral ports, driven by raw robot links that join slots with known
// tokens: turn order within a virtual instant, exact wake times, the
// answers to bad waits and joins, a disconnect while others wait, the end
// of the match, the thinking limit, and robot ids by slot in real time;
// robots only from slots, and no end with one robot left while a slot may
// still enter.
#include "arena/server/lockstep_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "arena/server/slot_gate.h"
#include "arena/world/command_result.h"
#include "link/match_commands.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kTokens = {"token-one", "token-two", "token-three"};

// A server whose robot links are scheduled by `Scheduler`, on its own thread.
class ScheduledArena {
 public:
  explicit ScheduledArena(bool lockstep, WorldConfig config = testWorldConfig(),
                          LockstepSettings settings = {})
      : world_(config), server_(io_, world_, testServerSettings(), log_) {
    if (lockstep) {
      lockstep_ = std::make_unique<LockstepScheduler>(io_, server_.robotLinks(), kTokens, settings);
      server_.useTickSource(*lockstep_);
      server_.useLinkScheduler(*lockstep_);
    } else {
      gate_ = std::make_unique<SlotGate>(io_, server_.robotLinks(), kTokens,
                                         std::chrono::milliseconds(10000));
      server_.useLinkScheduler(*gate_);
    }
    server_.start();
    loop_ = std::thread([this] { io_.run(); });
  }
  ~ScheduledArena() {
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
  // The runner's report that a slot's client has ended.
  void slotEnded(int32_t slot) {
    onLoop([&] {
      if (lockstep_) lockstep_->slotEnded(slot);
      if (gate_) gate_->slotEnded(slot);
      return 0;
    });
  }
  int64_t ticks() {
    return onLoop([&] { return world_.tickCount(); });
  }
  bool matchOver() {
    return onLoop([&] { return world_.matchClock().over; });
  }
  LockstepScheduler& scheduler() { return *lockstep_; }

 private:
  boost::asio::io_context io_;
  World world_;
  std::ostringstream log_;
  ArenaServer server_;
  std::unique_ptr<LockstepScheduler> lockstep_;
  std::unique_ptr<SlotGate> gate_;
  std::thread loop_;
};

std::vector<uint8_t> frame(int32_t code, const Message_t& payload) {
  return concat({le32(static_cast<uint32_t>(code)),
                 le32(static_cast<uint32_t>(payload.buffer().size())), payload.buffer()});
}

Message_t joinPayload(int32_t slot, const std::string& token, double clientSeconds = 0.0) {
  Message_t payload;
  payload.appendInt(slot);
  payload.appendString(token);
  payload.appendDouble(clientSeconds);
  return payload;
}

Message_t waitPayload(double seconds) {
  Message_t payload;
  payload.appendDouble(seconds);
  return payload;
}

struct Answer {
  std::string error;
  double seconds = 0.0;  // a wait's or a join's time
  int32_t id = 0;        // a createRobot's robot id
};

// One robot link of a test: sends a request and, separately, takes its answer,
// so that a test can see that an answer has not come yet.
class Link {
 public:
  explicit Link(uint16_t port) : client_(port) { EXPECT_EQ(client_.handshake("Controller", 4), 1); }

  void send(int32_t code, const Message_t& payload) {
    ASSERT_TRUE(client_.send(frame(code, payload)));
  }
  // The answer within `limit`, or none.
  std::optional<Answer> answer(std::chrono::milliseconds limit = 5000ms) {
    std::vector<uint8_t> header = client_.receive(4, limit);
    if (header.size() != 4) return std::nullopt;
    uint32_t length = getUint32(header.data());
    Message_t reply(client_.receive(length));
    Answer result;
    result.error = reply.readString();
    if (!result.error.empty() || reply.remaining() == 0) return result;
    if (reply.buffer()[reply.readPos()] == Message_t::kIntegerTag) {
      result.id = reply.readInt();
    } else {
      result.seconds = reply.readDouble();
    }
    return result;
  }
  Answer request(int32_t code, const Message_t& payload) {
    send(code, payload);
    std::optional<Answer> got = answer();
    EXPECT_TRUE(got.has_value()) << "no answer to command " << code;
    return got.value_or(Answer{"(none)", 0.0});
  }
  void join(int32_t slot, double clientSeconds = 0.0) {
    send(match_commands::kJoinSlot, joinPayload(slot, kTokens[slot - 1], clientSeconds));
  }
  void wait(double seconds) { send(match_commands::kWaitUntil, waitPayload(seconds)); }
  void close() { client_.close(); }

 private:
  RawClient client_;
};

constexpr int32_t kCreateRobot = 2;
constexpr int32_t kEnterSimulation = 14;

}  // namespace

TEST(LockstepScheduler, SlotsTakeTurnsInSlotOrderAtEachInstant) {
  ScheduledArena arena(true);
  Link one(arena.robotPort()), two(arena.robotPort()), three(arena.robotPort());
  // Slot 3 and slot 2 join before slot 1: nothing is answered until every
  // slot has joined, and then slot 1 goes first.
  three.join(3);
  two.join(2);
  EXPECT_FALSE(three.answer(150ms).has_value());
  one.join(1);
  std::optional<Answer> first = one.answer();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error, "");
  EXPECT_EQ(first->seconds, 0.0);
  // Slot 2's turn has not come while slot 1 computes.
  EXPECT_FALSE(two.answer(150ms).has_value());
  one.wait(0.25);
  std::optional<Answer> second = two.answer();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->seconds, 0.0);
  EXPECT_FALSE(three.answer(100ms).has_value());
  two.wait(0.25);
  ASSERT_TRUE(three.answer().has_value());
  // Slot 3 wakes earlier than the others, then 1 and 2 share an instant.
  three.wait(0.1);
  std::optional<Answer> early = three.answer();
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->seconds, 0.1);
  EXPECT_EQ(arena.ticks(), 5);  // ticks of 1/50 s up to 0.1
  three.wait(1.0);
  std::optional<Answer> atOne = one.answer();
  ASSERT_TRUE(atOne.has_value());
  EXPECT_EQ(atOne->seconds, 0.25);
  EXPECT_FALSE(two.answer(100ms).has_value());
  one.wait(2.0);
  std::optional<Answer> atTwo = two.answer();
  ASSERT_TRUE(atTwo.has_value());
  EXPECT_EQ(atTwo->seconds, 0.25);
  EXPECT_EQ(arena.ticks(), 12);
}

TEST(LockstepScheduler, BadWaitsAndJoinsAreAnsweredNeverHung) {
  ScheduledArena arena(true);
  Link stranger(arena.robotPort());
  struct Case {
    const char* what;
    int32_t code;
    Message_t payload;
    const char* error;
  };
  const Case strangerCases[] = {
      {"wait without a slot", match_commands::kWaitUntil, waitPayload(1.0),
       "Not a lockstep client"},
      {"join with another slot's token", match_commands::kJoinSlot, joinPayload(1, "token-two"),
       "No such slot"},
      {"join of a slot that does not exist", match_commands::kJoinSlot, joinPayload(7, "token-one"),
       "No such slot"},
      {"join without its fields", match_commands::kJoinSlot, Message_t(), "Malformed request"},
  };
  for (const Case& c : strangerCases) {
    EXPECT_EQ(stranger.request(c.code, c.payload).error, c.error) << c.what;
  }

  Link one(arena.robotPort());
  one.join(1);
  arena.slotEnded(2);  // never came
  arena.slotEnded(3);
  ASSERT_TRUE(one.answer().has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case slotCases[] = {
      {"NaN", match_commands::kWaitUntil, waitPayload(nan), "Wait time is not a number"},
      {"infinity", match_commands::kWaitUntil, waitPayload(inf), "Wait time is not finite"},
      {"no time at all", match_commands::kWaitUntil, Message_t(), "Malformed request"},
      {"a wait for turn without its reads", match_commands::kWaitForTurn, waitPayload(0.5),
       "Malformed request"},
      {"a second join", match_commands::kJoinSlot, joinPayload(1, "token-one"),
       "Slot already joined"},
  };
  for (const Case& c : slotCases) {
    EXPECT_EQ(one.request(c.code, c.payload).error, c.error) << c.what;
  }
  // A time in the past wakes at once, at the time now.
  Answer moved = one.request(match_commands::kWaitUntil, waitPayload(0.5));
  EXPECT_EQ(moved.error, "");
  EXPECT_EQ(moved.seconds, 0.5);
  Answer past = one.request(match_commands::kWaitUntil, waitPayload(-3.0));
  EXPECT_EQ(past.error, "");
  EXPECT_EQ(past.seconds, 0.5);
  // Asking again and again for the time it already is cannot hold the clock
  // still: after a budget of such waits the slot is moved on to the next tick.
  double last = 0.5;
  for (int i = 0; i < 200 && last == 0.5; ++i) {
    last = one.request(match_commands::kWaitUntil, waitPayload(0.5)).seconds;
  }
  EXPECT_EQ(last, 0.52);
  // The slot taken, another link cannot take it again.
  EXPECT_EQ(stranger.request(match_commands::kJoinSlot, joinPayload(1, "token-one")).error,
            "Slot already taken");
}

TEST(LockstepScheduler, ADisconnectWhileOthersWaitDoesNotStallTheClock) {
  ScheduledArena arena(true);
  Link one(arena.robotPort()), two(arena.robotPort());
  one.join(1);
  two.join(2);
  arena.slotEnded(3);
  ASSERT_TRUE(one.answer().has_value());
  one.wait(0.3);
  ASSERT_TRUE(two.answer().has_value());
  // Slot 2 goes away in the middle of its turn, and its client exits.
  two.close();
  arena.slotEnded(2);
  std::optional<Answer> woken = one.answer();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->seconds, 0.3);
}

TEST(LockstepScheduler, WaitsBeyondTheEndAreAnsweredWhenTheMatchEnds) {
  WorldConfig config = testWorldConfig();
  config.timeLimit = 1.0;
  ScheduledArena arena(true, config);
  Link one(arena.robotPort()), two(arena.robotPort());
  one.join(1);
  two.join(2);
  arena.slotEnded(3);
  for (Link* link : {&one, &two}) {
    ASSERT_TRUE(link->answer().has_value());
    EXPECT_EQ(link->request(kCreateRobot, Message_t()).error, "");
    EXPECT_EQ(link->request(kEnterSimulation, Message_t()).error, "");
    link->wait(30.0);
  }
  for (Link* link : {&one, &two}) {
    std::optional<Answer> end = link->answer();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->error, "The match is over");
  }
  EXPECT_EQ(arena.ticks(), 50);
  // And a wait after the end is refused at once.
  EXPECT_EQ(one.request(match_commands::kWaitUntil, waitPayload(2.0)).error, "The match is over");
}

TEST(LockstepScheduler, AClientOverItsThinkingLimitIsCutOff) {
  LockstepSettings settings;
  settings.thinkLimit = 200ms;
  settings.exitGrace = 100ms;  // no client process here to be seen exiting
  ScheduledArena arena(true, testWorldConfig(), settings);
  Link one(arena.robotPort()), two(arena.robotPort());
  one.join(1);
  two.join(2);
  arena.slotEnded(3);
  ASSERT_TRUE(one.answer().has_value());
  // Slot 1 never waits again; slot 2 gets its turn once the limit has passed.
  std::optional<Answer> turn = two.answer(5000ms);
  ASSERT_TRUE(turn.has_value());
  EXPECT_EQ(turn->seconds, 0.0);
  EXPECT_EQ(two.request(match_commands::kWaitUntil, waitPayload(0.2)).seconds, 0.2);
  EXPECT_TRUE(arena.onLoop([&] { return arena.scheduler().slotEndTime(1).has_value(); }));
}

TEST(LockstepScheduler, SlotsThatNeverJoinAreLeftOutAtTheStartDeadline) {
  LockstepSettings settings;
  settings.startDeadline = 200ms;
  ScheduledArena arena(true, testWorldConfig(), settings);
  Link one(arena.robotPort());
  one.join(1);
  // Slots 2 and 3 never come (their clients hang before connecting).
  std::optional<Answer> first = one.answer(5000ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->seconds, 0.0);
  EXPECT_EQ(one.request(match_commands::kWaitUntil, waitPayload(0.04)).seconds, 0.04);
  // Too late now: the slot stays out of the match.
  Link late(arena.robotPort());
  EXPECT_EQ(late.request(match_commands::kJoinSlot, joinPayload(2, "token-two")).error,
            "Too late to join");
}

TEST(LockstepScheduler, APausedClockStandsStillAndStepsByWholeTicks) {
  ScheduledArena arena(true);
  int held = 0;
  arena.onLoop([&] {
    arena.scheduler().onHeld([&] { ++held; });
    arena.scheduler().pause();
    return 0;
  });
  Link one(arena.robotPort()), two(arena.robotPort());
  one.join(1);
  two.join(2);
  arena.slotEnded(3);
  ASSERT_TRUE(one.answer().has_value());
  one.wait(0.04);
  ASSERT_TRUE(two.answer().has_value());
  two.wait(0.02);
  // Both wait on a later instant: the clock stops before the first tick.
  EXPECT_FALSE(two.answer(200ms).has_value());
  EXPECT_EQ(arena.ticks(), 0);
  EXPECT_EQ(arena.onLoop([&] { return held; }), 1);

  // One tick: slot 2, due at 0.02, has its turn at the tick's instant.
  arena.onLoop([&] {
    arena.scheduler().step(1);
    return 0;
  });
  std::optional<Answer> stepped = two.answer();
  ASSERT_TRUE(stepped.has_value());
  EXPECT_EQ(stepped->seconds, 0.02);
  EXPECT_EQ(arena.ticks(), 1);
  two.wait(1.0);
  EXPECT_FALSE(one.answer(200ms).has_value());
  EXPECT_EQ(arena.ticks(), 1);
  EXPECT_EQ(arena.onLoop([&] { return held; }), 2);

  // Steps add up; a step while running is nothing.
  arena.onLoop([&] {
    arena.scheduler().step(1);
    arena.scheduler().step(2);
    return 0;
  });
  std::optional<Answer> atFour = one.answer();
  ASSERT_TRUE(atFour.has_value());
  EXPECT_EQ(atFour->seconds, 0.04);
  one.wait(1.0);
  for (int i = 0; i < 100 && arena.onLoop([&] { return held; }) < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(arena.ticks(), 4);

  // Resumed, it runs on to the next wake time as if never paused.
  arena.onLoop([&] {
    arena.scheduler().resume();
    arena.scheduler().step(5);
    return arena.scheduler().paused();
  });
  std::optional<Answer> atOne = one.answer();
  ASSERT_TRUE(atOne.has_value());
  EXPECT_EQ(atOne->seconds, 1.0);
  EXPECT_EQ(arena.ticks(), 50);
}

TEST(SlotGate, RobotIdsFollowTheSlotsWhateverTheOrderOfCreation) {
  ScheduledArena arena(false);
  Link one(arena.robotPort()), two(arena.robotPort()), three(arena.robotPort());
  for (int32_t slot = 1; slot <= 3; ++slot) {
    Link& link = slot == 1 ? one : slot == 2 ? two : three;
    Answer joined = link.request(match_commands::kJoinSlot, joinPayload(slot, kTokens[slot - 1]));
    EXPECT_EQ(joined.error, "");
  }
  // A wait has no meaning in real time.
  EXPECT_EQ(one.request(match_commands::kWaitUntil, waitPayload(1.0)).error,
            "Not a lockstep match");
  // Slot 3 asks first, then slot 2: both wait for slot 1.
  three.send(kCreateRobot, Message_t());
  two.send(kCreateRobot, Message_t());
  EXPECT_FALSE(three.answer(150ms).has_value());
  EXPECT_EQ(one.request(kCreateRobot, Message_t()).id, 1);
  std::optional<Answer> second = two.answer();
  std::optional<Answer> third = three.answer();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(second->id, 2);
  EXPECT_EQ(third->id, 3);
}

TEST(SlotGate, ASlotThatEndsLetsTheNextOnesCreate) {
  ScheduledArena arena(false);
  Link two(arena.robotPort());
  EXPECT_EQ(two.request(match_commands::kJoinSlot, joinPayload(2, "token-two")).error, "");
  two.send(kCreateRobot, Message_t());
  EXPECT_FALSE(two.answer(150ms).has_value());
  arena.slotEnded(1);
  std::optional<Answer> created = two.answer();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->error, "");
}

// Both kinds of match take robots only from the slots: another link of the
// same client (or anyone's) is told so, at once.
TEST(MatchSlots, ARobotFromALinkWithoutASlotIsRefused) {
  for (bool lockstep : {true, false}) {
    ScheduledArena arena(lockstep);
    Link one(arena.robotPort()), stranger(arena.robotPort());
    one.join(1);
    if (!lockstep) {
      ASSERT_TRUE(one.answer().has_value());
    }
    EXPECT_EQ(stranger.request(kCreateRobot, Message_t()).error, errors::kNoSlot)
        << (lockstep ? "lockstep" : "real time");
  }
}

TEST(LockstepScheduler, OneRobotLeftDoesNotEndTheMatchBeforeEveryJoinedSlotsFirstTurn) {
  ScheduledArena arena(true);
  Link one(arena.robotPort()), two(arena.robotPort()), three(arena.robotPort());
  one.join(1);
  two.join(2);
  three.join(3);
  ASSERT_TRUE(one.answer().has_value());
  EXPECT_EQ(one.request(kCreateRobot, Message_t()).error, "");
  EXPECT_EQ(one.request(kEnterSimulation, Message_t()).error, "");
  one.wait(1.0);
  // Slot 2 enters and leaves in its first turn: slot 1 is alone on the field.
  ASSERT_TRUE(two.answer().has_value());
  EXPECT_EQ(two.request(kCreateRobot, Message_t()).error, "");
  EXPECT_EQ(two.request(kEnterSimulation, Message_t()).error, "");
  two.close();
  arena.slotEnded(2);
  // Slot 3 still has its turn at 0 s, and enters a match that goes on.
  std::optional<Answer> third = three.answer();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->error, "");
  EXPECT_EQ(three.request(kCreateRobot, Message_t()).error, "");
  EXPECT_EQ(three.request(kEnterSimulation, Message_t()).error, "");
  EXPECT_FALSE(arena.matchOver());
  three.wait(1.0);
  std::optional<Answer> later = one.answer();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->error, "");
  EXPECT_EQ(later->seconds, 1.0);
  EXPECT_FALSE(arena.matchOver());
}

TEST(SlotGate, TheFirstEntryLetsTheHeldSlotsCreate) {
  ScheduledArena arena(false);
  Link one(arena.robotPort()), two(arena.robotPort()), three(arena.robotPort());
  for (int32_t slot = 1; slot <= 3; ++slot) {
    Link& link = slot == 1 ? one : slot == 2 ? two : three;
    link.join(slot);
    ASSERT_TRUE(link.answer().has_value());
  }
  // Slot 2 holds its slot and never creates its robot: slot 3 waits for it
  // only until the match clock runs.
  three.send(kCreateRobot, Message_t());
  EXPECT_EQ(one.request(kCreateRobot, Message_t()).id, 1);
  EXPECT_FALSE(three.answer(150ms).has_value());
  EXPECT_EQ(one.request(kEnterSimulation, Message_t()).error, "");
  std::optional<Answer> created = three.answer();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->error, "");
  EXPECT_EQ(created->id, 2);
}

TEST(SlotGate, OneRobotLeftDoesNotEndTheMatchWhileASlotMayStillEnter) {
  ScheduledArena arena(false);
  Link one(arena.robotPort()), two(arena.robotPort()), three(arena.robotPort());
  for (int32_t slot = 1; slot <= 3; ++slot) {
    Link& link = slot == 1 ? one : slot == 2 ? two : three;
    link.join(slot);
    ASSERT_TRUE(link.answer().has_value());
  }
  for (Link* link : {&one, &two}) {
    EXPECT_EQ(link->request(kCreateRobot, Message_t()).error, "");
    EXPECT_EQ(link->request(kEnterSimulation, Message_t()).error, "");
  }
  two.close();
  // Slot 3 has joined and neither entered nor ended: the match goes on.
  const int64_t closedAt = arena.ticks();
  while (arena.ticks() < closedAt + 10) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(arena.matchOver());
  // Its client ends: one robot is left, and the match is over.
  arena.slotEnded(3);
  bool over = false;
  for (int i = 0; i < 200 && !over; ++i) {
    std::this_thread::sleep_for(10ms);
    over = arena.matchOver();
  }
  EXPECT_TRUE(over);
}
