// The viewer's listening socket on the arena's event loop: each accepted
// connection becomes an HttpSession, up to the hub's cap on HTTP connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <string>

class ViewerHub;

// The host part of a page's address on `listenAddress`: an unspecified
// address is reached through the loopback one, an IPv6 one in brackets.
std::string browserHost(const std::string& listenAddress);

class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  // Binds and listens at once; throws std::runtime_error with a message for
  // the user when the address or port cannot be used.
  HttpListener(boost::asio::io_context& io, const std::string& address, int port,
               std::shared_ptr<ViewerHub> hub);

  void start() { acceptNext(); }
  void close();
  uint16_t port() const { return port_; }

 private:
  void acceptNext();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::shared_ptr<ViewerHub> hub_;
  uint16_t port_ = 0;
};
