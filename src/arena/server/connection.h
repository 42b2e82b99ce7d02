// One client connection of the arena: reads the handshake and then request
// frames as bytes arrive, hands each complete frame to its owner, and writes
// the responses back in order without ever blocking the event loop. It knows
// nothing of the rules; the server decides what a handshake and a request
// mean.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "arena/server/connection_budget.h"
#include "arena/server/connection_stream.h"
#include "arena/world/match_config.h"
#include "link/frame_codec.h"
#include "link/message.h"

inline std::chrono::steady_clock::duration secondsOf(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// Limits that bound what one client can cost the server; the timeouts'
// defaults are the match record's (LinkOptions).
struct ConnectionLimits {
  std::chrono::steady_clock::duration handshakeTimeout = secondsOf(LinkOptions{}.handshakeTimeout);
  size_t maxNameLength = 64;
  uint32_t maxRequestPayload = 1u << 20;
  // Responses waiting to be sent; a client that lets more pile up is dropped.
  size_t maxQueuedBytes = 8u << 20;
  // With this much waiting, nothing more is read from the client until it
  // has taken its answers: a client that floods without reading costs
  // neither memory nor the loop's time.
  size_t pauseReadingAt = 256u << 10;
  // A request frame once started must be complete within this time.
  std::chrono::steady_clock::duration frameTimeout = secondsOf(LinkOptions{}.frameTimeout);
  // Shared by every connection of a server; none: no cap across connections.
  std::shared_ptr<FrameBudget> frameBudget;
};

class Connection;

// What a connection asks of its owner. Called on the event loop's thread.
class ConnectionOwner {
 public:
  // True to accept the client (reply byte 1), false to refuse it (reply 0).
  virtual bool acceptHandshake(Connection& connection, const Handshake& handshake) = 0;
  // Writes the response payload for one request into `response`, a buffer
  // the connection keeps from one request to the next (emptied first).
  virtual void handleRequest(Connection& connection, int32_t code, Message_t& request,
                             Message_t& response) = 0;
  // Called once when the connection has closed, for whatever reason.
  virtual void connectionClosed(Connection& connection, const std::string& reason) = 0;
  // True to leave a request unanswered for now: the connection keeps it,
  // reads nothing more into requests, and offers it again (here first) when
  // the owner calls serveHeld.
  virtual bool holdRequest(Connection&, int32_t /*code*/, Message_t& /*request*/) { return false; }

 protected:
  ~ConnectionOwner() = default;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  Connection(Socket socket, uint32_t id, ConnectionOwner& owner, const ConnectionLimits& limits);
  Connection(std::unique_ptr<ConnectionStream> stream, uint32_t id, ConnectionOwner& owner,
             const ConnectionLimits& limits);

  // Starts reading and the handshake clock.
  void start();
  // Closes the socket and tells the owner, once; later calls do nothing.
  void close(const std::string& reason);
  // Offers the held request again, then goes on with what came after it.
  void serveHeld();
  bool holding() const { return held_; }

  uint32_t id() const { return id_; }
  bool accepted() const { return accepted_; }
  const std::string& peer() const { return peer_; }
  // When the client last got somewhere: connected, completed its handshake
  // or a request frame.
  std::chrono::steady_clock::time_point lastProgress() const { return lastProgress_; }

  // The owner's own tag for the connection (for example the world's link id).
  uint32_t linkId = 0;

 private:
  void readSome();
  void onRead(const boost::system::error_code& error, size_t size);
  // Returns false when the connection has been closed or is closing.
  bool takeHandshake(const uint8_t*& data, size_t& size);
  // Cuts request frames straight out of the bytes read; only a frame split
  // across reads is copied aside.
  bool takeRequests(const uint8_t* data, size_t size);
  // Adds bytes to the frame that goes on across reads.
  bool continueFrame(const uint8_t*& data, size_t& size);
  bool finishFrame();
  void dropFrame();
  bool refuseFrame();
  bool dispatch(int32_t code, const uint8_t* payload, size_t size);
  void send(std::vector<uint8_t> bytes);
  void writeNext();
  void armDeadline(std::chrono::steady_clock::duration limit, const char* reason);

  std::unique_ptr<ConnectionStream> stream_;
  // The handshake's time limit, then that of each frame split across reads.
  boost::asio::steady_timer deadline_;
  uint64_t deadlineGeneration_ = 0;
  uint32_t id_;
  ConnectionOwner& owner_;
  ConnectionLimits limits_;
  std::string peer_;

  HandshakeReader handshake_;
  // A request frame split across reads: its header, then its payload,
  // which reads of a long frame fill in place.
  std::array<uint8_t, kRequestHeaderSize> frameHeader_{};
  size_t frameFilled_ = 0;  // bytes of the frame so far, header included
  RequestHeader pendingHeader_{};
  std::unique_ptr<uint8_t[]> framePayload_;
  size_t framePayloadSize_ = 0;
  bool readingIntoFrame_ = false;
  std::shared_ptr<FrameBudget> budget_;
  // Small, so that a thousand idle connections cost little; a long frame is
  // read straight into its own buffer instead.
  std::array<uint8_t, 8 * 1024> readBuffer_;
  std::chrono::steady_clock::time_point lastProgress_;

  std::deque<std::vector<uint8_t>> outQueue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  std::vector<boost::asio::const_buffer> writeBuffers_;  // the answers of the write under way
  bool readPaused_ = false;

  // A request the owner holds, and the bytes that came after it; a client
  // that sends more meanwhile is not read beyond pauseReadingAt.
  bool held_ = false;
  int32_t heldCode_ = 0;
  std::vector<uint8_t> heldPayload_;
  std::vector<uint8_t> backlog_;
  Message_t response_;  // reused by every answer
  bool reading_ = false;

  bool accepted_ = false;
  bool closeAfterWrite_ = false;  // refused: send the reply byte, then close
  bool closed_ = false;
};
