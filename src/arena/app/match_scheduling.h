// How a --match run decides when each robot link is answered: in real time
// the slot gate (robot ids follow the slots), with --lockstep the lockstep
// scheduler, which also drives the ticks. Made before the server starts;
// wired to the runner and the viewer once they exist.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arena/match/match_runner.h"

struct ArenaOptions;
class ArenaServer;
class ArenaViewer;
class LockstepScheduler;
class SlotGate;
class World;
class RobotLinks;

class MatchScheduling {
 public:
  MatchScheduling(boost::asio::io_context& io, RobotLinks& links, const ArenaOptions& options);
  ~MatchScheduling();

  bool lockstep() const { return lockstep_ != nullptr; }
  // Before server.start().
  void attachServer(ArenaServer& server);
  // The runner's settings: slot tokens, lockstep, seed, backstop.
  void adjustSettings(MatchSettings& settings, uint64_t seed) const;
  // Once the runner (and the viewer, if any) exist.
  void attachRunner(MatchRunner& runner, ArenaViewer* viewer);

  // Who held up a match that is cut short: the slot (0: none known) and why
  // that one, in words.
  struct Culprit {
    int32_t slot = 0;
    std::string why;
  };
  Culprit culprit() const;
  // Lockstep: the clock waits, once every client has joined, until
  // releaseStart (a match prepared ahead); nothing in real time.
  void holdStart();
  void releaseStart();
  // Stops the virtual clock for good (the match is cut short).
  void halt();
  // Lockstep: "NAME 0.4 s, ..." for the log, the wall-clock time each
  // client's turns took; empty in real time.
  std::string thinkingSummary(const std::vector<ClientOutcome>& clients) const;
  // Lockstep: "T turns, R robot requests, G graphics requests, W turns with
  // graphics", what the clients asked for; empty in real time.
  std::string exchangeSummary() const;

 private:
  std::vector<std::string> tokens_;
  std::unique_ptr<SlotGate> gate_;
  std::unique_ptr<LockstepScheduler> lockstep_;
  bool startPaused_ = false;
};
