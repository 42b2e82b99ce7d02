// PacketLink: puts a client link (CommsClient_t or Controller_t) on one end of
// a local SOCK_SEQPACKET pair instead of a TCP connection, so that a fuzz
// target plays the server on the other end. Each record sent there reaches
// the link's receive call as exactly one receive (records are at most 1024
// bytes, the link's chunk), which makes the cuts between receives the
// target's choice instead of the kernel's.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "link/comms_connection.h"
#include "link/socket_transport.h"
#include "support/cut_rule.h"
#include "support/fuzz_input.h"

template <typename Client>
class PacketLink : public Client {
 public:
  template <typename... Args>
  explicit PacketLink(Args&&... args) : Client(std::forward<Args>(args)...) {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
    static_cast<SocketTransport_t&>(*this->connection_->transport).adopt(fds[0]);
    server_ = fds[1];
    // The records all go out before the link reads any: a full buffer must
    // show up as a failed check, not as a hang.
    ::fcntl(server_, F_SETFL, O_NONBLOCK);
  }
  ~PacketLink() override { ::close(server_); }

  // Sends each piece as one record (non-empty, at most kLinkChunk bytes).
  void serve(const std::vector<std::vector<uint8_t>>& pieces) {
    for (const std::vector<uint8_t>& piece : pieces) {
      FUZZ_CHECK(!piece.empty() && piece.size() <= kLinkChunk);
      FUZZ_CHECK(::send(server_, piece.data(), piece.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(piece.size()));
    }
  }
  // No more bytes from the server: the link's next receive sees the end.
  void endOfStream() { ::shutdown(server_, SHUT_WR); }

 private:
  int server_ = -1;
};

// Cuts `bytes` into records by the cut rule (support/cut_rule.h).
inline std::vector<std::vector<uint8_t>> cutIntoPieces(const std::vector<uint8_t>& bytes,
                                                       FuzzInput& control, size_t maxPieces) {
  std::vector<std::vector<uint8_t>> pieces;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t length = nextCutLength(control, pieces.size(), maxPieces, bytes.size() - pos);
    pieces.emplace_back(bytes.begin() + pos, bytes.begin() + pos + length);
    pos += length;
  }
  return pieces;
}
