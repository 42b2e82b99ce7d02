// The viewer's part of the arena's command line: the HTTP port that serves the
// page and its stream, recording, replay and the viewer's limits. The listen
// address is the arena's own --listen.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

struct ViewerOptions {
  int httpPort = -1;       // -1: no viewer; 0: any free port, printed at start
  std::string recordFile;  // empty: no recording
  std::string replayFile;  // non-empty: serve this recording instead of a match
  std::string webRoot;     // the page's files; empty: installed or source-tree ones
  int maxViewers = 16;
  // Snapshots per second, positive: the match's (MatchConfig::snapshotRate,
  // which holds the default), set by whoever starts the viewer; not an
  // option of its own.
  double snapshotRate = 0.0;
  // --control: pages on this machine may pause, step and pace a lockstep
  // match; off, every message from a page is ignored.
  bool control = false;
  // Host names that pages may use besides the listening address (and, on
  // loopback, localhost).
  std::vector<std::string> httpHosts;
  // A page whose write has not finished for this long is dropped; not an
  // option of the command line (tests shorten it).
  double stallSeconds = 5.0;
  // Snapshots follow the world's ticks (worldTicked) instead of the wall
  // clock: a lockstep match's virtual time. Not an option of its own.
  bool virtualClock = false;

  bool serving() const { return httpPort >= 0; }
  bool active() const { return serving() || !recordFile.empty(); }
};

// Declares the viewer's options on `app`, bound to the fields of `options`.
void declareViewerOptions(CLI::App& app, ViewerOptions& options);

// The folder the page is served from: --web-root, the installed page, or
// the source tree's web/.
std::string webRootOf(const ViewerOptions& options);
