// Serving a recording to the viewer page. The file is sent from disk as it
// is read (the HTTP layer's file body), never held in memory whole.
#include "arena/viewer/replay_run.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "arena/viewer/arena_viewer.h"
#include "arena/viewer/snapshot_recorder.h"

// Runs the viewer without a match: it starts the page's server, prints the address, then blocks in
// the event loop until SIGINT or SIGTERM asks the viewer to finish. The helpers below describe the
// recording as a ServedFile, choosing its type by its suffix and building a header-ready name.
int runViewerReplay(const ViewerOptions& options, const std::string& listenAddress,
                    std::ostream& out, std::ostream& err) {
  boost::asio::io_context io;
  ArenaViewer viewer(io, nullptr, options, listenAddress);
  try {
    viewer.start();
  } catch (const std::exception& failure) {
    err << "arena: " << failure.what() << std::endl;
    return 1;
  }
  out << "arena: replaying " << options.replayFile << " at " << viewer.pageAddress() << std::endl;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    // A cancelled wait also calls this handler, with an error set; only a real signal may finish
    // the viewer.
    if (error) return;
    out << "arena: stopping" << std::endl;
    viewer.finish(nullptr);
  });
  io.run();
  return 0;
}

std::string recordingDisposition(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  std::string encoded;
  // Bytes are taken unsigned so that one above 127 prints as two hex digits, which with the
  // percent sign and the terminator just fill hex. "my run.gz" becomes "my%20run.gz".
  for (const unsigned char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return "inline; filename*=UTF-8''" + encoded;
}

ServedFile recordingFile(const std::string& path) {
  return ServedFile{
      isCompressedRecording(path) ? "application/gzip" : "application/x-ndjson; charset=utf-8",
      {},
      path,
      recordingDisposition(path)};
}
