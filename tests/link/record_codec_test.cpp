// The shared record layouts: every record encoded by one side decodes on the
// other to what was sent, the bytes are the layout the wire has always had,
// and short or hostile payloads are refused rather than misread.
#include "link/record_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "link/shape_codec.h"

namespace {

// The arena's own sighting type: other field types, the same names.
struct ArenaSighting {
  // The tests fill this type by position, so the order of the fields matters there: id, x, y,
  // orientation, name, owner.
  uint32_t id;
  double x, y, orientation;
  std::string name, owner;
};

// Doubles are compared exactly because the wire carries their full bits. A NaN would never compare
// equal, so the lists must not contain one.
bool sameRobot(const SensedRobot_t& a, const SensedRobot_t& b) {
  return a.id == b.id && a.x == b.x && a.y == b.y && a.orientation == b.orientation &&
         a.name == b.name && a.owner == b.owner;
}

TEST(SensedRecords, RobotListsRoundTrip) {
  // Covers the empty list, empty strings, a negative id, a very large double, a byte above 127 and
  // a zero byte inside a string.
  const std::vector<std::vector<SensedRobot_t>> lists = {
      {},
      {{7, 1.5, -2.25, 0.5, "seven", "owner of seven"}},
      {{1, 0, 0, 0, "", ""}, {-3, 1e300, -0.0, 3.14, "a\xff", std::string("z\0z", 3)}},
  };
  for (const auto& list : lists) {
    Message_t wire;
    encodeSensedRobots(wire, list);
    std::vector<SensedRobot_t> back = decodeSensedRobots(wire);
    // Stops before the loop below, which indexes both lists by the same position.
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(sameRobot(back[i], list[i])) << i;
    // The decoder must use up the whole payload, since leftovers would be taken for the next
    // value. For the empty list that is just the five bytes of the count.
    EXPECT_EQ(wire.remaining(), 0u);
  }
}

TEST(SensedRecords, ArenaTypesEncodeTheClientLayout) {
  // The bytes as hand-written values: count, id, x, y, orientation, name, owner.
  Message_t expected;
  expected.appendInt(1);
  expected.appendInt(9);
  expected.appendDouble(10);
  expected.appendDouble(20);
  expected.appendDouble(0.25);
  expected.appendString("nine");
  expected.appendString("me");
  Message_t wire;
  // The unsigned id has to go out as an ordinary tagged integer, because the expected bytes were
  // made with appendInt.
  encodeSensedRobots(wire, std::vector<ArenaSighting>{{9, 10, 20, 0.25, "nine", "me"}});
  EXPECT_EQ(wire.buffer(), expected.buffer());
}

TEST(SensedRecords, MunitionListsRoundTripInTheirLayout) {
  Message_t expected;
  expected.appendInt(2);
  // Id 4 gives 6.0 and -4.0, id 5 gives 7.5 and -5.0, the same records as the list sent below.
  for (int32_t id : {4, 5}) {
    expected.appendInt(id);
    expected.appendDouble(id * 1.5);
    expected.appendDouble(-id);
  }
  std::vector<SensedMunition_t> sent = {{4, 6.0, -4.0}, {5, 7.5, -5.0}};
  Message_t wire;
  encodeSensedMunitions(wire, sent);
  EXPECT_EQ(wire.buffer(), expected.buffer());
  std::vector<SensedMunition_t> back = decodeSensedMunitions(wire);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].id, 5);
  EXPECT_EQ(back[1].x, 7.5);
  EXPECT_EQ(back[1].y, -5.0);
}

TEST(SensedRecords, KillerRoundTripsAndKeepsWhatWasReadBeforeAFailure) {
  Message_t wire;
  encodeKiller(wire, 12, "twelve", "its owner");
  int32_t id = 0;
  std::string name, owner;
  decodeKiller(wire, id, name, owner);
  EXPECT_EQ(id, 12);
  EXPECT_EQ(name, "twelve");
  EXPECT_EQ(owner, "its owner");

  // Ends after the name, so the third read finds nothing.
  Message_t cut;
  cut.appendInt(3);
  cut.appendString("three");
  id = 0;
  name = owner = "before";
  EXPECT_THROW(decodeKiller(cut, id, name, owner), std::runtime_error);
  // The outputs are filled in order as each value is read, not all at the end. The failure at the
  // owner therefore leaves the new id and name in place, and only the owner keeps "before".
  EXPECT_EQ(id, 3);
  EXPECT_EQ(name, "three");
  EXPECT_EQ(owner, "before");
}

// A count the payload cannot hold is refused before anything is allocated.
TEST(SensedRecords, CountsBeyondThePayloadAreRefused) {
  struct Case {
    const char* name;
    int32_t count;
    size_t bytesAfter;
  };
  const Case cases[] = {
      {"negative", -1, 0},
      {"huge", 0x7fffffff, 0},
      {"one byte short of two robots", 2, 2 * kMinSensedRobotSize - 1},
  };
  for (const Case& c : cases) {
    Message_t counted;
    counted.appendInt(c.count);
    std::vector<uint8_t> bytes = counted.buffer();
    // Pads with zeros, which are no valid value tag. The third case gets one byte less than two
    // smallest robots need. Its expected text is that of a size check: an integer read on a zero
    // tag would say "The next value in the message is not an integer", and one on no bytes
    // "Reached end of message".
    bytes.resize(bytes.size() + c.bytesAfter, 0);
    Message_t wire(std::move(bytes));
    try {
      decodeSensedRobots(wire);
      // Unlike FAIL, this does not return, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unexpected end of message") << c.name;
    }
  }
}

struct ShapeCase {
  const char* name;
  GraphicsCommand command;
  ShapeRecord shape;
};

TEST(ShapeRecords, EveryDrawingCommandRoundTripsInItsLayout) {
  // The commands take different counts of numbers: three for the circle, five for the rectangle,
  // four for the line. Only the line has an alpha, so both forms of the optional last value are
  // covered.
  const ShapeCase cases[] = {
      {"circle", GraphicsCommand::Circle, {1, {10, 20, 5}, {2, 255, 0, 0}, {}}},
      {"rectangle", GraphicsCommand::Rectangle, {2, {1, 2, 3, 4, 0.5}, {1, 0, 255, 0}, {}}},
      {"line with alpha", GraphicsCommand::Line, {-3, {0, 0, 9, 9}, {0, 1, 2, 3}, 128}},
  };
  for (const ShapeCase& c : cases) {
    Message_t wire = encodeShape(c.command, c.shape);
    // Id, the command's numbers, the four style integers, the alpha if any.
    Message_t expected;
    expected.appendInt(c.shape.shapeId);
    // Only the numbers the command uses are on the wire, so the loop runs to the command's count
    // and not to the size of the record's array.
    for (size_t i = 0; i < shapeNumberCount(c.command); ++i) {
      expected.appendDouble(c.shape.numbers[i]);
    }
    for (int32_t v : c.shape.style) expected.appendInt(v);
    // A missing alpha writes nothing at all, not a default, so such a payload is one integer, five
    // bytes, shorter.
    if (c.shape.alpha) expected.appendInt(*c.shape.alpha);
    EXPECT_EQ(wire.buffer(), expected.buffer()) << c.name;

    ShapeRecord back;
    ASSERT_TRUE(decodeShape(c.command, wire, &back)) << c.name;
    EXPECT_EQ(back.shapeId, c.shape.shapeId) << c.name;
    for (size_t i = 0; i < shapeNumberCount(c.command); ++i) {
      EXPECT_EQ(back.numbers[i], c.shape.numbers[i]) << c.name;
    }
    EXPECT_EQ(back.style, c.shape.style) << c.name;
    EXPECT_EQ(back.alpha, c.shape.alpha) << c.name;
  }
}

TEST(ShapeRecords, ShortOrMistypedPayloadsAreRefused) {
  Message_t full = encodeShape(GraphicsCommand::Circle, {1, {1, 2, 3}, {1, 2, 3, 4}, {}});
  // Every cut short of the whole payload lacks a value.
  for (size_t keep = 0; keep < full.buffer().size(); ++keep) {
    // The full payload is 5 + 27 + 20 = 52 bytes: the id, three doubles and four style integers.
    // This works at every length because the shape has no alpha; with one, the cut just before it
    // would be a complete payload without alpha.
    Message_t cut(full.buffer().data(), keep);
    ShapeRecord shape;
    EXPECT_FALSE(decodeShape(GraphicsCommand::Circle, cut, &shape)) << keep;
  }
  Message_t mistyped;
  mistyped.appendDouble(1);  // the id must be an integer
  ShapeRecord shape;
  EXPECT_FALSE(decodeShape(GraphicsCommand::Line, mistyped, &shape));

  // A removal carries the shape's id, and an empty payload is refused with false, not with an
  // exception.
  Message_t removal = encodeShapeRemoval(42);
  int32_t id = 0;
  EXPECT_TRUE(decodeShapeRemoval(removal, &id));
  EXPECT_EQ(id, 42);
  Message_t empty;
  EXPECT_FALSE(decodeShapeRemoval(empty, &id));
}

}  // namespace
