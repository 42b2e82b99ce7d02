// CommsClient_t over its transport: the handshake on connect, and the framed
// request/response exchange under the link's lock.
#include "link/comms_client.h"

#include <algorithm>
#include <stdexcept>

#include "link/comms_connection.h"
#include "link/socket_transport.h"

// POSIX has no socket library to start, so construction cannot fail.
CommsClient_t::CommsClient_t(std::string clientName, int32_t clientKind)
    : CommsClient_t(std::move(clientName), clientKind, std::make_unique<SocketTransport_t>()) {}

CommsClient_t::CommsClient_t(std::string clientName, int32_t clientKind,
                             std::unique_ptr<LinkTransport_t> transport)
    : connection_(std::make_unique<CommsConnection_t>()) {
  connection_->clientName = std::move(clientName);
  connection_->clientKind = clientKind;
  connection_->ownerClient = this;
  connection_->transport = std::move(transport);
}

CommsClient_t::~CommsClient_t() = default;

void CommsClient_t::connect(const std::string& host, int32_t port) {
  CommsConnection_t& link = *connection_;
  auto* socket = dynamic_cast<SocketTransport_t*>(link.transport.get());
  if (inheritedFd_ >= 0 && socket && static_cast<uint16_t>(port) == inheritedPort_) {
    socket->adopt(inheritedFd_);
    inheritedFd_ = -1;
  } else {
    link.transport->open(host, port);
  }
  std::vector<uint8_t> handshake = buildHandshake(link.clientName, link.clientKind);
  if (!link.transport->sendAll(handshake.data(), handshake.size())) {
    throw std::runtime_error("Error sending initial message to server");
  }
  uint8_t reply = 0;
  if (link.transport->receiveSome(&reply, 1) != 1) {
    throw std::runtime_error("Server rejected connection");
  }
  if (reply != kHandshakeAccepted) throw std::runtime_error("Unexpected server response");
}

Message_t CommsClient_t::request(int32_t command, const Message_t& payload) {
  CommsConnection_t& link = *connection_;
  std::lock_guard<std::mutex> hold(link.lock);

  std::vector<uint8_t> frame = buildRequestFrame(command, payload);
  if (!link.transport->sendAll(frame.data(), frame.size())) {
    throw std::runtime_error("Error sending message to server");
  }

  // The answers to posted requests come first; what follows them is this
  // request's.
  takeDue(link);
  std::vector<uint8_t> received;
  received.swap(link.answerBytes);
  // The response grows only by what has arrived: a length the server never
  // fills cannot make the link allocate it up front.
  constexpr size_t kChunk = 1024;
  uint8_t chunk[kChunk];
  for (;;) {
    if (received.size() >= kResponseHeaderSize) {
      uint64_t frameSize = uint64_t{getUint32(received.data())} + kResponseHeaderSize;
      if (received.size() > frameSize) throw std::runtime_error("Unexpected server response");
      if (received.size() == frameSize) break;
    }
    ptrdiff_t n = link.transport->receiveSome(chunk, kChunk);
    if (n <= 0) throw std::runtime_error("Error receiving response from server");
    received.insert(received.end(), chunk, chunk + n);
  }
  return Message_t(received.data() + kResponseHeaderSize, received.size() - kResponseHeaderSize);
}

namespace {

// Posted requests the server may answer before the client takes the answers:
// beyond this, a post takes them first, so the answers never fill the
// socket's buffers while the client keeps sending.
constexpr size_t kMaxUnanswered = 1024;

}  // namespace

void CommsClient_t::post(int32_t command, const Message_t& payload) {
  CommsConnection_t& link = *connection_;
  std::lock_guard<std::mutex> hold(link.lock);
  if (link.unanswered >= kMaxUnanswered) takeDue(link);
  std::vector<uint8_t> frame = buildRequestFrame(command, payload);
  if (!link.transport->sendAll(frame.data(), frame.size())) {
    throw std::runtime_error("Error sending message to server");
  }
  ++link.unanswered;
}

void CommsClient_t::takeAnswers() {
  CommsConnection_t& link = *connection_;
  std::lock_guard<std::mutex> hold(link.lock);
  takeDue(link);
  if (!link.answerBytes.empty()) throw std::runtime_error("Unexpected server response");
}

void CommsClient_t::expectPostedAnswer(const Message_t& answer) {
  connection_->postedAnswer = buildResponseFrame(answer);
}

void CommsClient_t::takeDue(CommsConnection_t& link) {
  std::vector<uint8_t>& bytes = link.answerBytes;
  const std::vector<uint8_t>& expected = link.postedAnswer;
  uint8_t chunk[4096];
  while (link.unanswered > 0) {
    // Whole answers off the front; each must be the one a posted request
    // is known to get.
    size_t used = 0;
    while (link.unanswered > 0 && bytes.size() - used >= expected.size()) {
      if (!std::equal(expected.begin(), expected.end(), bytes.begin() + used)) {
        throw std::runtime_error("Unexpected server response");
      }
      used += expected.size();
      --link.unanswered;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(used));
    if (link.unanswered == 0) break;
    ptrdiff_t n = link.transport->receiveSome(chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("Error receiving response from server");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}
