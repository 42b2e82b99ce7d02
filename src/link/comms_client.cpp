// CommsClient_t on POSIX blocking sockets: name lookup, connect with the
// handshake, and the framed request/response exchange under the link's lock.
#include "link/comms_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "link/comms_connection.h"

namespace {

// Sends every byte; false on any error. MSG_NOSIGNAL turns a peer that has
// gone into an error return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const uint8_t* data, size_t size) {
  if (fd < 0) return false;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One receive; 0 on a closed connection, -1 on an error.
ssize_t receiveSome(int fd, uint8_t* data, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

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

CommsConnection_t::~CommsConnection_t() {
  closeSocket(socketHandle);
}

// POSIX has no socket library to start, so construction cannot fail.
CommsClient_t::CommsClient_t(std::string clientName, int32_t clientKind)
    : connection_(std::make_unique<CommsConnection_t>()) {
  connection_->clientName = std::move(clientName);
  connection_->clientKind = clientKind;
  connection_->ownerClient = this;
}

CommsClient_t::~CommsClient_t() = default;

void CommsClient_t::connect(const std::string& host, int32_t port) {
  CommsConnection_t& link = *connection_;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolveHost(host, &address.sin_addr)) {
    throw std::runtime_error("Unable to resolve hostname '" + host + "'");
  }

  // Replacing the socket closes the one held before, so reconnecting never
  // leaks a descriptor.
  closeSocket(link.socketHandle);
  link.socketHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link.socketHandle < 0) {
    link.socketHandle = -1;
    throw std::runtime_error("Unable to create socket");
  }
  // Every exchange is one small frame each way: Nagle's algorithm would only
  // add a wait to each of them.
  int on = 1;
  ::setsockopt(link.socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  if (!connectSocket(link.socketHandle, address)) {
    ::close(link.socketHandle);
    link.socketHandle = -1;
    throw std::runtime_error("Unable to connect");
  }

  std::vector<uint8_t> handshake = buildHandshake(link.clientName, link.clientKind);
  if (!sendAll(link.socketHandle, handshake.data(), handshake.size())) {
    throw std::runtime_error("Error sending initial message to server");
  }
  uint8_t reply = 0;
  if (receiveSome(link.socketHandle, &reply, 1) != 1) {
    throw std::runtime_error("Server rejected connection");
  }
  if (reply != kHandshakeAccepted) throw std::runtime_error("Unexpected server response");
}

Message_t CommsClient_t::request(int32_t command, const Message_t& payload) {
  CommsConnection_t& link = *connection_;
  std::lock_guard<std::mutex> hold(link.lock);

  std::vector<uint8_t> frame = buildRequestFrame(command, payload);
  if (!sendAll(link.socketHandle, frame.data(), frame.size())) {
    throw std::runtime_error("Error sending message to server");
  }

  // The response grows only by what has arrived: a length the server never
  // fills cannot make the link allocate it up front.
  constexpr size_t kChunk = 1024;
  std::vector<uint8_t> received;
  uint8_t chunk[kChunk];
  for (;;) {
    ssize_t n = receiveSome(link.socketHandle, chunk, kChunk);
    if (n <= 0) throw std::runtime_error("Error receiving response from server");
    received.insert(received.end(), chunk, chunk + n);
    if (received.size() < kResponseHeaderSize) continue;
    uint64_t frameSize = uint64_t{getUint32(received.data())} + kResponseHeaderSize;
    if (received.size() > frameSize) throw std::runtime_error("Unexpected server response");
    if (received.size() == frameSize) break;
  }
  return Message_t(received.data() + kResponseHeaderSize, received.size() - kResponseHeaderSize);
}
