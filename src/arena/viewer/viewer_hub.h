// What the viewer's connections share: the settings they serve by, the set of
// open viewer streams with its cap, the count of plain HTTP connections, and
// the fan-out of messages to every stream. Connections hold the hub by shared
// pointer, so it outlives the last of them whatever the order of shutdown.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class ViewerSocket;
class HttpSession;
struct ControlRequest;

// A file that the owner of the hub serves beside the page's own: `text`,
// or the file at `path` sent from disk as it is read.
struct ServedFile {
  std::string contentType;
  std::string text;
  std::string path;         // non-empty: this file instead of `text`
  std::string disposition;  // the Content-Disposition, if any
};

struct ViewerHubSettings {
  std::string webRoot;
  std::string replayFile;  // non-empty: the recording served at kReplayPath
  size_t maxViewers = 16;
  size_t maxHttpConnections = 64;
  double stallSeconds = 5.0;
  // Host names accepted besides the address a connection reached.
  std::vector<std::string> extraHosts;
};

class ViewerHub {
 public:
  static constexpr const char* kStreamPath = "/stream";
  static constexpr const char* kReplayPath = "/replay.jsonl";
  // A page whose stream request carries this query parameter gets the
  // stream as one deflate stream (stream_deflater.h) in binary messages.
  static constexpr const char* kDeflateQuery = "compress=deflate-raw";

  explicit ViewerHub(ViewerHubSettings settings) : settings_(std::move(settings)) {}

  const ViewerHubSettings& settings() const { return settings_; }

  // The first message a new stream gets (mode, console backlog); set by the
  // owner of the hub.
  std::function<std::string()> greeting;
  // --control: what a page on this machine asks of the match; unset, every
  // message from a page is ignored. controlState is the message that tells
  // such a page the state, sent after the greeting.
  std::function<void(const ControlRequest&)> control;
  std::function<std::string()> controlState;
  // Every graphics shape as one "shapes" message: what a new page, or one
  // that fell behind on the changes, gets next. None in replay mode.
  std::function<std::shared_ptr<const std::string>()> allShapes;
  // The owner's own files, asked first for each GET path (its query cut
  // off): a path it answers is served so; one it does not is the page's.
  std::function<std::optional<ServedFile>(std::string_view path)> servedFile;
  // While a lockstep match's clock is held, the snapshot of that moment: a
  // page that comes then gets it at once instead of waiting for a tick.
  // Null otherwise, and in replay mode.
  std::function<std::shared_ptr<const std::string>()> heldSnapshot;

  bool viewersFull() const { return viewers_.size() >= settings_.maxViewers; }
  size_t viewerCount() const { return viewers_.size(); }
  void admit(const std::shared_ptr<ViewerSocket>& viewer);
  // Forgets a stream; it goes away once its pending operations end.
  void leave(const ViewerSocket* viewer);

  // False when the cap is reached; every true is paired with httpClosed.
  bool httpOpened();
  void httpClosed();
  // Makes room at the cap: closes the connection that has spent longest on
  // the request it is reading (a slow or idle client). False when none is
  // reading.
  bool evictSlowest();
  // Plain HTTP connections that are open, so that closing the viewer ends
  // the ones that a browser keeps alive.
  void trackSession(const std::shared_ptr<HttpSession>& session);
  void forgetSession(const HttpSession* session);

  // A full state that replaces any older one still waiting for a slow page.
  void broadcastSnapshot(const std::shared_ptr<const std::string>& message);
  // A message that every page must get in order (console lines).
  void broadcastEvent(const std::shared_ptr<const std::string>& message);
  // The same, to the pages that may control the match only.
  void broadcastControlState(const std::shared_ptr<const std::string>& message);
  // Changes of the graphics shapes, in order; a page that falls behind gets
  // every shape afresh instead.
  void broadcastShapes(const std::shared_ptr<const std::string>& message);
  // Closes every plain HTTP connection; sends what each stream has queued,
  // then closes it.
  void closeAll();
  // Closes every stream at once.
  void dropAll();

 private:
  ViewerHubSettings settings_;
  std::unordered_map<const ViewerSocket*, std::shared_ptr<ViewerSocket>> viewers_;
  std::unordered_map<const HttpSession*, std::weak_ptr<HttpSession>> sessions_;
  size_t httpConnections_ = 0;
};
