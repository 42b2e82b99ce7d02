// Fuzz target: the arena's reading of a connection, the handshake and then
// the request frames, from any bytes cut into any reads. A real Connection
// runs on an event loop over a stream that hands it the target's pieces (each
// piece one read, support/piece_stream.h), with an owner that records what it
// is handed and echoes each request. What it accepts, dispatches and why it
// closes must match the framing rules worked out here byte by byte, and the
// frame_codec RequestReader fed the same cuts must cut the same frames.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/server/connection.h"
#include "link/frame_codec.h"
#include "link/protocol.h"
#include "support/fuzz_input.h"
#include "support/packet_link.h"
#include "support/piece_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::pair<int32_t, Bytes>;

constexpr int32_t kAcceptedKinds[] = {kRobotClientKind, kGraphicsClientKind};
// Each piece is a read and a turn of the loop: a few dozen cuts reach every
// state of the reader while keeping a run short.
constexpr size_t kMaxPieces = 24;

bool acceptedKind(int32_t kind) {
  return kind == kAcceptedKinds[0] || kind == kAcceptedKinds[1];
}

std::string_view text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes echo(int32_t code, const Bytes& payload) {
  Message_t m;
  m.appendInt(code);
  m.appendString(text(payload));
  return buildResponseFrame(m);
}

struct Seen {
  bool handshake = false;  // acceptHandshake was called
  Handshake values;
  std::vector<Frame> frames;
  int closes = 0;
  std::string reason;
  Bytes replies;  // every byte the connection sent, in order
};

class RecordingOwner : public ConnectionOwner {
 public:
  Seen seen;

  bool acceptHandshake(Connection&, const Handshake& handshake) override {
    FUZZ_CHECK(!seen.handshake);
    seen.handshake = true;
    seen.values = handshake;
    return acceptedKind(handshake.clientKind);
  }
  Message_t handleRequest(Connection& connection, int32_t code, Message_t& request) override {
    FUZZ_CHECK(connection.accepted());
    FUZZ_CHECK(request.readPos() == 0);
    seen.frames.emplace_back(code, request.buffer());
    Message_t reply;
    reply.appendInt(code);
    reply.appendString(text(request.buffer()));
    return reply;
  }
  void connectionClosed(Connection&, const std::string& reason) override {
    ++seen.closes;
    seen.reason = reason;
  }
};

// The framing rules, over the whole stream that ends after its last byte.
Seen expected(const Bytes& stream, const ConnectionLimits& limits) {
  Seen want;
  if (stream.size() < 12) {
    want.reason = "disconnected";
    return want;
  }
  uint32_t nameLength = getUint32(stream.data() + 8);
  if (std::memcmp(stream.data(), kHandshakeMagic, 4) != 0 ||
      getUint32(stream.data() + 4) != kHandshakeVersion || nameLength > limits.maxNameLength) {
    want.reason = "handshake refused";
    want.replies = {0};
    return want;
  }
  size_t pos = 16 + nameLength;
  if (stream.size() < pos) {
    want.reason = "disconnected";
    return want;
  }
  want.handshake = true;
  want.values.clientName.assign(reinterpret_cast<const char*>(stream.data() + 12), nameLength);
  want.values.clientKind = static_cast<int32_t>(getUint32(stream.data() + 12 + nameLength));
  if (!acceptedKind(want.values.clientKind)) {
    want.reason = "handshake refused";
    want.replies = {0};
    return want;
  }
  want.replies = {kHandshakeAccepted};
  for (;;) {
    size_t left = stream.size() - pos;
    if (left == 0) {
      want.reason = "disconnected";
      return want;
    }
    if (left < kRequestHeaderSize) break;
    RequestHeader header = parseRequestHeader(stream.data() + pos);
    if (header.payloadLength > limits.maxRequestPayload) {
      want.reason = "request frame too long or with a negative length";
      return want;
    }
    if (left < kRequestHeaderSize + header.payloadLength) break;
    const uint8_t* payload = stream.data() + pos + kRequestHeaderSize;
    want.frames.emplace_back(header.command, Bytes(payload, payload + header.payloadLength));
    Bytes reply = echo(header.command, want.frames.back().second);
    want.replies.insert(want.replies.end(), reply.begin(), reply.end());
    pos += kRequestHeaderSize + header.payloadLength;
  }
  want.reason = "disconnected in the middle of a request";
  return want;
}

// The same cuts through the frame_codec readers, as the test server uses them.
void compareWithReaders(const std::vector<Bytes>& pieces, const Seen& want,
                        const ConnectionLimits& limits) {
  HandshakeReader handshake(limits.maxNameLength);
  RequestReader requests(limits.maxRequestPayload);
  std::vector<Frame> frames;
  for (const Bytes& piece : pieces) {
    size_t consumed = 0;
    if (handshake.status() == HandshakeReader::Status::kNeedMore) {
      handshake.feed(piece.data(), piece.size(), &consumed);
    }
    if (handshake.status() != HandshakeReader::Status::kComplete) continue;
    requests.feed(piece.data() + consumed, piece.size() - consumed);
    while (std::optional<RequestFrame> frame = requests.next()) {
      FUZZ_CHECK(frame->raw.size() == kRequestHeaderSize + frame->payload.buffer().size());
      frames.emplace_back(frame->command, frame->payload.buffer());
    }
  }
  FUZZ_CHECK((handshake.status() == HandshakeReader::Status::kComplete) == want.handshake);
  if (!want.handshake || !acceptedKind(want.values.clientKind)) return;
  FUZZ_CHECK(handshake.handshake().clientName == want.values.clientName);
  FUZZ_CHECK(frames == want.frames);
  FUZZ_CHECK(requests.invalid() ==
             (want.reason == "request frame too long or with a negative length"));
}

boost::asio::io_context& loop() {
  static boost::asio::io_context io;
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  size_t controlSize = std::min<size_t>(input.byte(), input.remaining());
  Bytes control = input.bytes(controlSize);
  Bytes stream = input.rest();
  FuzzInput cuts(control.data(), control.size());
  std::vector<Bytes> pieces = cutIntoPieces(stream, cuts, kMaxPieces);

  ConnectionLimits limits;
  limits.handshakeTimeout = std::chrono::hours(1);  // the stream always ends first
  // A low cap lets short inputs carry frames at and past it: each frame is a
  // dispatch and a reply write, so long inputs of many frames run slowly.
  limits.maxRequestPayload = 512;

  RecordingOwner owner;
  {
    boost::asio::io_context& io = loop();
    auto stream = std::make_unique<PieceStream>(io, pieces, owner.seen.replies);
    auto connection = std::make_shared<Connection>(std::move(stream), 1, owner, limits);
    connection->start();
    connection.reset();
    io.restart();
    io.run();
  }

  const Seen& got = owner.seen;
  Seen want = expected(stream, limits);
  FUZZ_CHECK(got.closes == 1);
  FUZZ_CHECK(got.reason == want.reason);
  FUZZ_CHECK(got.handshake == want.handshake);
  FUZZ_CHECK(got.values.clientName == want.values.clientName);
  FUZZ_CHECK(got.values.clientKind == want.values.clientKind);
  FUZZ_CHECK(got.frames == want.frames);
  // Replies may be cut short by the close, never changed or reordered.
  FUZZ_CHECK(got.replies.size() <= want.replies.size());
  FUZZ_CHECK(std::equal(got.replies.begin(), got.replies.end(), want.replies.begin()));
  if (want.reason == "handshake refused") FUZZ_CHECK(got.replies == want.replies);
  compareWithReaders(pieces, want, limits);
  return 0;
}
