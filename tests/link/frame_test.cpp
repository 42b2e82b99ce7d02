// The framing around payloads: handshakes of both links, request and response
// frames, and the incremental readers the server side uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so an expected frame can be written field by field; an empty part adds
// nothing.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Handshake, ControllerIs26Bytes) {
  // Four bytes of text, four of version, four of name length, ten of name and four of client kind
  // give 4 + 4 + 4 + 10 + 4 = 26; integers go low byte first.
  Bytes expected =
      concat({text("ZKRQ"), {1, 0, 0, 0}, {10, 0, 0, 0}, text("Controller"), {4, 0, 0, 0}});
  EXPECT_EQ(buildHandshake("Controller", 4), expected);
  EXPECT_EQ(expected.size(), 26u);
}

TEST(Handshake, GraphicsIs24Bytes) {
  Bytes expected =
      concat({text("ZKRQ"), {1, 0, 0, 0}, {8, 0, 0, 0}, text("Graphics"), {1, 0, 0, 0}});
  EXPECT_EQ(buildHandshake("Graphics", 1), expected);
  EXPECT_EQ(expected.size(), 24u);
}

TEST(RequestFrame, EmptyPayloadIsEightBytes) {
  // Command and length are always written, so a request without payload is the 22 followed by a
  // length of zero.
  EXPECT_EQ(buildRequestFrame(22, Message_t()), (Bytes{22, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RequestFrame, CarriesCodeLengthAndPayload) {
  Message_t payload;
  payload.appendDouble(60.0);
  // -2 in two's complement is FE FF FF FF. The length 9 counts the payload alone: one tag byte and
  // the eight bytes of the double, not the eight header bytes.
  EXPECT_EQ(buildRequestFrame(-2, payload),
            concat({{0xFE, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0}, payload.buffer()}));
  RequestHeader header = parseRequestHeader(buildRequestFrame(-2, payload).data());
  EXPECT_EQ(header.command, -2);
  EXPECT_EQ(header.payloadLength, 9u);
}

TEST(ResponseFrame, LengthThenPayload) {
  Message_t payload;
  payload.appendString("ok");
  // A response has no command field. The length 7 is one tag byte, four bytes of string length and
  // the two characters.
  EXPECT_EQ(buildResponseFrame(payload), concat({{7, 0, 0, 0}, payload.buffer()}));
  EXPECT_EQ(buildResponseFrame(Bytes{}), (Bytes{0, 0, 0, 0}));
}

TEST(HandshakeReader, TakesBytesOneAtATimeAndStopsAtTheEnd) {
  // The two extra bytes stand for whatever follows the handshake on the same stream. The reader
  // must leave them, so the offset has to end at 24 of 26.
  Bytes stream = concat({buildHandshake("Graphics", 1), {0xAA, 0xBB}});
  HandshakeReader reader;
  size_t offset = 0;
  while (offset < stream.size() && reader.status() == HandshakeReader::Status::kNeedMore) {
    size_t consumed = 0;
    reader.feed(stream.data() + offset, 1, &consumed);
    // Advance by what the reader took, not by what was offered. The loop ends only when the status
    // changes or the stream runs out.
    offset += consumed;
  }
  ASSERT_EQ(reader.status(), HandshakeReader::Status::kComplete);
  EXPECT_EQ(offset, 24u);
  EXPECT_EQ(reader.handshake().clientName, "Graphics");
  EXPECT_EQ(reader.handshake().clientKind, 1);
}

TEST(HandshakeReader, WholeBufferLeavesTheRest) {
  Bytes stream = concat({buildHandshake("Controller", 4), {1, 2, 3}});
  HandshakeReader reader;
  size_t consumed = 0;
  EXPECT_EQ(reader.feed(stream.data(), stream.size(), &consumed),
            HandshakeReader::Status::kComplete);
  // 26 of the 29 bytes are taken; the caller has to pass the last three on to whatever reads next.
  EXPECT_EQ(consumed, 26u);
  EXPECT_EQ(reader.handshake().clientKind, 4);
}

struct BadHandshakeCase {
  std::string name;
  Bytes bytes;
};

void PrintTo(const BadHandshakeCase& row, std::ostream* out) {
  *out << row.name;
}

class HandshakeReaderRefuses : public ::testing::TestWithParam<BadHandshakeCase> {};

TEST_P(HandshakeReaderRefuses, BeforeReadingTheName) {
  // The limit of 64 is what the name length of four FF bytes breaks in the last case.
  HandshakeReader reader(64);
  size_t consumed = 0;
  EXPECT_EQ(reader.feed(GetParam().bytes.data(), GetParam().bytes.size(), &consumed),
            HandshakeReader::Status::kInvalid);
  // The magic, version and name length are taken as one block of 12 bytes, even when the magic is
  // already wrong. The name's "a" in the first two cases stays unread.
  EXPECT_EQ(consumed, 12u);
  EXPECT_FALSE(reader.error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bad, HandshakeReaderRefuses,
    ::testing::Values(
        BadHandshakeCase{"Magic", concat({text("ZKRX"), {1, 0, 0, 0}, {1, 0, 0, 0}, text("a")})},
        BadHandshakeCase{"Version", concat({text("ZKRQ"), {2, 0, 0, 0}, {1, 0, 0, 0}, text("a")})},
        BadHandshakeCase{"NameTooLong",
                         concat({text("ZKRQ"), {1, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}})}),
    [](const ::testing::TestParamInfo<BadHandshakeCase>& info) { return info.param.name; });

TEST(RequestReader, CutsFramesFromAStreamInPieces) {
  Message_t first;
  first.appendInt(7);
  Bytes stream = concat({buildRequestFrame(3, first), buildRequestFrame(22, Message_t())});
  RequestReader reader;
  std::vector<RequestFrame> frames;
  // The first frame is 8 + 5 = 13 bytes and the second is 8. Calling next() until it gives nothing
  // after each byte shows that an incomplete frame is held back and a complete one is handed out
  // once.
  for (uint8_t byte : stream) {
    reader.feed(&byte, 1);
    while (auto frame = reader.next()) frames.push_back(std::move(*frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].command, 3);
  EXPECT_EQ(frames[0].payload.readInt(), 7);
  // The raw bytes hold header and payload together, and reading a value from the payload does not
  // change them.
  EXPECT_EQ(frames[0].raw, buildRequestFrame(3, first));
  EXPECT_EQ(frames[1].command, 22);
  EXPECT_EQ(frames[1].payload.buffer().size(), 0u);
  EXPECT_EQ(reader.pending(), 0u);
}

TEST(RequestReader, RefusesPayloadAboveLimit) {
  RequestReader reader(100);
  // The header announces 101 bytes against a limit of 100 and none of them is sent, so the refusal
  // rests on the header alone.
  Bytes header{1, 0, 0, 0, 101, 0, 0, 0};
  reader.feed(header.data(), header.size());
  EXPECT_FALSE(reader.next().has_value());
  // next() gives nothing for an unfinished frame too; invalid() is what tells a refused stream
  // from one that needs more bytes.
  EXPECT_TRUE(reader.invalid());
}

}  // namespace
