// Building and taking apart the handshake and the request and response
// frames. Shared by the client link, the arena server and the test server.
#include "link/frame_codec.h"

#include <algorithm>
#include <cstring>

// Frames are built here as flat byte vectors and taken apart by readers that collect bytes in
// whatever pieces they arrive. The handshake is magic, version, name length, name and client kind:
// 16 bytes plus the name, so 21 for a five-letter name. HandshakeReader runs first and reports how
// much it used; the bytes after that are requests, for RequestReader.
std::vector<uint8_t> buildHandshake(const std::string& clientName, int32_t clientKind) {
  std::vector<uint8_t> out(std::begin(kHandshakeMagic), std::end(kHandshakeMagic));
  out.reserve(16 + clientName.size());
  putUint32(out, kHandshakeVersion);
  putUint32(out, static_cast<uint32_t>(clientName.size()));
  out.insert(out.end(), clientName.begin(), clientName.end());
  putUint32(out, static_cast<uint32_t>(clientKind));
  return out;
}

std::vector<uint8_t> buildRequestFrame(int32_t command, const Message_t& payload) {
  const std::vector<uint8_t>& body = payload.buffer();
  std::vector<uint8_t> out;
  out.reserve(kRequestHeaderSize + body.size());
  putUint32(out, static_cast<uint32_t>(command));
  putUint32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// No command code is sent back, so a client can match answers to requests only by their order.
std::vector<uint8_t> buildResponseFrame(const std::vector<uint8_t>& payloadBytes) {
  std::vector<uint8_t> out;
  out.reserve(kResponseHeaderSize + payloadBytes.size());
  putUint32(out, static_cast<uint32_t>(payloadBytes.size()));
  out.insert(out.end(), payloadBytes.begin(), payloadBytes.end());
  return out;
}

std::vector<uint8_t> buildResponseFrame(const Message_t& payload) {
  return buildResponseFrame(payload.buffer());
}

// The caller must hold at least eight bytes; the length counts the payload without the header.
RequestHeader parseRequestHeader(const uint8_t* bytes) {
  return RequestHeader{static_cast<int32_t>(getUint32(bytes)), getUint32(bytes + 4)};
}

// How many bytes the handshake needs in total, as far as the held bytes tell.
size_t HandshakeReader::needed() const {
  // The name length ends at byte 12, so until then only the fixed part can be asked for.
  if (held_.size() < 12) return 12;
  return 16 + getUint32(held_.data() + 8);
}

HandshakeReader::Status HandshakeReader::feed(const uint8_t* data, size_t size, size_t* consumed) {
  *consumed = 0;
  while (status_ == Status::kNeedMore && *consumed < size) {
    // Never takes more than is needed, so the loop stops at exactly 12 bytes for the checks below
    // and leaves the bytes of a following request unconsumed.
    size_t take = std::min(needed() - held_.size(), size - *consumed);
    held_.insert(held_.end(), data + *consumed, data + *consumed + take);
    *consumed += take;
    if (held_.size() == 12) {
      if (std::memcmp(held_.data(), kHandshakeMagic, 4) != 0) {
        status_ = Status::kInvalid;
        error_ = "bad magic";
      } else if (getUint32(held_.data() + 4) != kHandshakeVersion) {
        status_ = Status::kInvalid;
        error_ = "bad version";
      } else if (getUint32(held_.data() + 8) > maxNameLength_) {
        status_ = Status::kInvalid;
        error_ = "client name too long";
      }
    }
    // An empty name still waits here for the four bytes of the client kind.
    if (status_ == Status::kNeedMore && held_.size() >= 12 && held_.size() == needed()) {
      size_t nameLength = held_.size() - 16;
      handshake_.clientName.assign(reinterpret_cast<const char*>(held_.data() + 12), nameLength);
      handshake_.clientKind = static_cast<int32_t>(getUint32(held_.data() + 12 + nameLength));
      status_ = Status::kComplete;
    }
  }
  return status_;
}

void RequestReader::feed(const uint8_t* data, size_t size) {
  held_.insert(held_.end(), data, data + size);
}

// Gives one frame per call, so callers repeat it until it is empty, which means either too few
// bytes or an invalid stream.
std::optional<RequestFrame> RequestReader::next() {
  if (invalid_ || held_.size() < kRequestHeaderSize) return std::nullopt;
  RequestHeader header = parseRequestHeader(held_.data());
  // Judged from the header alone, before the payload is collected; once refused, the reader stays
  // invalid.
  if (header.payloadLength > maxPayload_) {
    invalid_ = true;
    return std::nullopt;
  }
  size_t frameSize = kRequestHeaderSize + header.payloadLength;
  if (held_.size() < frameSize) return std::nullopt;
  RequestFrame frame;
  frame.command = header.command;
  frame.raw.assign(held_.begin(), held_.begin() + frameSize);
  frame.payload = Message_t(held_.data() + kRequestHeaderSize, header.payloadLength);
  held_.erase(held_.begin(), held_.begin() + frameSize);
  return frame;
}
