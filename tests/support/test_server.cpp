// TestServer: one thread polls the listening socket and every connection,
// takes handshakes and request frames apart with the link's frame readers,
// records them and answers from the test's handler.
#include "support/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "link/frame_codec.h"

namespace {

// A send may take only part of the bytes, so this loops until all are out. MSG_NOSIGNAL turns a
// write to a closed connection into an error return; the default SIGPIPE would end the whole test
// process.
void sendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone; the test sees that on its side
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Peeks at the tag without moving the read position, so the matching read call still finds it.
// Values decoded before a failure stay in the result, and an empty payload gives no values and
// counts as whole.
TestValues decodeValues(const std::vector<uint8_t>& payload, bool* whole) {
  Message_t message(payload);
  TestValues values;
  bool ok = true;
  try {
    while (message.remaining() > 0) {
      switch (message.buffer()[message.readPos()]) {
        case Message_t::kIntegerTag:
          values.emplace_back(message.readInt());
          break;
        case Message_t::kDoubleTag:
          values.emplace_back(message.readDouble());
          break;
        case Message_t::kStringTag:
          values.emplace_back(message.readString());
          break;
        default:
          throw std::runtime_error("unknown tag");
      }
    }
  } catch (const std::runtime_error&) {
    ok = false;
  }
  if (whole) *whole = ok;
  return values;
}

TestReply TestReply::values(const Message_t& payload) {
  return raw(buildResponseFrame(payload));
}

TestReply TestReply::error(const std::string& text) {
  Message_t payload;
  payload.appendString(text);
  return values(payload);
}

TestReply TestReply::payload(const std::vector<uint8_t>& payloadBytes) {
  return raw(buildResponseFrame(payloadBytes));
}

TestReply TestReply::raw(std::vector<uint8_t> bytes) {
  TestReply reply;
  reply.sends.push_back(std::move(bytes));
  return reply;
}

TestReply TestReply::split(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts) {
  TestReply reply;
  size_t start = 0;
  for (size_t cut : cuts) {
    // Each cut must lie past the previous one and short of the end, so no piece is empty and the
    // iterators stay in range. Cuts {2, 2} throw at the second, since start is already 2.
    if (cut <= start || cut >= bytes.size()) throw std::invalid_argument("bad cut");
    reply.sends.emplace_back(bytes.begin() + start, bytes.begin() + cut);
    start = cut;
  }
  reply.sends.emplace_back(bytes.begin() + start, bytes.end());
  return reply;
}

TestReply TestReply::close() {
  TestReply reply;
  reply.closeAfter = true;
  return reply;
}

TestReply TestReply::silence() {
  // With no sends and closeAfter false, answer() does nothing and the connection stays open.
  return TestReply();
}

// The readers keep partial input between calls to serve(). An fd of -1 marks a closed peer, whose
// entry stays in peers_; index is its position in connections_.
struct TestServer::Peer {
  int fd = -1;
  int index = 0;
  HandshakeReader handshake;
  RequestReader requests;
};

TestServer::TestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("test server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick a free port, which getsockname writes back into address. A
  // constructor that throws gets no destructor call, so the listener is closed here.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the listener and the other members at once.
  thread_ = std::thread([this] { run(); });
}

TestServer::~TestServer() {
  // Joining first means no other thread can touch peers_ or the sockets while they are closed. The
  // join also waits out a running handler or a reply's pauses.
  stop_ = true;
  thread_.join();
  for (Peer& peer : peers_) {
    if (peer.fd >= 0) ::close(peer.fd);
  }
  ::close(listener_);
}

std::string TestServer::prelude() const {
  return "var PORT = " + std::to_string(port_) + ";\n";
}

void TestServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handler_ = std::move(handler);
}

void TestServer::setHandshakeReply(std::optional<uint8_t> reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  handshakeReply_ = reply;
}

std::vector<TestRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<TestConnection> TestServer::connections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return connections_;
}

bool TestServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // True means that many requests were recorded since the server started, not that they were
  // answered: serve() records before it calls the handler. A time-out returns false.
  return changed_.wait_for(hold, timeout, [&] { return requests_.size() >= count; });
}

bool TestServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return connections_.size() >= count; });
}

bool TestServer::waitForClientCloses(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] {
    size_t closed = 0;
    for (const TestConnection& connection : connections_) closed += connection.closedByClient;
    return closed >= count;
  });
}

void TestServer::run() {
  while (!stop_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    // Maps each place in watched to an index in peers_; the first entry only pads for the
    // listener. With peers 0 and 2 open and 1 closed, owners is {0, 0, 2}, so watched[2] serves
    // peers_[2].
    std::vector<size_t> owners{0};
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (peers_[i].fd < 0) continue;
      watched.push_back({peers_[i].fd, POLLIN, 0});
      owners.push_back(i);
    }
    // A short time-out so that stop_ is seen promptly.
    int ready = ::poll(watched.data(), watched.size(), 20);
    if (ready <= 0) continue;
    // This may reallocate peers_, which is why owners holds indexes rather than pointers. The new
    // peer is polled from the next round.
    if (watched[0].revents & POLLIN) accept();
    for (size_t i = 1; i < watched.size(); ++i) {
      // Any event counts, not just POLLIN, so that a hang-up or error reaches recv and closes the
      // peer.
      if (watched[i].revents != 0) serve(peers_[owners[i]]);
    }
  }
}

void TestServer::accept() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Without TCP_NODELAY the kernel could hold back a small later piece of a split reply until the
  // earlier one is acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Peer peer;
  peer.fd = fd;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The size before the append is the new record's index, and it stays valid because records are
    // never removed.
    peer.index = static_cast<int>(connections_.size());
    connections_.emplace_back();
  }
  peers_.push_back(std::move(peer));
  changed_.notify_all();
}

void TestServer::closePeer(Peer& peer, bool byClient) {
  ::close(peer.fd);
  // Keeps run() from polling the descriptor and the destructor from closing it again.
  peer.fd = -1;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    TestConnection& record = connections_[peer.index];
    (byClient ? record.closedByClient : record.closedByServer) = true;
  }
  changed_.notify_all();
}

void TestServer::serve(Peer& peer) {
  uint8_t buffer[4096];
  ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return;
  // A reset connection is recorded as closed by the client, just like an orderly end of stream.
  if (n <= 0) {
    closePeer(peer, true);
    return;
  }
  // Counts the bytes the handshake used. If 30 arrive and it takes 20, the other 10 go to the
  // request reader below.
  size_t offset = 0;
  if (peer.handshake.status() == HandshakeReader::Status::kNeedMore) {
    HandshakeReader::Status status = peer.handshake.feed(buffer, n, &offset);
    std::optional<uint8_t> reply;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      TestConnection& record = connections_[peer.index];
      record.handshake.insert(record.handshake.end(), buffer, buffer + offset);
      if (status == HandshakeReader::Status::kComplete) {
        record.handshakeComplete = true;
        record.clientName = peer.handshake.handshake().clientName;
        record.clientKind = peer.handshake.handshake().clientKind;
      }
      reply = handshakeReply_;
    }
    changed_.notify_all();
    if (status == HandshakeReader::Status::kNeedMore) return;
    if (status == HandshakeReader::Status::kInvalid || !reply) {
      closePeer(peer, false);
      return;
    }
    sendAll(peer.fd, {*reply});
  }
  peer.requests.feed(buffer + offset, n - offset);
  while (auto frame = peer.requests.next()) {
    TestRequest request;
    request.connection = peer.index;
    request.command = frame->command;
    request.raw = std::move(frame->raw);
    // Must come before the payload is moved away on the next line.
    request.values = decodeValues(frame->payload.buffer(), &request.wellFormed);
    request.payload = std::move(frame->payload);
    // The handler is copied under the lock but called without it, so it may itself call requests()
    // or setHandler(); mutex_ is not recursive.
    Handler handler;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    changed_.notify_all();
    // Stands if the handler throws, so the client sees a close instead of waiting for an answer.
    TestReply reply = TestReply::close();
    try {
      if (handler)
        reply = handler(request);
      else
        reply = TestReply::values(Message_t());
    } catch (const std::exception& error) {
      // A broken handler fails the test instead of ending the process.
      ADD_FAILURE() << "test server handler threw: " << error.what();
    }
    answer(peer, reply);
    // The reply may have closed the connection; frames still buffered are then dropped unrecorded.
    if (peer.fd < 0) return;
  }
  // Checked after the loop, so complete frames ahead of the bad bytes are still answered.
  if (peer.requests.invalid()) closePeer(peer, false);
}

void TestServer::answer(Peer& peer, const TestReply& reply) {
  // These pauses run on the server's only thread, so all other connections wait too. Three pieces
  // with the default gap add 40 ms.
  std::this_thread::sleep_for(reply.delay);
  for (size_t i = 0; i < reply.sends.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(reply.gap);
    sendAll(peer.fd, reply.sends[i]);
  }
  if (reply.closeAfter) closePeer(peer, false);
}
