// The arena's viewer: serves the page and its WebSocket stream over HTTP on
// the arena's event loop, builds a snapshot of the world at a fixed rate,
// streams it to every page and records it when asked. Graphics shapes go to
// pages and into the recording as changes (board_cache.h), so shapes that
// stay as they are cost nothing per snapshot. In replay mode it has no world
// and serves a recording instead. It only reads the world.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "arena/viewer/board_cache.h"
#include "arena/viewer/console_feed.h"
#include "arena/viewer/outcome_feed.h"
#include "arena/viewer/viewer_options.h"

class World;
class ViewerHub;
class HttpListener;
class SnapshotRecorder;
struct ControlRequest;

class ArenaViewer {
 public:
  // `world` is null in replay mode; otherwise it must outlive the viewer.
  ArenaViewer(boost::asio::io_context& io, const World* world, ViewerOptions options,
              std::string listenAddress);
  ~ArenaViewer();
  ArenaViewer(const ArenaViewer&) = delete;
  ArenaViewer& operator=(const ArenaViewer&) = delete;

  // Opens the HTTP port and the recording and starts the snapshots. Throws
  // std::runtime_error with a message for the user when one cannot be opened.
  void start();

  // The address to open in a browser; empty when not serving.
  std::string pageAddress() const;
  // The port actually bound (useful with --http 0); 0 when not serving.
  int httpPort() const;
  // Pages streaming now.
  size_t viewerCount() const;

  // Publishes a snapshot at once: the moment the match ends, before the
  // runner stops the clients and their shapes go.
  void publishNow();

  // The world has ticked: with the virtual clock, a snapshot is published
  // at the first tick at or after each snapshot time.
  void worldTicked();

  // A line that a robot client printed, under the runner's label for it and
  // its slot (0: none).
  void addConsoleLine(const std::string& robot, const std::string& text, int slot = 0);
  // How a client ended, as the runner judged it: its result kind (as in the
  // results file) and description. Pages get it as an "outcome" message and
  // recordings in the snapshot's "outcomes"; never as console text.
  void addOutcome(const std::string& client, int slot, const std::string& result,
                  const std::string& description);

  // --control: requests of pages on this machine go to `handler`, which
  // answers with setControlState; such pages get the last state on connect.
  void acceptControl(std::function<void(const ControlRequest&)> handler);
  // `held`: the clock has stopped, at the world's tick now.
  void setControlState(bool paused, double speed, bool held = false);
  // The match's clock has stopped: the pages are shown the world now, unless
  // the last snapshot is already of this tick.
  void showHeld();

  // Publishes and records one last snapshot now, stops accepting pages, sends
  // every page what it has queued and closes it. `done` runs on the event
  // loop once every page is closed, or after `grace` at most.
  void finish(std::function<void()> done,
              std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

 private:
  void scheduleSnapshot();
  void publish();
  std::shared_ptr<const std::string> allShapesMessage();

  boost::asio::io_context& io_;
  const World* world_;
  ViewerOptions options_;
  std::string listenAddress_;
  std::shared_ptr<ViewerHub> hub_;
  std::shared_ptr<HttpListener> listener_;
  std::unique_ptr<SnapshotRecorder> recorder_;
  ConsoleFeed console_;
  OutcomeFeed outcomes_;
  BoardCache boards_;
  std::shared_ptr<const std::string> allShapes_;        // the message, built from:
  std::shared_ptr<const std::string> allShapesSource_;  // the cache's full state
  bool recordedShapes_ = false;                         // the recording has its first state
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point nextSnapshot_;
  std::chrono::steady_clock::duration period_;
  size_t publishedSinceFlush_ = 0;
  int64_t virtualSnapshots_ = 0;                     // snapshots taken on the virtual clock
  int64_t publishedTick_ = -1;                       // the world's tick at the last snapshot built
  std::shared_ptr<const std::string> lastSnapshot_;  // the last snapshot built
  bool held_ = false;                                // the match's clock is held
  std::string controlState_;                         // the last control state message
  // The first snapshot of the match's end; shown from then on.
  std::shared_ptr<const std::string> finalSnapshot_;
  // The same snapshot, and the outcomes that came after it (of the clients
  // stopped after the end): recorded once more at the finish with those.
  nlohmann::json finalSnapshotJson_;
  nlohmann::json lateOutcomes_ = nlohmann::json::array();
  bool finished_ = false;
  // Timer handlers check it, so none touches a viewer that is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
