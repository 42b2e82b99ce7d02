// The lockstep match: a virtual clock that the arena drives, one client at a
// time. Each runner's client holds a slot; at every virtual instant the
// clients due then take turns in slot order, and a turn lasts from the
// answer to the client's wait (or join) to its next wait, while every other
// slot's request waits unanswered. When no client is due, the clock moves
// to the next tick or the next wake time, whichever comes first, and the
// world ticks at every 1/tick-rate of virtual seconds. So the order of all
// requests, and with it the match, follows from the scripts and the seed.
//
// A turn is limited in wall time (the thinking limit), and so are all of a
// client's turns together (the thinking budget, a chess clock for the whole
// match); a client over either is cut off and its robot leaves the field.
// Nothing starts until every slot has joined or is gone, or the wall-clock
// start deadline has passed. With a pace, virtual time runs at most `speed`
// times as fast as the wall clock. Robots come only from the slots, one
// each, and one robot left does not end the match before every slot that
// joined has had its first turn.
//
// A player may pause the clock, step it by ticks and change the pace: the
// clock then stops before the next tick, after every client due at the
// current instant has had its turn. Only wall time changes, so the match is
// the same as without pausing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arena/server/link_scheduler.h"
#include "arena/server/slot_claims.h"
#include "arena/server/tick_source.h"
#include "arena/world/match_config.h"
#include "link/message.h"

class World;
class RobotLinks;

// The defaults are the match record's (LockstepOptions).
struct LockstepSettings {
  std::chrono::milliseconds thinkLimit{LockstepOptions{}.thinkLimitMs};
  // Wall-clock time all of a client's turns may take together; zero: none.
  std::chrono::milliseconds thinkBudget{0};
  std::chrono::milliseconds startDeadline{
      static_cast<int64_t>(LockstepOptions{}.startDeadline * 1000.0)};
  // Virtual seconds per wall second; none: as fast as the clients allow.
  std::optional<double> speed;
  // Virtual seconds after which a match that never started is ended; 0: none.
  double backstopSeconds = 0.0;
  // Wall-clock time the clock waits, after a client's robot link closed, for
  // the client to exit.
  std::chrono::milliseconds exitGrace{2000};
};

class LockstepScheduler : public LinkScheduler, public TickSource {
 public:
  LockstepScheduler(boost::asio::io_context& io, RobotLinks& links, std::vector<std::string> tokens,
                    LockstepSettings settings);
  ~LockstepScheduler() override;

  // --- TickSource ---------------------------------------------------------
  void start(std::function<void()> tick) override;
  void stop() override;

  // --- LinkScheduler ------------------------------------------------------
  bool holdRequest(Connection& connection, int32_t code, Message_t& request) override;
  Message_t handleMatchCommand(Connection& connection, int32_t code, Message_t& request) override;
  void robotLinkClosed(Connection& connection) override;
  void graphicsRequest(int32_t slot) override;

  // The runner's client of `slot` has ended (it may never have connected).
  void slotEnded(int32_t slot);

  // Called when a slot's turn begins, before its held request is answered.
  void onTurnBegan(std::function<void(int32_t slot)> callback) { turnBegan_ = std::move(callback); }
  // Called when a slot's turn ends (its wait arrived, or it went), before
  // any other slot's turn: the runner collects the client's output there.
  void onTurnEnded(std::function<void(int32_t slot)> callback) { turnEnded_ = std::move(callback); }
  // Called when a slot's client is over its thinking limit, before its link
  // is closed: the runner stops the client.
  void onThinkLimit(std::function<void(int32_t slot)> callback) {
    thinkLimit_ = std::move(callback);
  }
  // Called when a slot's client has used up its thinking budget, before its
  // link is closed: the runner stops the client.
  void onThinkBudget(std::function<void(int32_t slot)> callback) {
    thinkBudget_ = std::move(callback);
  }
  // Called once when the virtual backstop passes with no match started.
  void onBackstop(std::function<void()> callback) { backstop_ = std::move(callback); }
  // Called after every tick (the viewer's snapshots on virtual time).
  void onTicked(std::function<void()> callback) { ticked_ = std::move(callback); }

  // --- Pause, step and pace ------------------------------------------------
  void pause();
  void resume();
  // While paused: lets the clock run `ticks` more ticks, unpaced.
  void step(int ticks);
  void setSpeed(double speed);
  bool paused() const { return paused_; }
  // A match prepared ahead of its go: once every slot has joined (or is
  // gone) the clock still does not start, and no turn runs, until
  // releaseStart(). Before start() only.
  void holdStart() { startHeld_ = true; }
  void releaseStart();
  // Paused, and the clock has stopped.
  bool held() const { return paused_ && holding_; }
  double speed() const { return settings_.speed.value_or(0.0); }
  // Called when the clock has stopped for a pause or at a step's end.
  void onHeld(std::function<void()> callback) { held_ = std::move(callback); }

  double now() const { return now_; }
  const LockstepSettings& settings() const { return settings_; }
  // The slot whose turn is running; 0: none.
  int32_t currentSlot() const { return current_; }
  // Wall-clock time the slot's turns have taken so far, a running one too.
  std::chrono::steady_clock::duration thinkingTime(int32_t slot) const;
  // The slot whose turns have taken the most wall-clock time; 0: none yet.
  int32_t slotThinkingMost() const;
  // What the slots' clients asked for so far: turns, robot-link requests
  // (the waits and joins among them), graphics requests and the turns in
  // which any came. Round trips per turn follow from them.
  struct ExchangeCounts {
    uint64_t turns = 0;
    uint64_t robotRequests = 0;
    // Those of them a client with turn states sent without waiting.
    uint64_t postedRobotRequests = 0;
    uint64_t graphicsRequests = 0;
    uint64_t turnsWithGraphics = 0;
    // Turns whose wait named the graphics sent, so that its client took no
    // graphics answers itself before it.
    uint64_t turnsWithGraphicsCount = 0;
  };
  const ExchangeCounts& exchangeCounts() const { return counts_; }

  // The virtual time at which the slot's link closed; none while it is open.
  std::optional<double> slotEndTime(int32_t slot) const;

 private:
  enum class State { Absent, Waiting, Turn, Gone };
  struct Slot {
    State state = State::Absent;
    std::weak_ptr<Connection> connection;
    double wakeAt = 0.0;
    bool answering = false;  // its held request is being answered
    bool joinAnswered = false;
    double lastWaitAt = -1.0;   // the instant of its last wait for no later time
    int instantWaits = 0;       // such waits at that instant
    bool processEnded = false;  // the runner has seen the client exit
    bool departing = false;     // link closed, client not yet gone
    std::chrono::steady_clock::duration thought{};  // its ended turns' wall time
    std::optional<double> endedAt;
    // The turn state it holds, as the client holds it: the reads it
    // answers, and those answered with an empty error text.
    uint32_t heldReads = 0;
    uint32_t okReads = 0;
    // Requests served on its handed-down graphics link; the count its wait
    // names (it ends the turn once they are all served), -1: none due.
    int64_t graphicsServed = 0;
    int64_t graphicsDue = -1;
    double dueTarget = 0.0;
  };

  void post();
  void advance();
  bool allPresent() const;
  void beginTurn(int32_t slot);
  void endTurn(int32_t slot);
  void leave(int32_t slot);
  void answerAllWaiting();
  void armThinkTimer(int32_t slot);
  void watchThinking(std::chrono::steady_clock::time_point deadline);
  void overThinking(int32_t slot);
  bool pace(double target);
  // The answers of the wanted reads (readBit of each) for a wait for turn.
  void appendTurnState(Message_t& reply, Slot& entry, uint32_t link, int32_t wanted);
  // Follows the turn state that the slot's client holds through one of its
  // requests, for the counts.
  void countRequest(Slot& entry, int32_t code);
  // The slot's wait has come and everything it sent before it is served:
  // its turn ends, to wake at `target`.
  void finishWait(int32_t slot, double target);

  boost::asio::io_context& io_;
  RobotLinks& links_;
  World& world_;
  SlotClaims claims_;
  LockstepSettings settings_;
  std::vector<Slot> slots_;  // slot K at index K - 1
  double now_ = 0.0;
  int32_t current_ = 0;  // the slot whose turn it is; 0: none
  bool running_ = false;
  bool started_ = false;
  bool startHeld_ = false;
  bool over_ = false;
  bool posted_ = false;
  bool paused_ = false;
  bool holding_ = false;  // stopped for the pause, and said so
  int stepTicks_ = 0;     // ticks still to run while paused
  std::function<void()> held_;
  std::function<void()> tick_;
  std::function<void(int32_t)> turnBegan_;
  std::function<void(int32_t)> turnEnded_;
  std::function<void(int32_t)> thinkLimit_;
  std::function<void(int32_t)> thinkBudget_;
  std::function<void()> backstop_;
  std::function<void()> ticked_;

  boost::asio::steady_timer thinkTimer_;
  std::chrono::steady_clock::time_point turnStarted_;
  // The running turn's end: its thinking limit, or sooner the rest of the
  // client's budget (then turnByBudget_).
  std::chrono::steady_clock::time_point turnDeadline_;
  bool turnByBudget_ = false;
  bool thinkTimerArmed_ = false;
  std::chrono::steady_clock::time_point armedFor_;
  uint64_t thinkGeneration_ = 0;  // tells a replaced wait of the timer from the current one
  boost::asio::steady_timer departTimer_;
  boost::asio::steady_timer startTimer_;
  boost::asio::steady_timer paceTimer_;
  std::chrono::steady_clock::time_point paceWallStart_;
  double paceVirtualStart_ = 0.0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Message_t turnRead_;  // one read's answer, reused
  ExchangeCounts counts_;
  bool graphicsThisTurn_ = false;
};
