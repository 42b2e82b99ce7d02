// The byte stream under a Connection. In the arena it is a TCP socket
// (TcpStream), or for the match runner's clients the arena's end of a
// socket pair handed to the client (LocalStream); the fuzz target puts bytes of its own choosing,
// cut into reads of its own choosing, under the same reading and framing code without a kernel
// socket per input.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ConnectionStream {
 public:
  using Handler = std::function<void(const boost::system::error_code&, size_t)>;

  virtual ~ConnectionStream() = default;

  // Where the completions run; the connection's timer runs there too.
  virtual boost::asio::any_io_executor executor() = 0;
  // Reads some bytes into `buffer` (eof once the peer has sent its last).
  // The handler is never called from inside this call.
  virtual void readSome(boost::asio::mutable_buffer buffer, Handler handler) = 0;
  // Writes all of `buffers`, which stay alive until the handler has run.
  virtual void write(const std::vector<boost::asio::const_buffer>& buffers, Handler handler) = 0;
  // Ends both directions; operations under way complete with an error or
  // not at all.
  virtual void close() = 0;
  // The peer's address for the log, "?" when unknown.
  virtual std::string peer() const = 0;
};

class TcpStream final : public ConnectionStream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket);

  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
  void readSome(boost::asio::mutable_buffer buffer, Handler handler) override;
  void write(const std::vector<boost::asio::const_buffer>& buffers, Handler handler) override;
  void close() override;
  std::string peer() const override;

 private:
  boost::asio::ip::tcp::socket socket_;
};

class LocalStream final : public ConnectionStream {
 public:
  // `peer` names the client for the log.
  LocalStream(boost::asio::local::stream_protocol::socket socket, std::string peer);

  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }
  void readSome(boost::asio::mutable_buffer buffer, Handler handler) override;
  void write(const std::vector<boost::asio::const_buffer>& buffers, Handler handler) override;
  void close() override;
  std::string peer() const override { return peer_; }

 private:
  boost::asio::local::stream_protocol::socket socket_;
  std::string peer_;
};
