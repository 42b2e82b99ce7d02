// The payloads of the graphics link's drawing commands: the shape id, the
// command's numbers, then the style (line width, red, green, blue) and an
// optional alpha that the robot client never sends. Graphics_t encodes them,
// the arena's world decodes them, both through the functions here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/message.h"
#include "link/protocol.h"

// The style integers that close every drawing command; their meaning on the
// display is the server's.
using ClosingInts = std::array<int32_t, 4>;

struct ShapeRecord {
  int32_t shapeId = 0;
  // Circle: x, y, radius. Rectangle: x, y, width, height, rotation.
  // Line: x1, y1, x2, y2. Only the command's count of them is on the wire.
  std::array<double, 5> numbers{};
  ClosingInts style{};
  std::optional<int32_t> alpha;
};

// How many numbers follow the shape id: 3, 5 and 4 for the drawing commands,
// 0 for Remove, whose payload is the shape id alone.
size_t shapeNumberCount(GraphicsCommand command);

Message_t encodeShape(GraphicsCommand command, const ShapeRecord& shape);
// False when a value is missing or of the wrong kind; `shape` is then partly
// written and means nothing. Bytes after the alpha are not looked at.
bool decodeShape(GraphicsCommand command, Message_t& in, ShapeRecord* shape);

Message_t encodeShapeRemoval(int32_t shapeId);
bool decodeShapeRemoval(Message_t& in, int32_t* shapeId);
