// The blocking socket under a client link: name lookup, a connect that
// survives signals, and sends and receives that retry on EINTR.
#include "link/socket_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

// A connect interrupted by a signal goes on in the background: wait for it
// to finish and fetch its outcome instead of calling connect again.
bool connectSocket(int fd, const sockaddr_in& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  pollfd waiting{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&waiting, 1, -1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

bool resolveHost(const std::string& host, in_addr* result) {
  if (::inet_pton(AF_INET, host.c_str(), result) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

void closeSocket(int& fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  fd = -1;
}

}  // namespace

SocketTransport_t::~SocketTransport_t() {
  closeSocket(handle_);
}

void SocketTransport_t::adopt(int handle) {
  closeSocket(handle_);
  handle_ = handle;
}

void SocketTransport_t::open(const std::string& host, int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolveHost(host, &address.sin_addr)) {
    throw std::runtime_error("Unable to resolve hostname '" + host + "'");
  }

  // Replacing the socket closes the one held before, so reconnecting never
  // leaks a descriptor.
  closeSocket(handle_);
  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle_ < 0) {
    handle_ = -1;
    throw std::runtime_error("Unable to create socket");
  }
  // Every exchange is one small frame each way: Nagle's algorithm would only
  // add a wait to each of them.
  int on = 1;
  ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  if (!connectSocket(handle_, address)) {
    ::close(handle_);
    handle_ = -1;
    throw std::runtime_error("Unable to connect");
  }
}

// MSG_NOSIGNAL turns a peer that has gone into an error return instead of a
// SIGPIPE that would end the process.
bool SocketTransport_t::sendAll(const uint8_t* data, size_t size) {
  if (handle_ < 0) return false;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(handle_, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

ptrdiff_t SocketTransport_t::receiveSome(uint8_t* data, size_t size) {
  for (;;) {
    ssize_t n = ::recv(handle_, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}
