// ArenaMatch: one match of the arena from start to results. It owns the
// world, the server that feeds it and, when the options ask for them, the
// runner that starts the robot clients and the browser viewer; it reports
// its end through a callback, with the results. runArena assembles one
// around the event loop. A match still going at its wall-clock limit is cut
// short: scored as it stands at that moment, its results say so and whose
// turn held it up.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "arena/app/match_hold.h"
#include "arena/app/options.h"
#include "arena/match/client_outcome.h"
#include "arena/world/standings.h"

class ArenaServer;
class ArenaViewer;
class MatchRunner;
class MatchScheduling;
class World;

// A match cut short by a signal: the standings are those of that moment.
struct MatchInterruption {
  int signal = 0;             // SIGINT or SIGTERM
  double matchSeconds = 0.0;  // the match's clock at the cut (virtual with --lockstep)
  double wallSeconds = 0.0;   // wall time from the arena's start to the cut
};

struct MatchResults {
  uint64_t seed = 0;
  std::vector<Standing> standings;
  // The clients the arena ran itself (--match); empty and false otherwise.
  bool ranClients = false;
  std::vector<ClientOutcome> clients;
  // The clients' limits and box, for the results file; with "cutShort"
  // when the match was cut short at its wall-clock limit.
  nlohmann::json clientsExtra;
  // Set when a signal ended a match that was still going.
  std::optional<MatchInterruption> interruption;
};

class ArenaMatch {
 public:
  using EndCallback = std::function<void(const MatchResults&)>;

  // `out` receives the match's log: ports, the viewer's address, every
  // connection and event, and the reason it ends.
  ArenaMatch(boost::asio::io_context& io, const ArenaOptions& options, uint64_t seed,
             std::ostream& out);
  ArenaMatch(const ArenaMatch&) = delete;
  ArenaMatch& operator=(const ArenaMatch&) = delete;
  ~ArenaMatch();

  // Starts the server, then the viewer, then the runner, printing where each
  // listens. Throws std::exception with the reason when a part cannot start.
  // `ended` is called once, on the event loop, after the server has stopped:
  // the results are then final and the loop runs out of work.
  void start(EndCallback ended);

  // A signal arrived: a match still going ends at once with the standings
  // as they are (taken before any link closes); then, with clients still
  // running, they are stopped and the run ends once they are gone;
  // otherwise it ends now.
  void interrupt(int signal);

  MatchResults results() const;
  World& world() { return *world_; }
  ArenaServer& server() { return *server_; }

 private:
  void finish(const char* why);
  void cutShort();
  void armWallLimit();
  // A held match's go: it moves to its place and its clock starts.
  void go(const std::vector<int>& cpus);

  const ArenaOptions& options_;
  uint64_t seed_;
  std::ostream& out_;
  boost::asio::io_context& io_;
  std::unique_ptr<World> world_;
  std::unique_ptr<ArenaServer> server_;
  // Placement by slot and, with --lockstep, the virtual clock (--match only).
  std::unique_ptr<MatchScheduling> scheduling_;
  std::unique_ptr<ArenaViewer> viewer_;
  std::unique_ptr<MatchRunner> runner_;
  EndCallback ended_;
  std::chrono::steady_clock::time_point started_;
  std::optional<MatchInterruption> interruption_;
  bool finished_ = false;
  boost::asio::steady_timer wallTimer_;
  // A tournament's lockstep match prepared ahead; null otherwise.
  std::unique_ptr<MatchHold> hold_;
  // What the results file says about a match cut short at its wall-clock
  // limit; null when it was not.
  nlohmann::json cutShort_;
};
