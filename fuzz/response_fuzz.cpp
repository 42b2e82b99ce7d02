// Fuzz target: the link's reassembly of a response, fed any bytes cut into
// any receives. The input's first byte says how much of the rest is control
// (the cut lengths); the remainder is what the server sends, after which it
// ends the stream. The outcome must be the one the framing rules give for
// those receives: the payload once exactly the announced length has
// arrived, "Unexpected server response" as soon as more has, "Error
// receiving response from server" when the stream ends first.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/comms_client.h"
#include "link/frame_codec.h"
#include "link/protocol.h"
#include "support/fuzz_input.h"
#include "support/packet_link.h"
#include "support/record_transport.h"

namespace {

// Each piece is a send and a receive: a few dozen cuts reach every state of
// the reassembly while keeping a run short.
constexpr size_t kMaxPieces = 32;

struct Outcome {
  std::string failure;  // empty on success
  std::vector<uint8_t> payload;
};

// The framing rules, receive by receive.
Outcome expected(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> held;
  for (const std::vector<uint8_t>& piece : pieces) {
    held.insert(held.end(), piece.begin(), piece.end());
    if (held.size() < kResponseHeaderSize) continue;
    uint64_t frameSize = uint64_t{getUint32(held.data())} + kResponseHeaderSize;
    if (held.size() > frameSize) return {"Unexpected server response", {}};
    if (held.size() == frameSize) return {"", {held.begin() + kResponseHeaderSize, held.end()}};
  }
  return {"Error receiving response from server", {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  size_t controlSize = std::min<size_t>(input.byte(), input.remaining());
  std::vector<uint8_t> control = input.bytes(controlSize);
  std::vector<uint8_t> stream = input.rest();
  FuzzInput cuts(control.data(), control.size());
  std::vector<std::vector<uint8_t>> pieces = cutIntoPieces(stream, cuts, kMaxPieces);

  // Each piece is one receive of the link, then the stream ends.
  CommsClient_t link(kRobotClientName, kRobotClientKind,
                     std::make_unique<RecordTransport>(pieces, true));

  Message_t request;
  request.appendInt(static_cast<int32_t>(stream.size()));
  Outcome actual;
  try {
    Message_t response = link.request(22, request);
    actual.payload = response.buffer();
    FUZZ_CHECK(response.readPos() == 0);
  } catch (const std::runtime_error& failure) {
    actual.failure = failure.what();
  }
  Outcome want = expected(pieces);
  FUZZ_CHECK(actual.failure == want.failure);
  FUZZ_CHECK(actual.payload == want.payload);
  return 0;
}
