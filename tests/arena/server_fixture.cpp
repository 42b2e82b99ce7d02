// The in-process arena and the raw socket client of the server tests.
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/frame_codec.h"

ServerSettings testServerSettings() {
  ServerSettings settings;
  // Port 0 lets the system pick a free port, so several arenas can run side by side. The real
  // numbers are known only after the server has started.
  settings.robotPort = 0;
  settings.graphicsPort = 0;
  // Tests that keep unfinished handshakes open for longer than 300 ms must raise this, as
  // cappedSettings does with 30 s.
  settings.limits.handshakeTimeout = std::chrono::milliseconds(300);
  return settings;
}

WorldConfig testWorldConfig() {
  WorldConfig config;
  config.seed = 42;
  config.timeLimit = 0.0;
  return config;
}

// Members are built in the order of their declaration, so io_, world_ and log_ exist before
// server_ receives them and are destroyed after it. Keep that order in the class.
InProcessArena::InProcessArena(ServerSettings settings, WorldConfig config)
    : world_(config), server_(io_, world_, std::move(settings), log_) {
  // Starting the server and reading its ports come before the thread exists, so they need no
  // locking. Starting first also gives io_.run() work to wait for; without any it would return at
  // once.
  server_.start();
  robotPort_ = server_.robotPort();
  graphicsPort_ = server_.graphicsPort();
  loop_ = std::thread([this] { io_.run(); });
}

InProcessArena::~InProcessArena() {
  // The loop's thread uses the server, so the stop is posted to it rather than called from here.
  // The join then waits until run() is out of work, and must finish before the members are
  // destroyed.
  boost::asio::post(io_, [this] { server_.stop(); });
  loop_.join();
}

std::string InProcessArena::log() {
  // The loop's thread writes the log, so the copy is made there. Calling this from inside an
  // onLoop task would block forever, as the loop would wait for itself.
  return onLoop([this](World&, ArenaServer&) { return log_.str(); });
}

int64_t InProcessArena::tickCount() {
  return onLoop([](World& world, ArenaServer&) { return world.tickCount(); });
}

size_t InProcessArena::connectionCount() {
  return onLoop([](World&, ArenaServer& server) { return server.connectionCount(); });
}

std::vector<uint8_t> le32(uint32_t value) {
  std::vector<uint8_t> out;
  // The link code's own encoder is used, so 300 becomes 2C 01 00 00 here just as it does there.
  putUint32(out, value);
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The magic goes out without a length, the name with one. Nothing is checked, so tests can send
// wrong values. A 4-byte magic with the name "Controller" makes 4 + 4 + 4 + 10 + 4 = 26 bytes.
std::vector<uint8_t> rawHandshake(const std::string& magic, uint32_t version,
                                  const std::string& name, int32_t kind) {
  std::vector<uint8_t> out(magic.begin(), magic.end());
  putUint32(out, version);
  putUint32(out, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  putUint32(out, static_cast<uint32_t>(kind));
  return out;
}

RawClient::RawClient(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failure does not throw: it leaves fd_ at -1 for connected() to report. Success only means
  // that the system took the connection, not that the server has accepted or kept it.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawClient::~RawClient() {
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting fd_ makes a second close harmless. Otherwise the destructor could close a descriptor
  // number that had since been reused.
  fd_ = -1;
}

void RawClient::setReceiveBuffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool RawClient::send(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::vector<uint8_t> RawClient::receive(size_t count, std::chrono::milliseconds limit) {
  std::vector<uint8_t> out;
  // The deadline covers the whole call, so bytes that trickle in do not extend it.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t chunk[4096];
    // Reading no more than is still missing leaves later bytes in the socket for the next call,
    // which exchange needs between header and payload. For 5000 bytes the reads are at most 4096
    // and then 904.
    ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return false;
    uint8_t chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // End of stream shows only after the queued bytes have been read, which is why the loop drains
    // them first.
    if (n == 0) return true;
    // A server that closes with unread input may cause a reset instead of an end of stream, and
    // that counts as closed. Other errors do not.
    if (n < 0) return errno == ECONNRESET || errno == EPIPE;
  }
}

int RawClient::handshake(const std::string& name, int32_t kind) {
  if (!send(buildHandshake(name, kind))) return -1;
  std::vector<uint8_t> reply = receive(1);
  return reply.empty() ? -1 : reply[0];
}

bool RawClient::exchange(int32_t code, const std::vector<uint8_t>& payload,
                         std::vector<uint8_t>& response) {
  // A request carries code, length and payload, but a response only length and payload, so answers
  // are matched to requests purely by order.
  std::vector<uint8_t> frame = concat(
      {le32(static_cast<uint32_t>(code)), le32(static_cast<uint32_t>(payload.size())), payload});
  if (!send(frame)) return false;
  std::vector<uint8_t> header = receive(4);
  if (header.size() != 4) return false;
  uint32_t length = getUint32(header.data());
  // Each receive has its own 5 s limit. When the payload is cut short, response holds the part
  // that came and the result is false.
  response = receive(length);
  return response.size() == length;
}
