// A connection's stream over a TCP socket or a local socket pair.
#include "arena/server/connection_stream.h"

#include <boost/asio/write.hpp>
#include <utility>

namespace asio = boost::asio;

// Adapts TCP and local sockets to the stream a connection reads and writes, handing each operation
// to Asio and its result to the handler. A read may finish with fewer bytes than the buffer holds,
// while a write finishes only when all buffers are sent or an error occurs. Turning off Nagle's
// delay lets short replies leave at once; failing to set it is tolerated.
TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

void TcpStream::readSome(asio::mutable_buffer buffer, Handler handler) {
  socket_.async_read_some(buffer, std::move(handler));
}

// The bytes behind the buffers must stay valid until the handler runs, and no second write may
// start before then, or their bytes could interleave.
void TcpStream::write(const std::vector<asio::const_buffer>& buffers, Handler handler) {
  asio::async_write(socket_, buffers, std::move(handler));
}

void TcpStream::close() {
  boost::system::error_code ignored;
  // Shutdown fails if the peer is already gone; the error is ignored so that the socket is still
  // closed, which aborts pending operations.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

std::string TcpStream::peer() const {
  boost::system::error_code error;
  auto endpoint = socket_.remote_endpoint(error);
  // A socket no longer connected has no remote endpoint.
  if (error) return "?";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

LocalStream::LocalStream(asio::local::stream_protocol::socket socket, std::string peer)
    : socket_(std::move(socket)), peer_(std::move(peer)) {}

void LocalStream::readSome(asio::mutable_buffer buffer, Handler handler) {
  socket_.async_read_some(buffer, std::move(handler));
}

void LocalStream::write(const std::vector<asio::const_buffer>& buffers, Handler handler) {
  asio::async_write(socket_, buffers, std::move(handler));
}

void LocalStream::close() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::local::stream_protocol::socket::shutdown_both, ignored);
  socket_.close(ignored);
}
