// Running the viewer: the snapshot clock, the stream fan-out, the recording.
#include "arena/viewer/arena_viewer.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "arena/viewer/http_listener.h"
#include "arena/viewer/snapshot.h"
#include "arena/viewer/snapshot_recorder.h"
#include "arena/viewer/viewer_hub.h"
#include "arena/world/world.h"

namespace {

std::shared_ptr<const std::string> shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Waits for the last pages to close after a finish: few of them, for a second
// at most.
struct Drain : std::enable_shared_from_this<Drain> {
  Drain(boost::asio::io_context& io, std::shared_ptr<ViewerHub> hub,
        std::chrono::steady_clock::time_point deadline, std::function<void()> done)
      : timer(io), hub(std::move(hub)), deadline(deadline), done(std::move(done)) {}

  void check() {
    if (!hub || hub->viewerCount() == 0 || std::chrono::steady_clock::now() >= deadline) {
      // Pages that did not close in time are cut off, so the event loop
      // runs out of work.
      if (hub) hub->dropAll();
      if (auto finished = std::move(done)) finished();
      return;
    }
    timer.expires_after(std::chrono::milliseconds(20));
    timer.async_wait([self = shared_from_this()](boost::system::error_code) { self->check(); });
  }

  boost::asio::steady_timer timer;
  std::shared_ptr<ViewerHub> hub;
  std::chrono::steady_clock::time_point deadline;
  std::function<void()> done;
};

}  // namespace

ArenaViewer::ArenaViewer(boost::asio::io_context& io, const World* world, ViewerOptions options,
                         std::string listenAddress)
    : io_(io),
      world_(world),
      options_(std::move(options)),
      listenAddress_(std::move(listenAddress)),
      timer_(io),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / options_.snapshotRate))) {}

ArenaViewer::~ArenaViewer() {
  *alive_ = false;
  if (listener_) listener_->close();
  if (hub_) hub_->closeAll();
  if (hub_) hub_->dropAll();
  if (recorder_) recorder_->flush();
}

void ArenaViewer::start() {
  ViewerHubSettings settings;
  settings.webRoot = webRootOf(options_);
  settings.replayFile = world_ ? std::string() : options_.replayFile;
  settings.maxViewers = static_cast<size_t>(options_.maxViewers);
  settings.maxHttpConnections = settings.maxViewers + 32;
  settings.stallSeconds = options_.stallSeconds;
  settings.extraHosts = options_.httpHosts;
  hub_ = std::make_shared<ViewerHub>(settings);
  if (world_) {
    ConsoleFeed* console = &console_;
    OutcomeFeed* outcomes = &outcomes_;
    std::weak_ptr<bool> alive = alive_;
    hub_->greeting = [console, outcomes, alive] {
      nlohmann::json hello = {
          {"type", "hello"}, {"mode", "live"}, {"console", nullptr}, {"outcomes", nullptr}};
      if (auto flag = alive.lock(); flag && *flag) {
        hello["console"] = console->backlog();
        hello["outcomes"] = outcomes->all();
      }
      return toJsonLine(hello);
    };
    hub_->allShapes = [this, alive] {
      const auto flag = alive.lock();
      return flag && *flag ? allShapesMessage() : shared("{\"type\":\"shapes\"}");
    };
    hub_->heldSnapshot = [this, alive]() -> std::shared_ptr<const std::string> {
      const auto flag = alive.lock();
      if (!flag || !*flag || !held_ || finished_) return nullptr;
      if (finalSnapshot_) return finalSnapshot_;
      // Nobody watched when the clock stopped, so nothing was built then (a
      // recording always has the moment already).
      if (world_->tickCount() != publishedTick_ || !lastSnapshot_) publish();
      return lastSnapshot_;
    };
  } else {
    hub_->greeting = [] {
      return toJsonLine(
          {{"type", "hello"}, {"mode", "replay"}, {"replay", ViewerHub::kReplayPath}});
    };
  }

  if (options_.serving()) {
    listener_ = std::make_shared<HttpListener>(io_, listenAddress_, options_.httpPort, hub_);
    listener_->start();
  }
  if (world_ && !options_.recordFile.empty()) {
    recorder_ = std::make_unique<SnapshotRecorder>(options_.recordFile);
  }
  if (world_ && !options_.virtualClock) {
    nextSnapshot_ = std::chrono::steady_clock::now();
    scheduleSnapshot();
  }
}

void ArenaViewer::worldTicked() {
  if (!world_ || finished_ || !options_.virtualClock) return;
  // Snapshot N is due at N / snapshotRate seconds: tick / tickRate >= N / rate.
  const double due = static_cast<double>(virtualSnapshots_) / options_.snapshotRate;
  if (world_->time() < due) return;
  ++virtualSnapshots_;
  publish();
}

std::string ArenaViewer::pageAddress() const {
  if (!listener_) return std::string();
  std::string address =
      "http://" + browserHost(listenAddress_) + ":" + std::to_string(listener_->port()) + "/";
  if (!world_) address += std::string("?replay=") + (ViewerHub::kReplayPath + 1);
  return address;
}

int ArenaViewer::httpPort() const {
  return listener_ ? listener_->port() : 0;
}

size_t ArenaViewer::viewerCount() const {
  return hub_ ? hub_->viewerCount() : 0;
}

void ArenaViewer::publishNow() {
  if (world_ && !finished_) publish();
}

void ArenaViewer::addConsoleLine(const std::string& robot, const std::string& text, int slot) {
  const double time = world_ ? world_->matchClock().elapsed : 0.0;
  console_.add(robot, time, text, slot);
}

void ArenaViewer::addOutcome(const std::string& client, int slot, const std::string& result,
                             const std::string& description) {
  const double time = world_ ? world_->matchClock().elapsed : 0.0;
  outcomes_.add({slot, client, result, description, time});
}

void ArenaViewer::scheduleSnapshot() {
  // Deadlines advance by the period from the last one, so the rate holds on
  // average; after a long stall the clock restarts instead of bursting.
  nextSnapshot_ += period_;
  const auto now = std::chrono::steady_clock::now();
  if (nextSnapshot_ < now) nextSnapshot_ = now;
  timer_.expires_at(nextSnapshot_);
  std::weak_ptr<bool> alive = alive_;
  timer_.async_wait([this, alive](boost::system::error_code error) {
    const auto flag = alive.lock();
    if (error || !flag || !*flag || finished_) return;
    publish();
    scheduleSnapshot();
  });
}

void ArenaViewer::acceptControl(std::function<void(const ControlRequest&)> handler) {
  if (!hub_ || !world_ || !options_.control) return;
  std::weak_ptr<bool> alive = alive_;
  hub_->control = [alive, handler = std::move(handler)](const ControlRequest& request) {
    if (auto flag = alive.lock(); flag && *flag) handler(request);
  };
  hub_->controlState = [this, alive] {
    auto flag = alive.lock();
    return flag && *flag ? controlState_ : std::string("{\"type\":\"control\"}");
  };
}

void ArenaViewer::setControlState(bool paused, double speed, bool held) {
  if (!hub_ || !hub_->control) return;
  held_ = held;
  controlState_ = toJsonLine({{"type", "control"},
                              {"paused", paused},
                              {"held", held},
                              {"tick", world_->tickCount()},
                              {"speed", speed},
                              {"tickRate", world_->config().tickRate}});
  hub_->broadcastControlState(shared(controlState_));
}

void ArenaViewer::showHeld() {
  if (world_ && !finished_ && world_->tickCount() != publishedTick_) publish();
}

void ArenaViewer::publish() {
  nlohmann::json console = console_.takePending();
  if (!console.empty() && hub_->viewerCount() > 0) {
    hub_->broadcastEvent(shared(toJsonLine({{"type", "console"}, {"lines", console}})));
  }
  nlohmann::json outcomes = outcomes_.takePending();
  if (!outcomes.empty() && hub_->viewerCount() > 0) {
    hub_->broadcastEvent(shared(toJsonLine({{"type", "outcome"}, {"outcomes", outcomes}})));
  }
  if (finalSnapshot_) {
    if (recorder_) {
      for (auto& outcome : outcomes) lateOutcomes_.push_back(std::move(outcome));
    }
    // Once the match is over the picture stays as it ended: the runner then
    // stops the clients, and their robots leaving would empty the field.
    // The recording has ended too, so it does not grow while the arena
    // stays up.
    if (hub_->viewerCount() > 0) hub_->broadcastSnapshot(finalSnapshot_);
    return;
  }
  if (!recorder_ && hub_->viewerCount() == 0) return;
  publishedTick_ = world_->tickCount();

  // Shapes first: a page applies their changes before it draws the
  // snapshot that goes with them.
  const std::string changes = boards_.update(*world_);
  nlohmann::json snapshot = buildSnapshot(*world_, SnapshotShapes::kOmitted);
  auto message = shared(toJsonLine(snapshot));
  lastSnapshot_ = message;
  if (snapshot["clock"]["over"].get<bool>()) {
    finalSnapshot_ = message;
    if (recorder_) finalSnapshotJson_ = snapshot;
  }
  if (hub_->viewerCount() > 0) {
    if (!changes.empty()) {
      hub_->broadcastShapes(shared("{\"type\":\"shapes\",\"changes\":" + changes + "}"));
    }
    hub_->broadcastSnapshot(message);
  }
  if (recorder_) {
    snapshot["console"] = std::move(console);
    if (!outcomes.empty()) snapshot["outcomes"] = std::move(outcomes);
    // The first line holds every shape; later ones what changed since the
    // line before.
    const std::string& shapes = recordedShapes_ ? changes : *boards_.fullState();
    recordedShapes_ = true;
    recorder_->write(withShapeChanges(toJsonLine(snapshot), shapes));
    if (finalSnapshot_ || ++publishedSinceFlush_ >= 30) {
      recorder_->flush();
      publishedSinceFlush_ = 0;
    }
  }
}

std::shared_ptr<const std::string> ArenaViewer::allShapesMessage() {
  std::shared_ptr<const std::string> full = boards_.fullState();
  if (full != allShapesSource_) {
    allShapesSource_ = full;
    allShapes_ = shared("{\"type\":\"shapes\",\"changes\":" + *full + "}");
  }
  return allShapes_;
}

void ArenaViewer::finish(std::function<void()> done, std::chrono::milliseconds grace) {
  if (finished_) {
    if (done) boost::asio::post(io_, std::move(done));
    return;
  }
  if (world_) publish();
  finished_ = true;
  timer_.cancel();
  if (recorder_ && !lateOutcomes_.empty() && finalSnapshotJson_.is_object()) {
    // The picture as it ended once more, with how the clients then ended, in
    // the order of their slots: they end in any order once stopped, and a
    // lockstep match's recording is the same on every run.
    std::stable_sort(lateOutcomes_.begin(), lateOutcomes_.end(),
                     [](const nlohmann::json& a, const nlohmann::json& b) {
                       return a.value("slot", 0) < b.value("slot", 0);
                     });
    nlohmann::json last = finalSnapshotJson_;
    last["console"] = nlohmann::json::array();
    last["outcomes"] = lateOutcomes_;
    recorder_->write(toJsonLine(last));
  }
  if (recorder_) recorder_->flush();
  if (listener_) listener_->close();
  if (hub_) hub_->closeAll();

  auto drain =
      std::make_shared<Drain>(io_, hub_, std::chrono::steady_clock::now() + grace, std::move(done));
  boost::asio::post(io_, [drain] { drain->check(); });
}
