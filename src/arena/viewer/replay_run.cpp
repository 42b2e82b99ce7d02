// Serving a recording to the viewer page.
#include "arena/viewer/replay_run.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <ostream>

#include "arena/viewer/arena_viewer.h"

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
    if (error) return;
    out << "arena: stopping" << std::endl;
    viewer.finish(nullptr);
  });
  io.run();
  return 0;
}
