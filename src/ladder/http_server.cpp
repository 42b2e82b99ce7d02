// Accepting and answering HTTP requests, one thread per connection.
#include "ladder/http_server.h"

#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <chrono>
#include <limits>

namespace ladder {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr int kRequestSeconds = 30;  // to read one request, body included
constexpr int kIdleSeconds = 60;     // between requests of a kept-alive connection

// A socket read or write that takes longer than this fails, so that no
// connection holds its thread forever.
void setTimeouts(tcp::socket& socket, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

HttpServer::HttpServer(const std::string& address, unsigned short port, HttpHandlers handlers,
                       int maxConnections)
    : acceptor_(io_), handlers_(std::move(handlers)), maxConnections_(maxConnections) {
  tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::stop() {
  if (stopping_.exchange(true)) return;
  boost::system::error_code ignored;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  acceptor_.close(ignored);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Connections still open end with their next read timeout; wait a little.
  for (int k = 0; k < 100 && connections_.load() > 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void HttpServer::acceptLoop() {
  while (!stopping_.load()) {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error) {
      if (stopping_.load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (connections_.load() >= maxConnections_) {
      socket.close(error);  // over the limit: refused at once
      continue;
    }
    connections_ += 1;
    std::thread([this, s = std::move(socket)]() mutable {
      serve(std::move(s));
      connections_ -= 1;
    }).detach();
  }
}

void HttpServer::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  boost::system::error_code error;
  std::string address = socket.remote_endpoint(error).address().to_string();
  while (!stopping_.load()) {
    setTimeouts(socket, kIdleSeconds);
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // The body's limit depends on the request, known once its header is in.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket, buffer, parser, error);
    if (error) return;
    setTimeouts(socket, kRequestSeconds);
    const size_t limit = handlers_.bodyLimit(parser.get());
    parser.body_limit(limit);
    HttpReply reply;
    bool keep = true;
    const auto length = parser.content_length();
    if (length && *length > limit) {
      error = http::error::body_limit;
    } else {
      http::read(socket, buffer, parser, error);
    }
    if (error == http::error::body_limit) {
      reply.status = 413;
      reply.body = "{\"error\":\"the request body is larger than the " + std::to_string(limit) +
                   " bytes this request may have\"}";
      keep = false;
    } else if (error) {
      return;
    } else {
      keep = parser.get().keep_alive();
      try {
        reply = handlers_.handle(parser.get(), address);
      } catch (const std::exception& failure) {
        reply = HttpReply{500,
                          "application/json; charset=utf-8",
                          std::string("{\"error\":\"internal error\"}"),
                          {}};
      }
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                               parser.get().version()};
    response.set(http::field::server, "ladder");
    response.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = std::move(reply.body);
    response.keep_alive(keep);
    response.prepare_payload();
    http::write(socket, response, error);
    if (error) break;
    if (!keep) {
      // The sender of a refused body may still be sending it: read a
      // bounded amount of it away before closing, so that it reads the
      // answer instead of a reset connection.
      socket.shutdown(tcp::socket::shutdown_send, error);
      setTimeouts(socket, 2);
      char sink[65536];
      size_t drained = 0;
      while (drained < (64u << 20)) {
        size_t n = socket.read_some(boost::asio::buffer(sink), error);
        if (error) break;
        drained += n;
      }
      break;
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace ladder
