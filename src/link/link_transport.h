// LinkTransport_t: the byte stream under one client link. The link does the
// handshake and the framing on top; the transport only opens, sends and
// receives. The client's one real transport is the blocking socket
// (SocketTransport_t); a test may give a link an in-process one instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class LinkTransport_t {
 public:
  virtual ~LinkTransport_t() = default;

  // Opens a stream to host:port, closing the one held before. Throws
  // std::runtime_error with the link's failure texts ("Unable to resolve
  // hostname 'HOST'", "Unable to create socket", "Unable to connect").
  virtual void open(const std::string& host, int32_t port) = 0;
  // Sends every byte; false on any failure, and when no stream is open.
  virtual bool sendAll(const uint8_t* data, size_t size) = 0;
  // Receives what has arrived, up to `size` bytes, waiting for at least one:
  // the count, 0 once the peer has closed, -1 on a failure.
  virtual ptrdiff_t receiveSome(uint8_t* data, size_t size) = 0;
};
