// The viewer's shared connection state and its fan-out.
#include "arena/viewer/viewer_hub.h"

#include <vector>

#include "arena/viewer/http_session.h"
#include "arena/viewer/viewer_socket.h"

// Keeps the registers of open connections and passes each message to the streams. Streams are held
// by shared pointer from admit until leave, while plain HTTP sessions are held weakly, so tracking
// one does not keep it alive. Broadcasts walk a copy of the stream list, and each stream decides
// how to queue what it is offered.
void ViewerHub::admit(const std::shared_ptr<ViewerSocket>& viewer) {
  viewers_.emplace(viewer.get(), viewer);
}

void ViewerHub::leave(const ViewerSocket* viewer) {
  viewers_.erase(viewer);
}

bool ViewerHub::httpOpened() {
  if (httpConnections_ >= settings_.maxHttpConnections) return false;
  ++httpConnections_;
  return true;
}

void ViewerHub::httpClosed() {
  // The count is unsigned: going below zero would wrap to a huge value, and httpOpened would then
  // refuse everyone.
  if (httpConnections_ > 0) --httpConnections_;
}

bool ViewerHub::evictSlowest() {
  std::shared_ptr<HttpSession> slowest;
  for (const auto& entry : sessions_) {
    auto session = entry.second.lock();
    // Sessions already gone, or not reading a request, are passed over; among the rest the
    // earliest start wins. With reads begun at 3 s and 7 s, the one from 3 s is evicted.
    if (!session || !session->reading()) continue;
    if (!slowest || session->readingSince() < slowest->readingSince()) slowest = session;
  }
  if (!slowest) return false;
  slowest->evict();
  return true;
}

void ViewerHub::trackSession(const std::shared_ptr<HttpSession>& session) {
  sessions_.emplace(session.get(), session);
}

void ViewerHub::forgetSession(const HttpSession* session) {
  sessions_.erase(session);
}

namespace {
// A stream that fails while receiving leaves the hub; iterate over a copy.
std::vector<std::shared_ptr<ViewerSocket>> copyOf(
    const std::unordered_map<const ViewerSocket*, std::shared_ptr<ViewerSocket>>& viewers) {
  std::vector<std::shared_ptr<ViewerSocket>> list;
  list.reserve(viewers.size());
  for (const auto& entry : viewers) list.push_back(entry.second);
  return list;
}
}  // namespace

void ViewerHub::broadcastSnapshot(const std::shared_ptr<const std::string>& message) {
  for (const auto& viewer : copyOf(viewers_)) viewer->offerSnapshot(message);
}

void ViewerHub::broadcastEvent(const std::shared_ptr<const std::string>& message) {
  for (const auto& viewer : copyOf(viewers_)) viewer->offerEvent(message);
}

void ViewerHub::broadcastControlState(const std::shared_ptr<const std::string>& message) {
  for (const auto& viewer : copyOf(viewers_)) {
    if (viewer->mayControl()) viewer->offerEvent(message);
  }
}

void ViewerHub::broadcastShapes(const std::shared_ptr<const std::string>& message) {
  for (const auto& viewer : copyOf(viewers_)) viewer->offerShapes(message);
}

void ViewerHub::closeAll() {
  // Strong pointers are gathered before any close, so a session that calls forgetSession while
  // closing cannot invalidate the loop over sessions_.
  std::vector<std::shared_ptr<HttpSession>> sessions;
  for (const auto& entry : sessions_) {
    if (auto session = entry.second.lock()) sessions.push_back(std::move(session));
  }
  for (const auto& session : sessions) session->close();
  for (const auto& viewer : copyOf(viewers_)) viewer->finish();
}

void ViewerHub::dropAll() {
  for (const auto& viewer : copyOf(viewers_)) viewer->close();
}
