// The arena's run from start to standings: one match around the event loop,
// ended by the match itself or by a signal.
#include "arena/app/run_arena.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "arena/app/arena_match.h"
#include "arena/server/standings_report.h"
#include "arena/tournament/run_tournament.h"
#include "arena/viewer/replay_run.h"

namespace {

// The signal set in runArena registers SIGINT and SIGTERM alone; the last branch is a fallback for
// other numbers.
const char* signalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

// The standings document, marked when a signal cut the match short: a
// reader of the file must not take such standings for a finished match's.
std::string standingsDocument(const MatchResults& results) {
  std::string text = standingsJson(results.standings, results.seed);
  // An uninterrupted match keeps the text exactly as standingsJson made it; only a cut one is
  // parsed, extended and written out again.
  if (!results.interruption) return text;
  nlohmann::json doc = nlohmann::json::parse(text);
  const MatchInterruption& cut = *results.interruption;
  doc["interrupted"] = true;
  doc["interruption"] = {{"signal", signalName(cut.signal)},
                         {"matchSeconds", cut.matchSeconds},
                         {"wallSeconds", cut.wallSeconds}};
  // The default error handler of dump throws on invalid UTF-8; this one writes a replacement
  // character instead.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Replaces an existing file. `error` is set whenever the result is false and left alone otherwise.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  file << text;
  // Closing flushes the buffer, so a full disk shows in the stream's state here; the destructor
  // would drop that failure silently.
  file.close();
  if (!file) error = "cannot write " + path;
  return static_cast<bool>(file);
}

// What to do about a port that another program holds; "" for other failures.
std::string listenHint(const std::string& failure) {
  // Matches the system's message text, so a failure worded differently gets no hint.
  if (failure.find("Address already in use") == std::string::npos) return "";
  // rfind from position 0 tests for a prefix: "viewer:" later in the message does not count.
  if (failure.rfind("viewer:", 0) == 0) {
    return "\narena: another program (another arena?) holds that port: stop it, choose another "
           "with --http PORT, or give --http 0 for a free one (the address is printed at start)";
  }
  return "\narena: another program (another arena?) holds that port: stop it, or give "
         "--robot-port 0 --graphics-port 0 for free ports (printed at start, with the command "
         "that starts a robot on them)";
}

}  // namespace

int runArena(const ArenaOptions& options, std::ostream& out, std::ostream& err) {
  // Checked before the replay, so a tournament wins when both are set.
  if (options.tournament.active()) {
    return runTournamentCommand(options.tournament, options.match, options.viewer,
                                options.listenAddress, out, err);
  }
  if (!options.viewer.replayFile.empty()) {
    ViewerOptions viewer = options.viewer;
    // A replay is given no MatchConfig, so the rate travels in a copy of the viewer options.
    viewer.snapshotRate = options.match.snapshotRate;
    return runViewerReplay(viewer, options.listenAddress, out, err);
  }
  // Declared before the signal set and the match, which both use it, so it is destroyed after
  // them.
  boost::asio::io_context io;
  // Caught before anything is printed: a signal sent as soon as a line
  // appears still ends the run with the standings.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);

  uint64_t seed = chooseSeed(options.match);
  out << "arena: seed " << seed << std::endl;

  ArenaMatch match(io, options, seed, out);
  std::optional<MatchResults> results;
  try {
    match.start([&](const MatchResults& final) {
      boost::system::error_code ignored;
      // The pending signal wait would keep io.run() from returning once the match is over.
      signals.cancel(ignored);
      results = final;
    });
  } catch (const std::exception& failure) {
    err << "arena: " << failure.what() << listenHint(failure.what()) << std::endl;
    return 1;
  }
  // One wait, never renewed: the first signal interrupts the match. The set queues a signal that
  // came during start, and io.run() delivers it here.
  signals.async_wait([&](const boost::system::error_code& error, int signal) {
    // Cancelling the wait also calls this handler, with an error set; that must not count as an
    // interruption.
    if (!error) match.interrupt(signal);
  });

  io.run();

  // The loop can run out of work without the callback having been called; the match is then asked
  // directly.
  if (!results) results = match.results();
  if (results->interruption) {
    const MatchInterruption& cut = *results->interruption;
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.1f", cut.wallSeconds);
    out << "arena: the match was interrupted (" << signalName(cut.signal) << ") at "
        << cut.matchSeconds << " s of match time (" << wall
        << " s of wall time): the standings are those of that moment\n";
  }
  out << "arena: standings\n" << formatStandingsTable(results->standings) << std::flush;
  if (results->ranClients) {
    out << "arena: clients\n" << formatClientTable(results->clients) << std::flush;
  }
  if (!options.resultsFile.empty()) {
    std::string error;
    bool written = results->ranClients
                       ? writeMatchResults(options.resultsFile, standingsDocument(*results),
                                           results->clients, results->clientsExtra, error)
                       : writeText(options.resultsFile, standingsDocument(*results), error);
    if (!written) {
      err << "arena: " << error << std::endl;
      return 1;
    }
    out << "arena: results written to " << options.resultsFile << std::endl;
  }
  // An interrupted match also ends with 0.
  return 0;
}
