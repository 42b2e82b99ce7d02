// Drawing-command payloads, written and read in one order.
#include "link/shape_codec.h"

#include <stdexcept>

size_t shapeNumberCount(GraphicsCommand command) {
  switch (command) {
    case GraphicsCommand::Circle:
      return 3;
    case GraphicsCommand::Rectangle:
      return 5;
    case GraphicsCommand::Line:
      return 4;
    case GraphicsCommand::Remove:
      break;
  }
  return 0;
}

Message_t encodeShape(GraphicsCommand command, const ShapeRecord& shape) {
  Message_t out;
  out.appendInt(shape.shapeId);
  for (size_t i = 0; i < shapeNumberCount(command); ++i) out.appendDouble(shape.numbers[i]);
  for (int32_t value : shape.style) out.appendInt(value);
  if (shape.alpha) out.appendInt(*shape.alpha);
  return out;
}

bool decodeShape(GraphicsCommand command, Message_t& in, ShapeRecord* shape) {
  try {
    shape->shapeId = in.readInt();
    for (size_t i = 0; i < shapeNumberCount(command); ++i) shape->numbers[i] = in.readDouble();
    for (int32_t& value : shape->style) value = in.readInt();
    shape->alpha.reset();
    if (in.remaining() > 0) shape->alpha = in.readInt();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

Message_t encodeShapeRemoval(int32_t shapeId) {
  Message_t out;
  out.appendInt(shapeId);
  return out;
}

bool decodeShapeRemoval(Message_t& in, int32_t* shapeId) {
  try {
    *shapeId = in.readInt();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}
