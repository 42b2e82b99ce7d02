// The ladder's HTTP server on Boost.Beast: one thread per connection (at
// most `maxConnections`, the rest refused at once), keep-alive, a header
// limit and a body limit chosen per request by the handler's `bodyLimit`,
// and a time limit on reading each request, so that a slow or huge sender
// costs a bounded share.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <thread>

namespace ladder {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpHandlers {
  // The largest body accepted for a request with this header.
  std::function<size_t(const HttpRequest& header)> bodyLimit;
  // `address`: the peer's IP address.
  std::function<HttpReply(const HttpRequest& request, const std::string& address)> handle;
};

class HttpServer {
 public:
  // Listens on `address`:`port` (0: any free port).
  HttpServer(const std::string& address, unsigned short port, HttpHandlers handlers,
             int maxConnections = 64);
  ~HttpServer();
  unsigned short port() const { return port_; }
  void stop();

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  HttpHandlers handlers_;
  int maxConnections_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  unsigned short port_ = 0;
  std::thread acceptThread_;
};

}  // namespace ladder
