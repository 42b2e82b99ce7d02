// SocketTransport_t: the link's byte stream on a POSIX blocking TCP socket,
// with Nagle's algorithm off. The real transport of both client links.
#pragma once

#include "link/link_transport.h"

class SocketTransport_t : public LinkTransport_t {
 public:
  SocketTransport_t() = default;
  SocketTransport_t(const SocketTransport_t&) = delete;
  SocketTransport_t& operator=(const SocketTransport_t&) = delete;
  // Shuts the socket down in both directions and closes it, if one is held.
  ~SocketTransport_t() override;

  void open(const std::string& host, int32_t port) override;
  bool sendAll(const uint8_t* data, size_t size) override;
  ptrdiff_t receiveSome(uint8_t* data, size_t size) override;

  // The socket held, -1 when none.
  int handle() const { return handle_; }
  // Takes over an already connected descriptor (closing the one held), for
  // callers that make the stream themselves.
  void adopt(int handle);

 private:
  int handle_ = -1;
};
