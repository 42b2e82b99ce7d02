// The smallest blocking client side of the robot link, for the benchmark
// programs: connect with TCP_NODELAY, the handshake, and one frame out, one
// frame back. Deliberately nothing more, so that what it measures is the
// loopback round trip itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/protocol.h"

namespace bench {

inline bool sendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool receiveExactly(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline void putInt32(std::vector<char>& out, int32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);  // the machines are little-endian, as is the wire
  out.insert(out.end(), bytes, bytes + 4);
}

// A connected, accepted robot link, or -1.
inline int openRobotLink(const char* host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string name = kRobotClientName;
  std::vector<char> hello(std::begin(kHandshakeMagic), std::end(kHandshakeMagic));
  putInt32(hello, static_cast<int32_t>(kHandshakeVersion));
  putInt32(hello, static_cast<int32_t>(name.size()));
  hello.insert(hello.end(), name.begin(), name.end());
  putInt32(hello, kRobotClientKind);
  char reply = 0;
  if (!sendAll(fd, hello.data(), hello.size()) || !receiveExactly(fd, &reply, 1) ||
      reply != static_cast<char>(kHandshakeAccepted)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One exchange: the request frame (code, length, payload) out, the whole
// response payload back into `response`. False when the link fails.
inline bool exchange(int fd, RobotCommand command, const std::vector<char>& payload,
                     std::vector<char>& response) {
  const int32_t code = commandCode(command);
  std::vector<char> frame;
  frame.reserve(8 + payload.size());
  putInt32(frame, code);
  putInt32(frame, static_cast<int32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (!sendAll(fd, frame.data(), frame.size())) return false;
  uint32_t length = 0;
  if (!receiveExactly(fd, &length, 4)) return false;
  response.resize(length);
  return receiveExactly(fd, response.data(), length);
}

// Request payload values, encoded as on the wire.
inline void appendDouble(std::vector<char>& out, double value) {
  out.push_back(2);
  char bytes[8];
  std::memcpy(bytes, &value, 8);
  out.insert(out.end(), bytes, bytes + 8);
}

inline void appendInt(std::vector<char>& out, int32_t value) {
  out.push_back(1);
  putInt32(out, value);
}

}  // namespace bench
