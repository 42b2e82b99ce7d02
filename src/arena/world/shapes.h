// Debugging shapes that robots draw through their graphics links: each link
// owns a board of shapes keyed by the id its script chose. A board counts its
// changes and remembers which shapes they touched, so that a reader (the
// viewer) can pick up only what changed since it last looked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

using GraphicsLinkId = uint32_t;
using ShapeId = int32_t;

enum class ShapeKind { Circle, Rectangle, Line };

struct ShapeStyle {
  int32_t lineWidth = 1;  // not negative
  int32_t red = 255;      // colour channels and alpha, 0-255
  int32_t green = 255;
  int32_t blue = 255;
  int32_t alpha = 255;
};

struct Shape {
  ShapeKind kind = ShapeKind::Circle;
  ShapeId id = 0;
  double x = 0.0;  // circle centre, rectangle corner, line start
  double y = 0.0;
  double radius = 0.0;  // circle
  double width = 0.0;   // rectangle
  double height = 0.0;
  double rotation = 0.0;
  double x2 = 0.0;  // line end
  double y2 = 0.0;
  ShapeStyle style;

  bool operator==(const Shape& other) const;
};

// Clamps the style into range: channels to 0-255, line width to 0 or more.
ShapeStyle clampedStyle(ShapeStyle style);

class ShapeBoard {
 public:
  // A board holds at most this many shapes; a new id beyond it is ignored so
  // that one script cannot grow the server without bound.
  static constexpr size_t kMaxShapes = 10000;

  // Adds the shape or replaces the one with its id; false when refused
  // (a coordinate that is not finite, or the board is full). Drawing a shape
  // exactly as it already is changes nothing.
  bool put(const Shape& shape);
  bool remove(ShapeId id);
  const std::map<ShapeId, Shape>& shapes() const { return shapes_; }

  // The match runner's slot of the client that draws on the board, so a
  // viewer can tell whose robot its shapes are about; 0: none.
  int32_t slot = 0;

  // Counts every change; equal versions mean an equal board.
  uint64_t version() const { return version_; }
  // The ids of the shapes put or removed since `version` (each once, in no
  // particular order); false when the board no longer remembers that far
  // back, and the reader must take the whole board.
  bool changedSince(uint64_t version, std::vector<ShapeId>& ids) const;

 private:
  void noteChange(ShapeId id);

  std::map<ShapeId, Shape> shapes_;
  uint64_t version_ = 0;
  // (version, id) of each change since forgetBefore_, oldest first. Kept to
  // a few times the board's size: a reader that falls further behind takes
  // the whole board, which costs no more than the changes would.
  std::vector<std::pair<uint64_t, ShapeId>> changes_;
  uint64_t forgetBefore_ = 0;
};
