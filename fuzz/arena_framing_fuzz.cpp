// Fuzz target: the arena's reading of a connection, the handshake and then
// the request frames, from any bytes cut into any reads. A real Connection
// runs on an event loop over a stream that hands it the target's pieces (each
// piece one read, support/piece_stream.h), with an owner that records what it
// is handed and echoes each request. What it accepts, dispatches and why it
// closes must match the framing rules worked out here byte by byte, and the
// frame_codec RequestReader fed the same cuts must cut the same frames.
//
// Under the address sanitizer every allocation costs a stack trace, so the
// target allocates little of its own per input (the stream and the
// connection): the pieces point into the input, and what is seen and
// expected goes into buffers kept from one input to the next. The owner
// echoes each request's payload, so a response frame is its request's
// payload behind a length.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arena/server/connection.h"
#include "link/frame_codec.h"
#include "link/protocol.h"
#include "support/fuzz_input.h"
#include "support/piece_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kAcceptedKinds[] = {kRobotClientKind, kGraphicsClientKind};
// Each piece is a read and a turn of the loop: a few dozen cuts reach every
// state of the reader while keeping a run short.
constexpr size_t kMaxPieces = 24;

constexpr const char* kTooLong = "request frame too long or with a negative length";

bool acceptedKind(int32_t kind) {
  return kind == kAcceptedKinds[0] || kind == kAcceptedKinds[1];
}

// One request frame: its code and payload size; the payloads themselves are
// kept one after another.
struct FrameShape {
  int32_t code;
  size_t size;
  bool operator==(const FrameShape& other) const {
    return code == other.code && size == other.size;
  }
};

struct Seen {
  bool handshake = false;  // acceptHandshake was called
  Handshake values;
  std::vector<FrameShape> frames;
  Bytes payloads;  // the frames' payloads, in order
  int closes = 0;
  std::string reason;
  Bytes replies;  // every byte the connection sent, in order

  // Ready for the next input, keeping what the buffers have grown to.
  void reset() {
    handshake = false;
    values.clientName.clear();
    values.clientKind = 0;
    frames.clear();
    payloads.clear();
    closes = 0;
    reason.clear();
    replies.clear();
  }
  void addFrame(int32_t code, const uint8_t* payload, size_t size) {
    frames.push_back({code, size});
    payloads.insert(payloads.end(), payload, payload + size);
  }
};

// The owner echoes each request's payload as its response: the response
// frame then carries exactly the request's bytes.
class RecordingOwner : public ConnectionOwner {
 public:
  explicit RecordingOwner(Seen& seen) : seen_(seen) {}

  bool acceptHandshake(Connection&, const Handshake& handshake) override {
    FUZZ_CHECK(!seen_.handshake);
    seen_.handshake = true;
    seen_.values.clientName.assign(handshake.clientName);
    seen_.values.clientKind = handshake.clientKind;
    return acceptedKind(handshake.clientKind);
  }
  void handleRequest(Connection& connection, int32_t code, Message_t& request,
                     Message_t& response) override {
    FUZZ_CHECK(connection.accepted());
    FUZZ_CHECK(request.readPos() == 0);
    FUZZ_CHECK(response.buffer().empty());
    seen_.addFrame(code, request.buffer().data(), request.buffer().size());
    response = std::move(request);
  }
  void connectionClosed(Connection&, const std::string& reason) override {
    ++seen_.closes;
    seen_.reason.assign(reason);
  }

 private:
  Seen& seen_;
};

void appendUint32(Bytes& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}

// The framing rules, over the whole stream that ends after its last byte.
void expected(const uint8_t* stream, size_t size, const ConnectionLimits& limits, Seen& want) {
  if (size < 12) {
    want.reason = "disconnected";
    return;
  }
  uint32_t nameLength = getUint32(stream + 8);
  if (std::memcmp(stream, kHandshakeMagic, 4) != 0 || getUint32(stream + 4) != kHandshakeVersion ||
      nameLength > limits.maxNameLength) {
    want.reason = "handshake refused";
    want.replies.push_back(0);
    return;
  }
  size_t pos = 16 + nameLength;
  if (size < pos) {
    want.reason = "disconnected";
    return;
  }
  want.handshake = true;
  want.values.clientName.assign(reinterpret_cast<const char*>(stream + 12), nameLength);
  want.values.clientKind = static_cast<int32_t>(getUint32(stream + 12 + nameLength));
  if (!acceptedKind(want.values.clientKind)) {
    want.reason = "handshake refused";
    want.replies.push_back(0);
    return;
  }
  want.replies.push_back(kHandshakeAccepted);
  for (;;) {
    size_t left = size - pos;
    if (left == 0) {
      want.reason = "disconnected";
      return;
    }
    if (left < kRequestHeaderSize) break;
    RequestHeader header = parseRequestHeader(stream + pos);
    if (header.payloadLength > limits.maxRequestPayload) {
      want.reason = kTooLong;
      return;
    }
    if (left < kRequestHeaderSize + header.payloadLength) break;
    const uint8_t* payload = stream + pos + kRequestHeaderSize;
    want.addFrame(header.command, payload, header.payloadLength);
    appendUint32(want.replies, header.payloadLength);
    want.replies.insert(want.replies.end(), payload, payload + header.payloadLength);
    pos += kRequestHeaderSize + header.payloadLength;
  }
  want.reason = "disconnected in the middle of a request";
}

// The same cuts through the frame_codec readers, as the test server uses
// them; each frame is checked against the expected one as it comes out.
void compareWithReaders(const std::vector<Piece>& pieces, const Seen& want,
                        const ConnectionLimits& limits) {
  HandshakeReader handshake(limits.maxNameLength);
  RequestReader requests(limits.maxRequestPayload);
  // A refused client's bytes still go through the readers, unchecked.
  const bool accepted = want.handshake && acceptedKind(want.values.clientKind);
  size_t frames = 0;
  size_t payloadAt = 0;  // where the next frame's payload starts in want.payloads
  for (const Piece& piece : pieces) {
    size_t consumed = 0;
    if (handshake.status() == HandshakeReader::Status::kNeedMore) {
      handshake.feed(piece.data, piece.size, &consumed);
    }
    if (handshake.status() != HandshakeReader::Status::kComplete) continue;
    requests.feed(piece.data + consumed, piece.size - consumed);
    while (std::optional<RequestFrame> frame = requests.next()) {
      const Bytes& payload = frame->payload.buffer();
      FUZZ_CHECK(frame->raw.size() == kRequestHeaderSize + payload.size());
      if (!accepted) continue;
      FUZZ_CHECK(frames < want.frames.size());
      FUZZ_CHECK(want.frames[frames] == (FrameShape{frame->command, payload.size()}));
      FUZZ_CHECK(std::equal(payload.begin(), payload.end(), want.payloads.begin() + payloadAt));
      ++frames;
      payloadAt += payload.size();
    }
  }
  FUZZ_CHECK((handshake.status() == HandshakeReader::Status::kComplete) == want.handshake);
  if (!accepted) return;
  FUZZ_CHECK(handshake.handshake().clientName == want.values.clientName);
  FUZZ_CHECK(frames == want.frames.size());
  FUZZ_CHECK(requests.invalid() == (want.reason == kTooLong));
}

// Kept from one input to the next (see the top of the file).
struct Scratch {
  boost::asio::io_context io;
  // Shared by the connections of successive inputs, as by a server's.
  std::shared_ptr<FrameBudget> budget = std::make_shared<FrameBudget>(64u << 20);
  std::vector<Piece> pieces;
  Seen got;
  Seen want;
};

Scratch& scratch() {
  static Scratch kept;
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte tells how many control bytes follow; the rest is the stream.
  const size_t head = size > 0 ? 1 : 0;
  const size_t controlSize = head ? std::min<size_t>(data[0], size - head) : 0;
  const uint8_t* control = data + head;
  const uint8_t* stream = control + controlSize;
  const size_t streamSize = size - head - controlSize;
  FuzzInput cuts(control, controlSize);
  Scratch& kept = scratch();
  cutIntoPieces(stream, streamSize, cuts, kMaxPieces, kept.pieces);

  ConnectionLimits limits;
  limits.handshakeTimeout = std::chrono::hours(1);  // the stream always ends first
  // A low cap lets short inputs carry frames at and past it: each frame is a
  // dispatch and a reply write, so long inputs of many frames run slowly.
  limits.maxRequestPayload = 512;
  limits.frameBudget = kept.budget;

  Seen& got = kept.got;
  got.reset();
  RecordingOwner owner(got);
  {
    auto pieceStream = std::make_unique<PieceStream>(kept.io, kept.pieces, got.replies);
    auto connection = std::make_shared<Connection>(std::move(pieceStream), 1, owner, limits);
    connection->start();
    connection.reset();
    kept.io.restart();
    kept.io.run();
  }

  FUZZ_CHECK(kept.budget->held() == 0);  // every frame's bytes given back

  Seen& want = kept.want;
  want.reset();
  expected(stream, streamSize, limits, want);
  FUZZ_CHECK(got.closes == 1);
  FUZZ_CHECK(got.reason == want.reason);
  FUZZ_CHECK(got.handshake == want.handshake);
  FUZZ_CHECK(got.values.clientName == want.values.clientName);
  FUZZ_CHECK(got.values.clientKind == want.values.clientKind);
  FUZZ_CHECK(got.frames == want.frames);
  FUZZ_CHECK(got.payloads == want.payloads);
  // Replies may be cut short by the close, never changed or reordered.
  FUZZ_CHECK(got.replies.size() <= want.replies.size());
  FUZZ_CHECK(std::equal(got.replies.begin(), got.replies.end(), want.replies.begin()));
  if (want.reason == "handshake refused") FUZZ_CHECK(got.replies == want.replies);
  compareWithReaders(kept.pieces, want, limits);
  return 0;
}
