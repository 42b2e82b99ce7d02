// Serving the tournament's report, the viewer page and the recordings.
#include "arena/tournament/report_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "arena/tournament/report_html.h"
#include "arena/viewer/http_listener.h"
#include "arena/viewer/replay_run.h"

namespace fs = std::filesystem;

std::optional<ServedFile> reportFileFor(const Tournament& t, std::string_view path,
                                        const std::string& reportText,
                                        const std::string& resultsText) {
  // Paths are compared as plain text. A recording's path reaches the disk only after it has
  // equalled the folder, a scheduled match's stem and one of two extensions, with nothing left
  // over.
  if (path == "/" || path == "/report.html") {
    return ServedFile{"text/html; charset=utf-8", reportText, {}, {}};
  }
  if (path == "/results.json") {
    return ServedFile{"application/json; charset=utf-8", resultsText, {}, {}};
  }
  const std::string folder = std::string("/") + kMatchesFolder + "/";
  if (path.substr(0, folder.size()) != folder) return std::nullopt;
  for (const ScheduledMatch& match : t.schedule) {
    const std::string stem = folder + t.stemOf(match);
    // The first stem that begins the path settles the answer, so no scheduled stem may be the
    // beginning of another.
    if (path.substr(0, stem.size()) != stem) continue;
    const std::string_view extension = path.substr(stem.size());
    if (extension != ".jsonl.gz" && extension != ".jsonl") return std::nullopt;
    // The leading slash is dropped because joining an absolute path with `/` would discard outDir.
    const std::string file = (fs::path(t.outDir) / std::string(path.substr(1))).string();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return recordingFile(file);
  }
  return std::nullopt;
}

int serveTournamentReport(const Tournament& t, const TournamentResults& results,
                          const TournamentAnalysis& analysis, const ViewerOptions& viewer,
                          const std::string& listenAddress, std::ostream& out, std::ostream& err) {
  ViewerHubSettings settings;
  settings.webRoot = webRootOf(viewer);
  settings.maxViewers = static_cast<size_t>(viewer.maxViewers);
  // Leaves room for 32 connections beyond the viewers, so 8 viewers allow 40.
  settings.maxHttpConnections = settings.maxViewers + 32;
  settings.stallSeconds = viewer.stallSeconds;
  settings.extraHosts = viewer.httpHosts;
  auto hub = std::make_shared<ViewerHub>(settings);
  // The viewer page opened without a recording finds no match here.
  hub->greeting = [] {
    return nlohmann::json{
               {"type", "hello"}, {"mode", "live"}, {"console", nullptr}, {"outcomes", nullptr}}
               .dump() +
           "\n";
  };
  const std::string report = reportHtml(t, results, analysis, ReportLinks::Served);
  const std::string resultsText =
      resultsJson(t, results, analysis)
          .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";
  // The texts are copied and stay as they were at the start, while recordings are looked up at
  // each request. `t` is held by reference and must outlive the hub's use of this function.
  hub->servedFile = [&t, report, resultsText](std::string_view path) {
    return reportFileFor(t, path, report, resultsText);
  };

  boost::asio::io_context io;
  std::shared_ptr<HttpListener> listener;
  try {
    listener = std::make_shared<HttpListener>(io, listenAddress, viewer.httpPort, hub);
  } catch (const std::exception& failure) {
    err << "arena: " << failure.what() << std::endl;
    return 1;
  }
  listener->start();
  // The port is asked of the listener, since a requested port of 0 leaves the choice to the
  // system.
  out << "tournament: report served at http://" << browserHost(listenAddress) << ":"
      << listener->port() << "/ (Ctrl-C stops)" << std::endl;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // The handler runs inside io.run() below, so the locals it refers to still exist. It closes the
  // listener before the viewers, so that none joins while they are being dropped, and then stops
  // the loop, which lets this function return.
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    out << "tournament: stopping" << std::endl;
    listener->close();
    hub->closeAll();
    hub->dropAll();
    io.stop();
  });
  io.run();
  return 0;
}
