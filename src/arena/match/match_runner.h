// The match runner of `arena --match`: starts one robot client per script,
// each in its own scratch directory with librobot.js and a prelude that
// points it at this arena, copies every client's output into the arena's log
// under the client's name, and at the end of the match stops the clients
// still running (SIGTERM, then SIGKILL after a grace period).
//
// Everything runs on the arena's event loop: output pipes are read with
// asynchronous reads, child exits arrive through SIGCHLD; no thread per
// client. A client that cannot start or that crashes only changes its own
// outcome; it never holds the match up.
#pragma once

#include <sys/types.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "arena/match/client_box.h"
#include "arena/match/client_cgroup.h"
#include "arena/match/client_limits.h"
#include "arena/match/client_outcome.h"
#include "arena/match/client_process.h"
#include "arena/match/output_limiter.h"

struct MatchSettings {
  std::vector<std::string> scripts;  // one client each, in this order
  std::string clientProgram;         // the robot client executable
  std::string libraryFile;           // librobot.js, copied beside each client
  std::string host;                  // where the clients connect
  uint16_t robotPort = 0;
  uint16_t graphicsPort = 0;
  std::chrono::milliseconds stopGrace{2000};  // SIGTERM to SIGKILL
  // Wall-clock time after which the runner ends the match itself, in case
  // the match never starts (no robot enters); zero: no such limit.
  std::chrono::milliseconds backstop{0};
  // What each client may use, and whether it runs in the client box.
  ClientLimits limits;
  bool box = true;
  // Slot K's token at index K - 1, handed to client K on an inherited
  // descriptor (its slot number in its environment); empty: the clients
  // are told no slots.
  std::vector<std::string> slotTokens;
  // Lockstep: the clients run on arena time, Math.random seeded from `seed`
  // and the slot, and their output is taken at the end of each turn.
  bool lockstep = false;
  uint64_t seed = 0;
};

// Client `slot`'s Math.random seed in a lockstep match of seed `seed`.
uint64_t clientRandomSeed(uint64_t seed, size_t slot);

// A descriptor number in the arena's environment, given by a tournament:
// a pipe the arena closes once every client of its match has ended, so the
// tournament can start its next match while this one writes its results.
constexpr const char* kClientsGoneFdVariable = "ARENA_CLIENTS_GONE_FD";

class MatchRunner {
 public:
  MatchRunner(boost::asio::io_context& io, MatchSettings settings, std::ostream& log);
  MatchRunner(const MatchRunner&) = delete;
  MatchRunner& operator=(const MatchRunner&) = delete;
  // Kills and reaps any client left and removes the scratch directories.
  ~MatchRunner();

  // Starts every client. `finished` is called once, from the event loop, when
  // no client is left running and all their output has been logged: after
  // endMatch, or when every client ended by itself. Throws
  // std::runtime_error when no scratch directory can be made.
  void start(std::function<void()> finished);

  // The match is over: stop the clients still running. Idempotent.
  void endMatch(const std::string& why);

  bool isFinished() const { return finished_; }
  std::vector<ClientOutcome> outcomes() const;

  // Every line a client prints also goes to `callback`, under the client's
  // name (the viewer's consoles), escaped as the log shows it.
  using LineCallback =
      std::function<void(size_t slot, const std::string& client, const std::string& line)>;
  void onClientLine(LineCallback callback) { lineCallback_ = std::move(callback); }
  // When a client ends (or fails to start), its outcome goes to `callback`,
  // apart from its lines: nothing a client prints can pass for it.
  using OutcomeCallback = std::function<void(size_t slot, const ClientOutcome& outcome)>;
  void onClientOutcome(OutcomeCallback callback) { outcomeCallback_ = std::move(callback); }

  // A log line about client `slot`'s robot that the robot decides how often
  // it comes (a taunt): logged within the client's output limit, counted
  // with its prints and dropped past it like them.
  void logLimitedLine(size_t slot, const std::string& line);

  // The server accepted a robot link whose client end is `clientPort`: the
  // client holding that socket has connected.
  void noteRobotLink(uint16_t clientPort);
  // The slot of the client holding the graphics link whose client end is
  // `clientPort`; 0 when it is none of this runner's clients.
  int32_t slotOfGraphicsLink(uint16_t clientPort) const;
  // With this set (before start), each slot's client gets its two links as
  // socket pairs made here instead of connecting over TCP: `callback` takes
  // the arena's ends. The client's robot link is then noted by its slot.
  using LocalLinksCallback = std::function<void(size_t slot, int robotFd, int graphicsFd)>;
  void onLocalLinks(LocalLinksCallback callback) { localLinks_ = std::move(callback); }
  void noteLocalRobotLink(size_t slot);
  // Whether the clients get local links (the box then allows no TCP).
  bool localLinks() const;

  // The limits and the box, for the results file: {"limits", "box"}.
  nlohmann::json resultsExtra() const;
  // Called when client `slot` (1, 2, ...) has ended or failed to start.
  void onClientEnded(std::function<void(size_t slot)> callback) {
    clientEnded_ = std::move(callback);
  }
  // Lockstep: the time an outcome records, for client `slot`, instead of
  // the wall clock (so that the results do not depend on the machine).
  void useClock(std::function<double(size_t slot)> clock) { clock_ = std::move(clock); }
  // Lockstep: the client's turn has begun. While it runs, the client's
  // output is read without a budget: a client waiting in its own write
  // would be taking its thinking time for the arena's pause.
  void turnBegan(size_t slot);
  // Lockstep: the client's turn has ended; its output so far goes to the
  // log now, at the turn's virtual time.
  void collectOutput(size_t slot);
  // Lockstep: the client ran past its thinking limit; it is killed and its
  // outcome says so.
  void stopOverThinkLimit(size_t slot);
  // Lockstep: the client's turns have taken all of its thinking budget for
  // the match (`budgetSeconds`); it is killed and its outcome says so.
  void stopOverThinkBudget(size_t slot, double budgetSeconds);

 private:
  struct Client {
    ClientOutcome outcome;
    size_t slot = 0;  // 1, 2, ... in the order of the scripts
    pid_t pid = -1;
    // The client program, or in its namespaces bubblewrap's init there
    // (programPid finds the client from it): pid is bubblewrap's.
    pid_t procPid = -1;
    bool wrapped = false;
    std::unique_ptr<ClientGroup> group;
    uid_t uid = 0;  // its own user id; 0: the arena's
    std::unique_ptr<boost::asio::posix::stream_descriptor> output;
    std::array<char, 4096> chunk{};
    std::string partial;  // a line still waiting for its newline
    bool reaped = false;
    bool stopSent = false;
    // Limits (match_runner_limits.cpp).
    std::unique_ptr<OutputLimiter> limiter;
    std::unique_ptr<CpuGuard> cpuGuard;
    std::chrono::steady_clock::time_point readWindowStart{};
    size_t readInWindow = 0;
    bool readPaused = false;
    bool inTurn = false;  // lockstep: its turn is running
    // Lockstep: complete lines read but not yet logged (until the turn ends).
    std::vector<std::string> heldLines;
    // The client's ends of its local links until it has started; -1: none.
    int robotLinkFd = -1;
    int graphicsLinkFd = -1;
    // Started but not yet taken on (finishLaunch): its process, the arena's
    // ends of its links, its script. In its namespaces also bubblewrap's
    // report of the client's pid, read then; -1: none.
    std::optional<SpawnedProcess> spawned;
    int robotLinkEnd = -1;
    int graphicsLinkEnd = -1;
    std::string scriptPath;
    int boxInfoFd = -1;
  };

  // Starting a client is two steps, so that every client's box is being
  // made before the arena waits for the first: launch starts its process,
  // finishLaunch waits for its box and takes it on.
  void launch(Client& client, size_t index);
  void finishLaunch(Client& client, size_t index);
  void failLaunch(Client& client, size_t index, const std::string& why);
  // Bubblewrap's report of the boxed client's pid; the process, or why it
  // could not be boxed (match_runner_box.cpp).
  SpawnedProcess awaitBox(Client& client, SpawnedProcess process);
  void readOutput(Client& client);
  // What a drain of the pipe left: more may follow, the pipe has ended, or
  // the client's read budget for this second is spent.
  enum class Drain { More, Ended, Paused };
  // Reads what the pipe holds now, up to `maxChunks` reads, without
  // blocking; `budgeted` reads count against the client's read budget.
  Drain drainOutput(Client& client, size_t maxChunks, bool budgeted);
  void outputEnded(Client& client);
  void releaseHeldLines(Client& client);
  double secondsFor(size_t index) const;
  void logLines(Client& client, const char* data, size_t size);
  void flushPartial(Client& client);
  void logLine(Client& client, const std::string& line);
  void watchChildren();
  void reapChildren();
  void recordExit(Client& client, int status);
  void killRemaining();
  void checkFinished();
  double secondsSinceStart() const;

  // Limits (match_runner_limits.cpp).
  void prepareLimits();
  ChildRestrictions restrictionsFor(Client& client);
  // The client program's own pid, whose /proc the runner reads.
  pid_t programPid(const Client& client) const;
  // Ends whatever the client started that is still running, once the
  // client itself has ended (match_runner_box.cpp).
  void endStragglers(Client& client);
  // Starts the client, boxed as the settings say (match_runner_box.cpp).
  SpawnedProcess spawnClient(Client& client, size_t index, const std::string& workDir,
                             const std::string& script, std::vector<std::string> environment);
  void startSampling();
  void sampleClients();
  void stopForLimit(Client& client);
  // The time on the output limit's clock: the wall clock, or in lockstep
  // the client's virtual time, so that equal matches drop equal lines.
  OutputLimiter::Clock::time_point limiterNow(const Client& client) const;
  bool admitLine(Client& client, std::string& line);
  bool admitLimitedLine(Client& client, std::string& line);
  void noteLine(Client& client, const std::string& line);
  void relayNotices(Client& client, bool final);
  // False when the client's reading waits for the next second.
  bool withinReadBudget(Client& client, size_t bytes);
  void resumePausedReads();
  // Tells the outcome callback (the viewer) how the client ended.
  void announceOutcome(const Client& client);

  boost::asio::io_context& io_;
  MatchSettings settings_;
  std::ostream& log_;
  boost::asio::signal_set childSignals_;
  boost::asio::steady_timer graceTimer_;
  boost::asio::steady_timer backstopTimer_;
  boost::asio::steady_timer sampleTimer_;
  std::unique_ptr<ClientBox> box_;
  struct {
    bool namespaces = false;
    bool cgroups = false;
  } boxOptOut_;
  GroupSupport groupSupport_;
  std::chrono::steady_clock::time_point startTime_;
  std::string scratchDir_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::function<void()> onFinished_;
  LineCallback lineCallback_;
  OutcomeCallback outcomeCallback_;
  LocalLinksCallback localLinks_;
  std::function<void(size_t)> clientEnded_;
  std::function<double(size_t)> clock_;
  bool ending_ = false;
  bool finished_ = false;
  int clientsGoneFd_ = -1;  // kClientsGoneFdVariable's pipe; -1: none
};
