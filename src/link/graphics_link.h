// Graphics_t: the graphics link to the server. Each drawing operation is one
// request/response exchange whose response is received whole and discarded;
// a pipelined link (lockstep match clients told so) sends each request at
// once and takes the answers only when the turn ends (settle).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/comms_client.h"
#include "link/link_transport.h"
#include "link/shape_codec.h"

class Graphics_t : public CommsClient_t {
 public:
  Graphics_t();
  explicit Graphics_t(std::unique_ptr<LinkTransport_t> transport);
  ~Graphics_t() override;

  // Each throws std::runtime_error with the link's failure text.
  void circle(int32_t shapeId, double x, double y, double size, const ClosingInts& closing);
  void rectangle(int32_t shapeId, double x, double y, double a, double b, double c,
                 const ClosingInts& closing);
  void line(int32_t shapeId, double x1, double y1, double x2, double y2,
            const ClosingInts& closing);
  void remove(int32_t shapeId);

  void pipeline(bool on) { pipelined_ = on; }
  bool pipelined() const { return pipelined_; }
  // The requests sent without waiting so far (they wrap past INT32_MAX).
  int32_t postedCount() const { return static_cast<int32_t>(posted_ & 0x7fffffff); }
  // Takes the answers still due, so that the arena has seen every request
  // sent. Throws nothing: a failure is the next operation's, and every
  // later one's, as a broken link's would be.
  void settle();

 private:
  void draw(GraphicsCommand command, const ShapeRecord& shape);
  void send(GraphicsCommand command, const Message_t& payload);

  bool pipelined_ = false;
  uint64_t posted_ = 0;
  std::string failure_;  // a failure met by settle, not yet thrown
};
