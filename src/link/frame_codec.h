// The framing around payloads, without any socket: the handshake a client
// sends, the request frame, the response frame, and the incremental readers
// a server needs to take handshakes and requests apart as bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/message.h"
#include "link/protocol.h"

// The handshake a client with this name and kind sends.
std::vector<uint8_t> buildHandshake(const std::string& clientName, int32_t clientKind);

// The request frame: command code, payload length, payload.
std::vector<uint8_t> buildRequestFrame(int32_t command, const Message_t& payload);

// The response frame: payload length, payload.
std::vector<uint8_t> buildResponseFrame(const Message_t& payload);
std::vector<uint8_t> buildResponseFrame(const std::vector<uint8_t>& payloadBytes);

struct RequestHeader {
  int32_t command = 0;
  uint32_t payloadLength = 0;
};

// Decodes the first kRequestHeaderSize bytes of a request frame.
RequestHeader parseRequestHeader(const uint8_t* bytes);

struct Handshake {
  std::string clientName;
  int32_t clientKind = 0;
};

// Takes a handshake apart from bytes fed in pieces of any size. Stops at the
// handshake's last byte so that whatever follows stays with the caller.
class HandshakeReader {
 public:
  enum class Status { kNeedMore, kComplete, kInvalid };

  // Names longer than this are refused before anything is allocated for them.
  explicit HandshakeReader(size_t maxNameLength = 1024) : maxNameLength_(maxNameLength) {}

  // Consumes bytes from data (up to size) and sets *consumed to how many.
  Status feed(const uint8_t* data, size_t size, size_t* consumed);

  Status status() const { return status_; }
  // Valid once the status is kComplete.
  const Handshake& handshake() const { return handshake_; }
  // Why the handshake was refused, once the status is kInvalid.
  const std::string& error() const { return error_; }

 private:
  size_t needed() const;

  size_t maxNameLength_;
  Status status_ = Status::kNeedMore;
  std::vector<uint8_t> held_;
  Handshake handshake_;
  std::string error_;
};

struct RequestFrame {
  int32_t command = 0;
  Message_t payload;
  std::vector<uint8_t> raw;  // the whole frame as it came
};

// Cuts request frames out of a byte stream fed in pieces of any size.
class RequestReader {
 public:
  // Frames announcing more payload than this make the stream invalid, before
  // anything is allocated for them.
  explicit RequestReader(uint32_t maxPayload = 16u << 20) : maxPayload_(maxPayload) {}

  void feed(const uint8_t* data, size_t size);
  // The next complete frame, if one is held.
  std::optional<RequestFrame> next();
  // True once a header announced a payload above the limit.
  bool invalid() const { return invalid_; }
  // Bytes held that do not yet make a whole frame.
  size_t pending() const { return held_.size(); }

 private:
  uint32_t maxPayload_;
  bool invalid_ = false;
  std::vector<uint8_t> held_;
};
