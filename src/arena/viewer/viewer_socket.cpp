// Streaming to one viewer page, write-only and bounded.
#include "arena/viewer/viewer_socket.h"

#include <boost/asio/buffer.hpp>
#include <utility>

#include "arena/viewer/page_control.h"
#include "arena/viewer/viewer_hub.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Whether the stream request's query names ViewerHub::kDeflateQuery.
bool asksForDeflateStream(beast::string_view target) {
  std::string_view rest(target.data(), target.size());
  const size_t query = rest.find('?');
  if (query == std::string_view::npos) return false;
  rest.remove_prefix(query + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    if (rest.substr(0, end) == ViewerHub::kDeflateQuery) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

ViewerSocket::ViewerSocket(boost::asio::ip::tcp::socket socket, std::shared_ptr<ViewerHub> hub)
    : ws_(std::move(socket)), hub_(std::move(hub)) {
  boost::system::error_code error;
  const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(error);
  if (!error) {
    const auto address = peer.address();
    local_ = address.is_loopback() ||
             (address.is_v6() && address.to_v6().is_v4_mapped() &&
              boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
                  .is_loopback());
  }
}

bool ViewerSocket::mayControl() const {
  return local_ && hub_->control != nullptr;
}

void ViewerSocket::start(http::request<http::string_body> request) {
  // The WebSocket layer keeps its own time: a page that answers no ping
  // within the idle time is gone.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = std::chrono::seconds(20);
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "arena"); }));
  ws_.read_message_max(kMaxIncomingBytes);
  if (asksForDeflateStream(request.target())) {
    // The viewer page: one deflate stream for all its messages, which finds
    // the repeats between one snapshot and the next (about a fifteenth of
    // the plain stream).
    deflater_ = std::make_unique<StreamDeflater>();
    ws_.binary(true);
  } else {
    // Any other client that offers compression gets each message deflated,
    // about a quarter of its size: the WebSocket layer of this Boost starts
    // every message's compression afresh. A client that does not offer it
    // gets the plain stream.
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    deflate.compLevel = kDeflateLevel;
    deflate.memLevel = kDeflateMemoryLevel;
    ws_.set_option(deflate);
    // A compressed message goes out in frames of at most this size.
    ws_.write_buffer_bytes(kWriteBufferBytes);
    ws_.text(true);
  }
  ws_.async_accept(
      request, [self = shared_from_this()](beast::error_code error) { self->onAccepted(error); });
}

void ViewerSocket::onAccepted(beast::error_code error) {
  if (error) {
    drop();
    return;
  }
  open_ = true;
  if (hub_->greeting) offerEvent(std::make_shared<const std::string>(hub_->greeting()));
  if (mayControl() && hub_->controlState) {
    offerEvent(std::make_shared<const std::string>(hub_->controlState()));
  }
  if (hub_->heldSnapshot) {
    if (auto held = hub_->heldSnapshot()) offerSnapshot(held);
  }
  readAndDiscard();
  pump();
}

void ViewerSocket::readAndDiscard() {
  ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code error, size_t) {
    if (error) {
      self->drop();
      return;
    }
    if (self->mayControl() && self->ws_.got_text()) {
      const auto data = self->incoming_.cdata();
      const auto request =
          parseControlRequest(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (request) self->hub_->control(*request);
    }
    self->incoming_.consume(self->incoming_.size());
    self->readAndDiscard();
  });
}

void ViewerSocket::offerSnapshot(const std::shared_ptr<const std::string>& message) {
  if (dropped_ || finishing_) return;
  if (stalled()) {
    drop();
    return;
  }
  snapshot_ = message;
  pump();
}

void ViewerSocket::offerEvent(const std::shared_ptr<const std::string>& message) {
  if (dropped_ || finishing_) return;
  if (stalled() || queuedBytes_ + message->size() > kMaxQueuedBytes) {
    drop();
    return;
  }
  queuedBytes_ += message->size();
  events_.push_back(message);
  pump();
}

void ViewerSocket::offerShapes(const std::shared_ptr<const std::string>& message) {
  if (dropped_ || finishing_ || needsAllShapes_) return;  // the whole set comes next anyway
  if (stalled()) {
    drop();
    return;
  }
  if (shapeBytes_ + message->size() > kMaxQueuedShapeBytes) {
    shapes_.clear();
    shapeBytes_ = 0;
    needsAllShapes_ = true;
  } else {
    shapeBytes_ += message->size();
    shapes_.push_back(message);
  }
  pump();
}

void ViewerSocket::finish() {
  if (dropped_ || finishing_) return;
  finishing_ = true;
  pump();
}

bool ViewerSocket::stalled() const {
  return writing_ && std::chrono::steady_clock::now() - writeStarted_ >
                         std::chrono::duration<double>(hub_->settings().stallSeconds);
}

void ViewerSocket::pump() {
  if (!open_ || writing_ || dropped_) return;
  std::shared_ptr<const std::string> next;
  if (!events_.empty()) {
    next = std::move(events_.front());
    events_.pop_front();
    queuedBytes_ -= next->size();
  } else if (needsAllShapes_ && hub_->allShapes) {
    // Taken now, it holds every change so far: the later ones follow it.
    next = hub_->allShapes();
    needsAllShapes_ = false;
  } else if (!shapes_.empty()) {
    next = std::move(shapes_.front());
    shapes_.pop_front();
    shapeBytes_ -= next->size();
  } else if (snapshot_) {
    next = std::move(snapshot_);
    snapshot_.reset();
  } else {
    if (finishing_) {
      writing_ = true;
      ws_.async_close(websocket::close_code::going_away,
                      [self = shared_from_this()](beast::error_code) { self->drop(); });
    }
    return;
  }
  if (deflater_) {
    try {
      next = std::make_shared<const std::string>(deflater_->compress(*next));
    } catch (const std::runtime_error&) {
      drop();
      return;
    }
  }
  writing_ = true;
  writeStarted_ = std::chrono::steady_clock::now();
  ws_.async_write(boost::asio::buffer(*next),
                  [self = shared_from_this(), next](beast::error_code error, size_t) {
                    self->writing_ = false;
                    if (error) {
                      self->drop();
                      return;
                    }
                    self->pump();
                  });
}

void ViewerSocket::drop() {
  if (dropped_) return;
  dropped_ = true;
  events_.clear();
  snapshot_.reset();
  shapes_.clear();
  shapeBytes_ = 0;
  queuedBytes_ = 0;
  beast::get_lowest_layer(ws_).close();
  hub_->leave(this);
}
