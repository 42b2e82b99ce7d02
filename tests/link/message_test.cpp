// Message_t on the wire: the exact bytes each append writes, every read
// failure with its text and where it leaves the read position, and the
// non-throwing reads, which must fail exactly where the throwing ones do.
#include "link/message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One value or sequence to append to a fresh message, and the whole buffer it must produce.
struct EncodeCase {
  std::string name;
  std::function<void(Message_t&)> append;
  Bytes expected;
};

// GoogleTest finds this overload through the type's namespace and prints the case by name; without
// it a failure would show the object's raw bytes.
void PrintTo(const EncodeCase& row, std::ostream* out) {
  *out << row.name;
}

class MessageEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MessageEncode, WritesExactBytes) {
  Message_t message;
  GetParam().append(message);
  EXPECT_EQ(message.buffer(), GetParam().expected);
  // Appending must not move the read position, or a message could not be read back from its start.
  EXPECT_EQ(message.readPos(), 0u);
}

// Each value starts with a tag byte: 1 for an integer, 2 for a double, 3 for a string. Integers
// and string lengths take four bytes, low byte first. For -2.5, which is -1.25 times 2, the IEEE
// 754 top bytes are C0 04, so they come last and reversed as 04 C0. A string's length counts
// bytes, zero bytes included, and no terminator is written.
INSTANTIATE_TEST_SUITE_P(
    Values, MessageEncode,
    ::testing::Values(
        EncodeCase{"IntOne", [](Message_t& m) { m.appendInt(1); }, {1, 1, 0, 0, 0}},
        EncodeCase{
            "IntMinusOne", [](Message_t& m) { m.appendInt(-1); }, {1, 0xFF, 0xFF, 0xFF, 0xFF}},
        EncodeCase{"IntByteOrder",
                   [](Message_t& m) { m.appendInt(0x12345678); },
                   {1, 0x78, 0x56, 0x34, 0x12}},
        EncodeCase{"IntMin",
                   [](Message_t& m) { m.appendInt(std::numeric_limits<int32_t>::min()); },
                   {1, 0, 0, 0, 0x80}},
        EncodeCase{"DoubleOne",
                   [](Message_t& m) { m.appendDouble(1.0); },
                   {2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        EncodeCase{"DoubleMinusTwoAndHalf",
                   [](Message_t& m) { m.appendDouble(-2.5); },
                   {2, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
        EncodeCase{"StringAbc",
                   [](Message_t& m) { m.appendString("abc"); },
                   {3, 3, 0, 0, 0, 'a', 'b', 'c'}},
        EncodeCase{"StringEmpty", [](Message_t& m) { m.appendString(""); }, {3, 0, 0, 0, 0}},
        EncodeCase{"StringWithZeroByte",
                   [](Message_t& m) { m.appendString(std::string("a\0b", 3)); },
                   {3, 3, 0, 0, 0, 'a', 0, 'b'}},
        EncodeCase{"ValuesBackToBack",
                   [](Message_t& m) {
                     // Values follow each other without padding or a separator: 5 + 6 + 9 = 20
                     // bytes.
                     m.appendInt(2);
                     m.appendString("x");
                     m.appendDouble(0.0);
                   },
                   {1, 2, 0, 0, 0, 3, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Selects the read to try, independently of the tag the bytes really carry.
enum class Kind { kInt, kDouble, kString };

// Drops the value that was read, since the callers look only at the failure and the read position.
void readOne(Message_t& message, Kind kind) {
  switch (kind) {
    case Kind::kInt:
      message.readInt();
      break;
    case Kind::kDouble:
      message.readDouble();
      break;
    case Kind::kString:
      message.readString();
      break;
  }
}

// A message as raw bytes, the read to try on it, and what the failure must leave. The position
// stays at 0 when the tag is missing or of another type, is 1 when the fixed-size part after the
// tag is cut short, and is 5 when a string's length was read but its bytes are not all there.
struct ReadFailureCase {
  std::string name;
  Bytes bytes;
  Kind kind;
  std::string text;
  uint32_t readPosAfter;
};

void PrintTo(const ReadFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class MessageReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(MessageReadFailure, FailsWithTextAndLeavesBuffer) {
  const ReadFailureCase& row = GetParam();
  // Built from raw bytes, because the append calls cannot produce an unknown tag or a value cut
  // short.
  Message_t message(row.bytes);
  try {
    readOne(message, row.kind);
    // FAIL returns from the test, so a read that wrongly succeeds is reported here without the
    // checks below.
    FAIL() << "read succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), row.text);
  }
  // The position is part of the contract: after a wrong tag it has not moved, so the same value
  // can still be read as its real type.
  EXPECT_EQ(message.readPos(), row.readPosAfter);
  EXPECT_EQ(message.buffer(), row.bytes);
}

// The quiet form of the same read: false, the same read position, and the
// value it was given left as it was.
TEST_P(MessageReadFailure, QuietReadFailsAtTheSamePlace) {
  const ReadFailureCase& row = GetParam();
  Message_t message(row.bytes);
  // Values that no case's bytes encode, so a partial write by a failing read would show. All three
  // are checked whichever read ran.
  int32_t integer = 7;
  double number = 7.5;
  std::string text = "kept";
  switch (row.kind) {
    case Kind::kInt:
      EXPECT_FALSE(message.tryReadInt(integer));
      break;
    case Kind::kDouble:
      EXPECT_FALSE(message.tryReadDouble(number));
      break;
    case Kind::kString:
      EXPECT_FALSE(message.tryReadString(text));
      break;
  }
  EXPECT_EQ(integer, 7);
  EXPECT_EQ(number, 7.5);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(message.readPos(), row.readPosAfter);
  EXPECT_EQ(message.buffer(), row.bytes);
}

// The huge length claims 4294967295 bytes where one is left. In 32-bit arithmetic 5 + 4294967295
// wraps to 4, so a bounds check that adds the length to the position would let it through; the
// length has to be compared with what remains. The last case is the tight one, a length of 4 with
// three bytes present.
INSTANTIATE_TEST_SUITE_P(
    Failures, MessageReadFailure,
    ::testing::Values(
        ReadFailureCase{"EmptyInt", {}, Kind::kInt, "Reached end of message", 0},
        ReadFailureCase{"EmptyDouble", {}, Kind::kDouble, "Reached end of message", 0},
        ReadFailureCase{"EmptyString", {}, Kind::kString, "Reached end of message", 0},
        ReadFailureCase{"DoubleOnInt",
                        {1, 5, 0, 0, 0},
                        Kind::kDouble,
                        "The next value in the message is not a double",
                        0},
        ReadFailureCase{"IntOnDouble",
                        {2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
                        Kind::kInt,
                        "The next value in the message is not an integer",
                        0},
        ReadFailureCase{"StringOnInt",
                        {1, 5, 0, 0, 0},
                        Kind::kString,
                        "The next value in the message is not a string",
                        0},
        ReadFailureCase{
            "UnknownTag", {9}, Kind::kInt, "The next value in the message is not an integer", 0},
        ReadFailureCase{"IntCutShort", {1, 0, 0}, Kind::kInt, "Unexpected end of message", 1},
        ReadFailureCase{"IntTagOnly", {1}, Kind::kInt, "Unexpected end of message", 1},
        ReadFailureCase{"DoubleCutShort",
                        {2, 0, 0, 0, 0, 0, 0, 0},
                        Kind::kDouble,
                        "Unexpected end of message",
                        1},
        ReadFailureCase{
            "StringLengthCutShort", {3, 1, 0, 0}, Kind::kString, "Unexpected end of message", 1},
        ReadFailureCase{"StringLengthHuge",
                        {3, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
                        Kind::kString,
                        "Unexpected end of message",
                        5},
        ReadFailureCase{"StringOneByteShort",
                        {3, 4, 0, 0, 0, 'a', 'b', 'c'},
                        Kind::kString,
                        "Unexpected end of message",
                        5}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return info.param.name; });

TEST(MessageRead, ReadsBackEveryKindInOrder) {
  Message_t message;
  message.appendInt(-7);
  message.appendDouble(0.1);
  // The explicit length of 3 is needed: built from the literal alone, the string would end at the
  // zero byte and hold only "x".
  message.appendString(std::string("x\0y", 3));
  message.appendString("");
  message.appendDouble(-std::numeric_limits<double>::infinity());
  message.appendInt(std::numeric_limits<int32_t>::max());

  EXPECT_EQ(message.readInt(), -7);
  // An exact comparison is right here, since the double travels as its eight bytes and is never
  // rounded or printed.
  EXPECT_EQ(message.readDouble(), 0.1);
  EXPECT_EQ(message.readString(), std::string("x\0y", 3));
  uint32_t beforeEmpty = message.readPos();
  EXPECT_EQ(message.readString(), "");
  // An empty string still takes five bytes, its tag and a length of zero, so it must move the
  // position or the next read would start on the wrong byte.
  EXPECT_EQ(message.readPos(), beforeEmpty + 5);
  EXPECT_EQ(message.readDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(message.readInt(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(message.remaining(), 0u);
  // With nothing remaining, a further read throws instead of returning a default.
  EXPECT_THROW(message.readInt(), std::runtime_error);
}

TEST(MessageRead, QuietReadsBackEveryKindInOrder) {
  Message_t message;
  message.appendInt(-7);
  message.appendDouble(0.1);
  message.appendString(std::string("x\0y", 3));
  message.appendString("");

  int32_t integer = 0;
  double number = 0.0;
  // Longer than the three bytes read into it, so leftovers of the old value would show if the read
  // did not replace it whole.
  std::string text = "an earlier, longer value";
  ASSERT_TRUE(message.tryReadInt(integer));
  EXPECT_EQ(integer, -7);
  ASSERT_TRUE(message.tryReadDouble(number));
  EXPECT_EQ(number, 0.1);
  ASSERT_TRUE(message.tryReadString(text));
  EXPECT_EQ(text, std::string("x\0y", 3));
  ASSERT_TRUE(message.tryReadString(text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(message.remaining(), 0u);
  // Running out of values is a plain false here, and the integer keeps the -7 from the earlier
  // read.
  EXPECT_FALSE(message.tryReadInt(integer));
  EXPECT_EQ(integer, -7);
}

TEST(MessageRead, ClearStartsAnEmptyMessageOverTheSameBuffer) {
  Message_t message;
  message.appendString("a value long enough to need its own allocation");
  message.appendInt(1);
  // Moves the read position past the string and leaves the integer unread, so clear() has both a
  // position and leftover bytes to reset.
  message.readString();
  message.clear();
  EXPECT_EQ(message.readPos(), 0u);
  EXPECT_EQ(message.remaining(), 0u);
  EXPECT_TRUE(message.buffer().empty());
  message.appendInt(2);
  // The new value starts at the first byte; nothing of the earlier string or integer remains in
  // front of it.
  EXPECT_EQ(message.buffer(), (Bytes{1, 2, 0, 0, 0}));
  EXPECT_EQ(message.readInt(), 2);
}

TEST(MessageRead, NanKeepsItsBits) {
  Message_t message;
  message.appendDouble(std::nan(""));
  // NaN is unequal even to itself, so an equality check would fail on a correct read.
  EXPECT_TRUE(std::isnan(message.readDouble()));
}

TEST(MessageRead, DecodesLittleEndianFromBytes) {
  // Hand-written bytes, so the reads are checked apart from the append calls; an encoder and
  // decoder that shared a wrong byte order would still pass a round trip.
  Message_t message(Bytes{1, 0x78, 0x56, 0x34, 0x12, 2, 0, 0, 0, 0, 0, 0, 0x04, 0xC0});
  EXPECT_EQ(message.readInt(), 0x12345678);
  EXPECT_EQ(message.readDouble(), -2.5);
}

TEST(MessageRead, AppendAfterReadKeepsReadPos) {
  Message_t message;
  message.appendInt(1);
  message.appendInt(2);
  EXPECT_EQ(message.readInt(), 1);
  message.appendString("late");
  // Only the first integer's five bytes have been read. The append goes to the end of the buffer,
  // and the unread 2 still comes before "late".
  EXPECT_EQ(message.readPos(), 5u);
  EXPECT_EQ(message.readInt(), 2);
  EXPECT_EQ(message.readString(), "late");
}

TEST(MessageRead, ConstructFromRangeCopies) {
  uint8_t bytes[] = {1, 9, 0, 0, 0};
  Message_t message(bytes, sizeof bytes);
  // Changes the array after construction: a message that only pointed at it would read 0 instead
  // of 9.
  bytes[1] = 0;
  EXPECT_EQ(message.readPos(), 0u);
  EXPECT_EQ(message.readInt(), 9);
}

}  // namespace
