// An in-process server for a client link: FakeLinkTransport_t stands where
// the socket would, takes the handshake and the request frames the link
// writes, asks a FakeServer for each answer and hands the response frames
// back to the link's reads. No socket, no thread: each exchange completes
// inside the link's own request call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/frame_codec.h"
#include "link/link_transport.h"
#include "link/message.h"

struct FakeRequest {
  int32_t command = 0;
  Message_t payload;
};

// What one link's server knows: what it was sent and how it answers.
struct FakeServer {
  // The reply payload for a request. Throwing anything drops the link: the
  // request then fails as it would on a closed socket.
  std::function<Message_t(const FakeRequest&)> answer = [](const FakeRequest&) {
    return Message_t();
  };
  std::vector<FakeRequest> requests;
  std::string clientName;
  int32_t clientKind = 0;
  std::string openedAt;  // "host:port" of the last open, "" before any
  bool refuseOpen = false;
};

class FakeLinkTransport_t : public LinkTransport_t {
 public:
  explicit FakeLinkTransport_t(FakeServer& server) : server_(server) {}

  void open(const std::string& host, int32_t port) override {
    if (server_.refuseOpen) throw std::runtime_error("Unable to connect");
    server_.openedAt = host + ":" + std::to_string(port);
    open_ = true;
    dropped_ = false;
    handshake_ = HandshakeReader();
    requests_ = RequestReader();
    pending_.clear();
  }

  bool sendAll(const uint8_t* data, size_t size) override {
    if (!open_ || dropped_) return false;
    size_t used = 0;
    if (handshake_.status() == HandshakeReader::Status::kNeedMore) {
      if (handshake_.feed(data, size, &used) == HandshakeReader::Status::kComplete) {
        server_.clientName = handshake_.handshake().clientName;
        server_.clientKind = handshake_.handshake().clientKind;
        pending_.push_back(kHandshakeAccepted);
      }
    }
    requests_.feed(data + used, size - used);
    while (auto frame = requests_.next()) {
      FakeRequest request{frame->command, frame->payload};
      server_.requests.push_back(request);
      try {
        std::vector<uint8_t> reply = buildResponseFrame(server_.answer(request));
        pending_.insert(pending_.end(), reply.begin(), reply.end());
      } catch (...) {
        dropped_ = true;
      }
    }
    return true;
  }

  // Nothing pending means the server has nothing more to say: the end of
  // the stream, as a closed socket would read.
  ptrdiff_t receiveSome(uint8_t* data, size_t size) override {
    if (!open_) return -1;
    size_t n = std::min(size, pending_.size());
    std::memcpy(data, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
    return static_cast<ptrdiff_t>(n);
  }

 private:
  FakeServer& server_;
  bool open_ = false;
  bool dropped_ = false;
  HandshakeReader handshake_;
  RequestReader requests_;
  std::vector<uint8_t> pending_;
};
