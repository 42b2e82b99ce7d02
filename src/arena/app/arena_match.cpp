// The parts of one match joined in one place: the server's match-over and
// the runner's end lead to the same finish, which gives the viewer its last
// snapshot before the server closes every link.
#include "arena/app/arena_match.h"

#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "arena/app/match_scheduling.h"
#include "arena/match/core_places.h"
#include "arena/match/match_options.h"
#include "arena/match/match_runner.h"
#include "arena/match/prelude.h"
#include "arena/match/speedups.h"
#include "arena/server/server.h"
#include "arena/viewer/arena_viewer.h"
#include "arena/world/printable_text.h"
#include "arena/world/world.h"

namespace {

ServerSettings serverSettingsFrom(const ArenaOptions& options) {
  ServerSettings settings;
  settings.listenAddress = options.listenAddress;
  settings.robotPort = static_cast<uint16_t>(options.robotPort);
  settings.graphicsPort = static_cast<uint16_t>(options.graphicsPort);
  const LinkOptions& links = options.match.links;
  settings.maxConnections = static_cast<size_t>(links.maxConnections);
  settings.limits.handshakeTimeout = secondsOf(links.handshakeTimeout);
  settings.limits.frameTimeout = secondsOf(links.frameTimeout);
  settings.maxHeldFrameBytes = static_cast<size_t>(links.frameMemoryMiB * 1024.0 * 1024.0);
  return settings;
}

}  // namespace

ArenaMatch::ArenaMatch(boost::asio::io_context& io, const ArenaOptions& options, uint64_t seed,
                       std::ostream& out)
    : options_(options),
      seed_(seed),
      out_(out),
      io_(io),
      world_(std::make_unique<World>(worldConfigFrom(options.match, seed))),
      server_(std::make_unique<ArenaServer>(io, *world_, serverSettingsFrom(options), out)),
      wallTimer_(io) {
  if (options.match.clients.active()) {
    scheduling_ = std::make_unique<MatchScheduling>(io, server_->robotLinks(), options);
    scheduling_->attachServer(*server_);
  }
}

ArenaMatch::~ArenaMatch() = default;

void ArenaMatch::start(EndCallback ended) {
  ended_ = std::move(ended);
  started_ = std::chrono::steady_clock::now();
  server_->start();
  out_ << "arena: robot port " << server_->robotPort() << ", graphics port "
       << server_->graphicsPort() << std::endl;
  // Robots started by hand need these ports; a match starts its own.
  if (!options_.match.clients.active()) {
    out_ << "arena: start a robot with: robot --host " << connectHostFor(options_.listenAddress)
         << " --robot-port " << server_->robotPort() << " --graphics-port "
         << server_->graphicsPort() << " my.js" << std::endl;
  }

  if (options_.viewer.active()) {
    ViewerOptions viewerOptions = options_.viewer;
    viewerOptions.virtualClock = scheduling_ && scheduling_->lockstep();
    viewerOptions.snapshotRate = options_.match.snapshotRate;
    viewer_ =
        std::make_unique<ArenaViewer>(io_, world_.get(), viewerOptions, options_.listenAddress);
    viewer_->start();
    if (options_.viewer.serving()) {
      out_ << "arena: viewer at " << viewer_->pageAddress() << std::endl;
    }
  }

  // --match: the arena runs the robot clients itself and ends with the match.
  if (options_.match.clients.active()) {
    MatchSettings settings =
        matchSettingsFrom(options_.match.clients, options_.listenAddress, server_->robotPort(),
                          server_->graphicsPort(), options_.match.world.timeLimit);
    scheduling_->adjustSettings(settings, seed_);
    // Only a lockstep match can wait before its first turn without the
    // wait showing in its play.
    if (scheduling_->lockstep()) hold_ = MatchHold::fromEnvironment(io_);
    settings.held = hold_ != nullptr;
    if (hold_) scheduling_->holdStart();
    runner_ = std::make_unique<MatchRunner>(io_, std::move(settings), out_);
    scheduling_->attachRunner(*runner_, viewer_.get());
    server_->onRobotLink([this](uint16_t clientPort) { runner_->noteRobotLink(clientPort); });
    server_->onGraphicsLink([this](uint16_t clientPort, int32_t link) {
      if (const int32_t slot = runner_->slotOfGraphicsLink(clientPort)) {
        world_->assignGraphicsSlot(link, slot);
      }
    });
    // The runner's clients get socket pairs instead of TCP where they may.
    runner_->onLocalLinks([this](size_t slot, int robotFd, int graphicsFd) {
      server_->adoptLocalLink(robotFd, false, static_cast<int32_t>(slot));
      server_->adoptLocalLink(graphicsFd, true, static_cast<int32_t>(slot));
    });
    server_->onLocalLink([this](bool graphics, int32_t slot, int32_t link) {
      if (graphics) {
        world_->assignGraphicsSlot(link, slot);
      } else {
        runner_->noteLocalRobotLink(static_cast<size_t>(slot));
      }
    });
    server_->onTaunt([this](int32_t slot, const std::string& line) {
      runner_->logLimitedLine(static_cast<size_t>(slot), line);
    });
    server_->onMatchOver([this] {
      if (viewer_) viewer_->publishNow();
      runner_->endMatch("match over");
    });
    if (viewer_) {
      runner_->onClientLine(
          [this](size_t slot, const std::string& client, const std::string& line) {
            viewer_->addConsoleLine(client, line, static_cast<int>(slot));
          });
      runner_->onClientOutcome([this](size_t slot, const ClientOutcome& outcome) {
        viewer_->addOutcome(outcome.name, static_cast<int>(slot), resultName(resultOf(outcome)),
                            printableText(describeOutcome(outcome)));
      });
    }
    runner_->start([this] {
      if (!interruption_) {
        finish("match over, stopping");
      } else {
        finish(interruption_->signal == SIGINT ? "interrupted, stopping" : "terminated, stopping");
      }
    });
    if (hold_) {
      hold_->await([this](std::optional<std::vector<int>> cpus) {
        if (cpus) {
          go(*cpus);
        } else if (!finished_) {
          out_ << "arena: the tournament is gone before this match's go" << std::endl;
          interrupt(SIGTERM);
        }
      });
    } else {
      armWallLimit();
    }
  }
  if (options_.exitWhenOver && !runner_) {
    server_->onMatchOver([this] { finish("match over, stopping"); });
  }
}

void ArenaMatch::armWallLimit() {
  if (options_.match.clients.wallLimitSeconds <= 0) return;
  wallTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.match.clients.wallLimitSeconds)));
  wallTimer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) cutShort();
  });
}

void ArenaMatch::go(const std::vector<int>& cpus) {
  if (finished_ || !runner_ || runner_->isFinished()) return;
  // The arena and everything it started (the clients in their boxes, their
  // threads) to the place's CPUs; with no place, lockstep keeps to the core
  // the arena is on, as a match on its own does.
  std::vector<int> place = cpus;
  if (place.empty() && speedupOn(Speedup::CorePlacement)) {
    const int cpu = sched_getcpu();
    if (cpu >= 0) place = {cpu};
  }
  if (!place.empty()) moveTreeToPlace(getpid(), place);
  started_ = std::chrono::steady_clock::now();
  runner_->go();
  armWallLimit();
  scheduling_->releaseStart();
}

void ArenaMatch::interrupt(int signal) {
  // The standings first: stopping the clients, or the server, closes their
  // links, and a link that closes in a match still going takes its robot
  // off the field as destroyed.
  if (!finished_ && !world_->matchClock().over) {
    MatchInterruption cut;
    cut.signal = signal;
    cut.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    server_->interruptMatch();
    cut.matchSeconds = world_->matchClock().elapsed;
    interruption_ = cut;
    if (viewer_) viewer_->publishNow();
  }
  // A match then stops its clients; the runner then finishes the run.
  if (runner_ && !runner_->isFinished()) {
    runner_->endMatch(signal == SIGINT ? "interrupted" : "terminated");
    return;
  }
  finish(signal == SIGINT ? "interrupted, stopping" : "terminated, stopping");
}

void ArenaMatch::cutShort() {
  if (!runner_ || runner_->isFinished() || world_->matchClock().over) return;
  const MatchScheduling::Culprit culprit = scheduling_->culprit();
  const std::vector<ClientOutcome> clients = runner_->outcomes();
  const double matchSeconds = world_->matchClock().elapsed;
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", options_.match.clients.wallLimitSeconds);
  std::string text = std::string("over its wall-clock limit of ") + limit + " s";
  cutShort_ = {{"reason", "wall-limit"},
               {"wallLimitSeconds", options_.match.clients.wallLimitSeconds},
               {"matchSeconds", matchSeconds}};
  if (culprit.slot >= 1 && static_cast<size_t>(culprit.slot) <= clients.size()) {
    const std::string& name = clients[culprit.slot - 1].name;
    cutShort_["slot"] = culprit.slot;
    cutShort_["name"] = name;
    cutShort_["cause"] = culprit.why;
    text += "; held up by " + name + ": " + culprit.why;
  }
  cutShort_["description"] = text;
  out_ << "arena: the match is cut short, " << text << "; scored as it stands at " << matchSeconds
       << " s of match time" << std::endl;
  // The match ends before any client is stopped, so that the standings are
  // those of this moment: a robot whose link closed in a match still going
  // would count as destroyed.
  server_->interruptMatch();
  scheduling_->halt();
  if (viewer_) viewer_->publishNow();
  runner_->endMatch("match cut short");
}

void ArenaMatch::finish(const char* why) {
  // The runner's end and a signal may both arrive; the run ends once.
  if (finished_) return;
  finished_ = true;
  wallTimer_.cancel();
  if (scheduling_ && runner_) {
    const std::string thinking = scheduling_->thinkingSummary(runner_->outcomes());
    if (!thinking.empty()) out_ << "arena: thinking time (wall clock): " << thinking << std::endl;
    // For the benchmarks' count of round trips per turn.
    const std::string exchanges = scheduling_->exchangeSummary();
    if (!exchanges.empty() && std::getenv(kExchangeCountsVariable)) {
      out_ << "arena: exchanges: " << exchanges << std::endl;
    }
  }
  out_ << "arena: " << why << std::endl;
  // The viewer's last snapshot shows the field as it was, before stopping
  // the server closes every link.
  if (viewer_) viewer_->finish(nullptr);
  server_->stop();
  if (ended_) ended_(results());
}

MatchResults ArenaMatch::results() const {
  MatchResults results;
  results.seed = seed_;
  results.standings = world_->standings();
  results.interruption = interruption_;
  if (runner_) {
    results.ranClients = true;
    results.clients = runner_->outcomes();
    results.clientsExtra = runner_->resultsExtra();
    if (!cutShort_.is_null()) results.clientsExtra["cutShort"] = cutShort_;
  }
  return results;
}
