// The graphics commands: codes 1 to 4 on the graphics link, each a flat run of
// values in the order the script passed them.
#include "link/graphics_link.h"

namespace {

enum GraphicsCommand : int32_t {
  kCircleCommand = 1,
  kRectangleCommand = 2,
  kLineCommand = 3,
  kRemoveCommand = 4,
};

void appendClosing(Message_t& message, const ClosingInts& closing) {
  for (int32_t value : closing) message.appendInt(value);
}

}  // namespace

Graphics_t::Graphics_t() : CommsClient_t("Graphics", 1) {}

Graphics_t::~Graphics_t() = default;

void Graphics_t::circle(int32_t shapeId, double x, double y, double size,
                        const ClosingInts& closing) {
  Message_t message;
  message.appendInt(shapeId);
  message.appendDouble(x);
  message.appendDouble(y);
  message.appendDouble(size);
  appendClosing(message, closing);
  request(kCircleCommand, message);
}

void Graphics_t::rectangle(int32_t shapeId, double x, double y, double a, double b, double c,
                           const ClosingInts& closing) {
  Message_t message;
  message.appendInt(shapeId);
  message.appendDouble(x);
  message.appendDouble(y);
  message.appendDouble(a);
  message.appendDouble(b);
  message.appendDouble(c);
  appendClosing(message, closing);
  request(kRectangleCommand, message);
}

void Graphics_t::line(int32_t shapeId, double x1, double y1, double x2, double y2,
                      const ClosingInts& closing) {
  Message_t message;
  message.appendInt(shapeId);
  message.appendDouble(x1);
  message.appendDouble(y1);
  message.appendDouble(x2);
  message.appendDouble(y2);
  appendClosing(message, closing);
  request(kLineCommand, message);
}

void Graphics_t::remove(int32_t shapeId) {
  Message_t message;
  message.appendInt(shapeId);
  request(kRemoveCommand, message);
}

Graphics_t& graphicsLink() {
  static Graphics_t link;
  return link;
}
