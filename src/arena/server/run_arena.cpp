// The arena's run from start to standings.
#include "arena/server/run_arena.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <ostream>

#include "arena/match/match_runner.h"
#include "arena/server/server.h"
#include "arena/server/standings_report.h"
#include "arena/viewer/arena_viewer.h"
#include "arena/viewer/replay_run.h"
#include "arena/world/world.h"

namespace {

// Runs one arena from options to exit code on a single event loop. A replay file is handed to the
// viewer alone; otherwise the world, the server, an optional viewer and an optional match runner
// are built in that order, since the later ones need the world or the bound ports. The callbacks
// capture locals by reference, which holds because io.run() is called in the same function. The
// run ends through `finish`, after which the loop runs dry and the standings are printed and, if
// asked for, written to a file.
ServerSettings serverSettingsFrom(const ArenaOptions& options) {
  ServerSettings settings;
  settings.listenAddress = options.listenAddress;
  settings.robotPort = static_cast<uint16_t>(options.robotPort);
  settings.graphicsPort = static_cast<uint16_t>(options.graphicsPort);
  settings.maxConnections = static_cast<size_t>(options.maxConnections);
  settings.limits.handshakeTimeout =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(options.handshakeTimeout));
  settings.limits.frameTimeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.frameTimeout));
  // Computed in floating point and then cut to whole bytes: 64 MiB becomes 67108864.
  settings.maxHeldFrameBytes = static_cast<size_t>(options.frameMemoryMiB * 1024.0 * 1024.0);
  return settings;
}

}  // namespace

int runArena(const ArenaOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.viewer.replayFile.empty()) {
    return runViewerReplay(options.viewer, options.listenAddress, out, err);
  }
  boost::asio::io_context io;
  // Caught before anything is printed: a signal sent as soon as a line
  // appears still ends the run with the standings.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);

  // Chosen once, so the printed line, the world and the results all carry the same seed.
  uint64_t seed = chooseSeed(options);
  out << "arena: seed " << seed << std::endl;

  World world(worldConfigFrom(options, seed));
  ArenaServer server(io, world, serverSettingsFrom(options), out);
  try {
    server.start();
  } catch (const std::exception& failure) {
    err << "arena: " << failure.what() << std::endl;
    return 1;
  }
  // Printed only after start(), because a requested port of 0 is replaced by the bound one there.
  out << "arena: robot port " << server.robotPort() << ", graphics port " << server.graphicsPort()
      << std::endl;

  // Declared after the world and the server, so it is destroyed before them; it is given a pointer
  // to the world.
  std::unique_ptr<ArenaViewer> viewer;
  if (options.viewer.active()) {
    viewer = std::make_unique<ArenaViewer>(io, &world, options.viewer, options.listenAddress);
    try {
      viewer->start();
    } catch (const std::exception& failure) {
      err << "arena: " << failure.what() << std::endl;
      return 1;
    }
    if (options.viewer.serving()) out << "arena: viewer at " << viewer->pageAddress() << std::endl;
  }

  // Cancelling the signals removes a wait that would otherwise keep io.run() from returning.
  auto finish = [&](const char* why) {
    out << "arena: " << why << std::endl;
    boost::system::error_code ignored;
    signals.cancel(ignored);
    // The viewer's last snapshot shows the field as it was, before stopping
    // the server closes every link.
    if (viewer) viewer->finish(nullptr);
    server.stop();
  };
  // --match: the arena runs the robot clients itself and ends with the match.
  std::unique_ptr<MatchRunner> match;
  if (options.match.active()) {
    match = std::make_unique<MatchRunner>(
        io,
        matchSettingsFrom(options.match, options.listenAddress, server.robotPort(),
                          server.graphicsPort(), options.timeLimit),
        out);
    // The snapshot is published before endMatch, so the viewer gets the field as it stood when the
    // world's match ended.
    server.onMatchOver([&] {
      if (viewer) viewer->publishNow();
      match->endMatch("match over");
    });
    if (viewer) {
      match->onClientLine([&](const std::string& client, const std::string& line) {
        viewer->addConsoleLine(client, line);
      });
    }
    try {
      match->start([&] { finish("match over, stopping"); });
    } catch (const std::exception& failure) {
      err << "arena: " << failure.what() << std::endl;
      return 1;
    }
  }

  // The cancel in `finish` arrives here as an error, so the run is not finished a second time.
  signals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error) return;
    // A match first stops its clients; the runner then finishes the run.
    if (match && !match->isFinished()) {
      match->endMatch(signal == SIGINT ? "interrupted" : "terminated");
      return;
    }
    finish(signal == SIGINT ? "interrupted, stopping" : "terminated, stopping");
  });
  // The server keeps one match-over callback, so setting this one during a match would replace the
  // one installed above.
  if (options.exitWhenOver && !match) server.onMatchOver([&] { finish("match over, stopping"); });

  io.run();

  std::vector<Standing> standings = world.standings();
  out << "arena: standings\n" << formatStandingsTable(standings) << std::flush;
  if (match) out << "arena: clients\n" << formatClientTable(match->outcomes()) << std::flush;
  if (!options.resultsFile.empty()) {
    std::string error;
    // With a match, the clients' outcomes go into the file beside the standings. Either writer
    // reports failure through `error`, and the exit code is then 1 although the standings were
    // already printed.
    bool written = match ? writeMatchResults(options.resultsFile, standingsJson(standings, seed),
                                             match->outcomes(), error)
                         : writeResultsFile(options.resultsFile, standings, seed, error);
    if (!written) {
      err << "arena: " << error << std::endl;
      return 1;
    }
    out << "arena: results written to " << options.resultsFile << std::endl;
  }
  return 0;
}
