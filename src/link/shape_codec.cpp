// Drawing-command payloads, written and read in one order.
#include "link/shape_codec.h"

#include "link/command_table.h"

namespace {

// The doubles of a command's request: its shape's numbers. Counted once, when
// compiling, since every drawing asks.
constexpr size_t numbersOf(GraphicsCommand command) {
  size_t count = 0;
  // The comparison adds 1 for a 'd' and 0 for any other letter.
  for (const char* kind = commandRow(command).request; *kind; ++kind) count += *kind == 'd';
  return count;
}

constexpr size_t kCircleNumbers = numbersOf(GraphicsCommand::Circle);
constexpr size_t kRectangleNumbers = numbersOf(GraphicsCommand::Rectangle);
constexpr size_t kLineNumbers = numbersOf(GraphicsCommand::Line);

}  // namespace

size_t shapeNumberCount(GraphicsCommand command) {
  switch (command) {
    case GraphicsCommand::Circle:
      return kCircleNumbers;
    case GraphicsCommand::Rectangle:
      return kRectangleNumbers;
    case GraphicsCommand::Line:
      return kLineNumbers;
    case GraphicsCommand::Remove:
      break;
  }
  // Remove has no numbers, so the loops over this count do nothing for it.
  return 0;
}

Message_t encodeShape(GraphicsCommand command, const ShapeRecord& shape) {
  Message_t out;
  out.appendInt(shape.shapeId);
  for (size_t i = 0; i < shapeNumberCount(command); ++i) out.appendDouble(shape.numbers[i]);
  for (int32_t value : shape.style) out.appendInt(value);
  // Nothing in the payload announces alpha, so it has to come last: decodeShape recognises it by
  // bytes remaining after the style.
  if (shape.alpha) out.appendInt(*shape.alpha);
  return out;
}

// Fields are stored as they are read, so on false the shape may be partly overwritten and the
// message partly consumed.
bool decodeShape(GraphicsCommand command, Message_t& in, ShapeRecord* shape) {
  if (!in.tryReadInt(shape->shapeId)) return false;
  for (size_t i = 0; i < shapeNumberCount(command); ++i) {
    if (!in.tryReadDouble(shape->numbers[i])) return false;
  }
  for (int32_t& value : shape->style) {
    if (!in.tryReadInt(value)) return false;
  }
  // Clears an alpha left from earlier use of the record, so a payload without one decodes as
  // having none.
  shape->alpha.reset();
  // A single leftover byte is enough to demand a whole integer here; bytes after that integer are
  // left unread.
  if (in.remaining() > 0) {
    int32_t alpha = 0;
    if (!in.tryReadInt(alpha)) return false;
    shape->alpha = alpha;
  }
  return true;
}

Message_t encodeShapeRemoval(int32_t shapeId) {
  Message_t out;
  out.appendInt(shapeId);
  return out;
}

// Succeeds even if bytes follow the id; a caller that cares can check in.remaining().
bool decodeShapeRemoval(Message_t& in, int32_t* shapeId) {
  return in.tryReadInt(*shapeId);
}
