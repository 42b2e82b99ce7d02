// The graphics commands on the graphics link, each payload laid out by the
// shape codec in the order the script passed its values.
#include "link/graphics_link.h"

#include <stdexcept>

#include "link/protocol.h"

namespace {

// Packs the values of each drawing call into a ShapeRecord, which draw encodes and passes to send;
// removals skip the record and go to send directly. There the link's mode decides: a plain link
// makes a full request, a pipelined one posts the payload and counts it, leaving the answer for
// settle. A failure met in settle is stored in failure_ and surfaces from the next send and every
// later one, as nothing here clears it.
ShapeRecord shapeOf(int32_t shapeId, std::initializer_list<double> numbers,
                    const ClosingInts& closing) {
  ShapeRecord shape;
  shape.shapeId = shapeId;
  size_t i = 0;
  // i is not checked, so the list must fit in shape.numbers; the longest one here is rectangle's
  // five values.
  for (double value : numbers) shape.numbers[i++] = value;
  shape.style = closing;
  return shape;
}

}  // namespace

Graphics_t::Graphics_t() : CommsClient_t(kGraphicsClientName, kGraphicsClientKind) {}

Graphics_t::Graphics_t(std::unique_ptr<LinkTransport_t> transport)
    : CommsClient_t(kGraphicsClientName, kGraphicsClientKind, std::move(transport)) {}

Graphics_t::~Graphics_t() = default;

void Graphics_t::circle(int32_t shapeId, double x, double y, double size,
                        const ClosingInts& closing) {
  draw(GraphicsCommand::Circle, shapeOf(shapeId, {x, y, size}, closing));
}

void Graphics_t::rectangle(int32_t shapeId, double x, double y, double a, double b, double c,
                           const ClosingInts& closing) {
  draw(GraphicsCommand::Rectangle, shapeOf(shapeId, {x, y, a, b, c}, closing));
}

void Graphics_t::line(int32_t shapeId, double x1, double y1, double x2, double y2,
                      const ClosingInts& closing) {
  draw(GraphicsCommand::Line, shapeOf(shapeId, {x1, y1, x2, y2}, closing));
}

void Graphics_t::remove(int32_t shapeId) {
  send(GraphicsCommand::Remove, encodeShapeRemoval(shapeId));
}

void Graphics_t::draw(GraphicsCommand command, const ShapeRecord& shape) {
  send(command, encodeShape(command, shape));
}

void Graphics_t::send(GraphicsCommand command, const Message_t& payload) {
  // Tested before either path, so nothing more goes out once settle has failed.
  if (!failure_.empty()) throw std::runtime_error(failure_);
  if (pipelined_) {
    post(commandCode(command), payload);
    // Reached only if post returns, so a post that throws is not counted.
    ++posted_;
  } else {
    request(commandCode(command), payload);
  }
}

void Graphics_t::settle() {
  // A failure already held is kept, so later calls throw the text of the first.
  if (!pipelined_ || !failure_.empty()) return;
  try {
    takeAnswers();
  } catch (const std::exception& failure) {
    failure_ = failure.what();
  }
}
