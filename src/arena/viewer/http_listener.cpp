// Accepting viewer connections.
#include "arena/viewer/http_listener.h"

#include <stdexcept>
#include <utility>

#include "arena/viewer/http_session.h"
#include "arena/viewer/viewer_hub.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The address carries no port, so a colon marks IPv6: "::1" becomes "[::1]". The test for "::"
// must come first, or it would become "[::]".
std::string browserHost(const std::string& listenAddress) {
  if (listenAddress == "0.0.0.0" || listenAddress.empty()) return "127.0.0.1";
  if (listenAddress == "::") return "[::1]";
  if (listenAddress.find(':') != std::string::npos) return "[" + listenAddress + "]";
  return listenAddress;
}

HttpListener::HttpListener(net::io_context& io, const std::string& address, int port,
                           std::shared_ptr<ViewerHub> hub)
    : acceptor_(io), retry_(io), hub_(std::move(hub)) {
  boost::system::error_code error;
  const net::ip::address ip = net::ip::make_address(address, error);
  if (error) throw std::runtime_error("viewer: not an IP address: " + address);
  const tcp::endpoint endpoint(ip, static_cast<uint16_t>(port));
  acceptor_.open(endpoint.protocol(), error);
  // Each step runs only if the one before succeeded, so `error` still holds the first failure when
  // the message is built.
  if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    throw std::runtime_error("viewer: cannot listen on " + address + ":" + std::to_string(port) +
                             ": " + error.message());
  }
  // Read back from the socket, because with port 0 the system picks the number.
  port_ = acceptor_.local_endpoint().port();
}

// Closing completes a waiting accept with an error, and cancelling stops the pause after a failed
// one. A retry that was already due finds the acceptor closed and ends in acceptNext's handler.
void HttpListener::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

// Each handler starts the next accept or a pause, never both, and holds a reference that keeps the
// listener alive meanwhile. The listener must therefore be owned by a shared_ptr.
void HttpListener::acceptNext() {
  acceptor_.async_accept(
      [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
        if (error == net::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (error) {
          // A failed accept (a reset connection, too many open files) does not end
          // the listener; a short pause keeps a lasting one from spinning.
          self->retry_.expires_after(std::chrono::milliseconds(100));
          self->retry_.async_wait([self](boost::system::error_code waitError) {
            if (!waitError) self->acceptNext();
          });
          return;
        }
        // The place is taken before the session exists, and the session gives it back. When none
        // is free, one eviction is tried and the place is asked for again.
        if (self->hub_->httpOpened() || (self->hub_->evictSlowest() && self->hub_->httpOpened())) {
          std::make_shared<HttpSession>(std::move(socket), self->hub_)->start();
        } else {
          boost::system::error_code ignored;
          socket.close(ignored);
        }
        self->acceptNext();
      });
}
