// CommsClient_t over its transport: the handshake on connect, and the framed
// request/response exchange under the link's lock.
#include "link/comms_client.h"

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
  link.transport->open(host, port);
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

  // The response grows only by what has arrived: a length the server never
  // fills cannot make the link allocate it up front.
  constexpr size_t kChunk = 1024;
  std::vector<uint8_t> received;
  uint8_t chunk[kChunk];
  for (;;) {
    ptrdiff_t n = link.transport->receiveSome(chunk, kChunk);
    if (n <= 0) throw std::runtime_error("Error receiving response from server");
    received.insert(received.end(), chunk, chunk + n);
    if (received.size() < kResponseHeaderSize) continue;
    uint64_t frameSize = uint64_t{getUint32(received.data())} + kResponseHeaderSize;
    if (received.size() > frameSize) throw std::runtime_error("Unexpected server response");
    if (received.size() == frameSize) break;
  }
  return Message_t(received.data() + kResponseHeaderSize, received.size() - kResponseHeaderSize);
}
