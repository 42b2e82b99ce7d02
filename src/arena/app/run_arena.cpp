// The arena's run from start to standings: one match around the event loop,
// ended by the match itself or by a signal.
#include "arena/app/run_arena.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <optional>
#include <ostream>

#include "arena/app/arena_match.h"
#include "arena/server/standings_report.h"
#include "arena/tournament/run_tournament.h"
#include "arena/viewer/replay_run.h"

TournamentMatchOptions tournamentMatchOptionsFrom(const ArenaOptions& options) {
  TournamentMatchOptions match;
  match.timeLimit = options.timeLimit;
  match.fieldWidth = options.fieldWidth;
  match.fieldHeight = options.fieldHeight;
  match.money = options.money;
  match.tickRate = options.tickRate;
  match.seed = options.seed;
  match.clients = options.match;
  match.maxConnections = options.maxConnections;
  match.handshakeTimeout = options.handshakeTimeout;
  match.frameTimeout = options.frameTimeout;
  match.frameMemoryMiB = options.frameMemoryMiB;
  match.snapshotRate = options.viewer.snapshotRate;
  match.thinkBudgetSeconds = options.lockstep.thinkBudgetSeconds;
  return match;
}

int runArena(const ArenaOptions& options, std::ostream& out, std::ostream& err) {
  if (options.tournament.active()) {
    return runTournamentCommand(options.tournament, tournamentMatchOptionsFrom(options), out, err);
  }
  if (!options.viewer.replayFile.empty()) {
    return runViewerReplay(options.viewer, options.listenAddress, out, err);
  }
  boost::asio::io_context io;
  // Caught before anything is printed: a signal sent as soon as a line
  // appears still ends the run with the standings.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);

  uint64_t seed = chooseSeed(options);
  out << "arena: seed " << seed << std::endl;

  ArenaMatch match(io, options, seed, out);
  std::optional<MatchResults> results;
  try {
    match.start([&](const MatchResults& final) {
      boost::system::error_code ignored;
      signals.cancel(ignored);
      results = final;
    });
  } catch (const std::exception& failure) {
    err << "arena: " << failure.what() << std::endl;
    return 1;
  }
  signals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (!error) match.interrupt(signal);
  });

  io.run();

  if (!results) results = match.results();
  out << "arena: standings\n" << formatStandingsTable(results->standings) << std::flush;
  if (results->ranClients) {
    out << "arena: clients\n" << formatClientTable(results->clients) << std::flush;
  }
  if (!options.resultsFile.empty()) {
    std::string error;
    bool written =
        results->ranClients
            ? writeMatchResults(options.resultsFile, standingsJson(results->standings, seed),
                                results->clients, results->clientsExtra, error)
            : writeResultsFile(options.resultsFile, results->standings, seed, error);
    if (!written) {
      err << "arena: " << error << std::endl;
      return 1;
    }
    out << "arena: results written to " << options.resultsFile << std::endl;
  }
  return 0;
}
