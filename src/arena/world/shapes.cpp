// Storing graphics shapes per link.
#include "arena/world/shapes.h"

#include <algorithm>
#include <cmath>

namespace {
int32_t channel(int32_t v) {
  return std::clamp(v, 0, 255);
}
}  // namespace

ShapeStyle clampedStyle(ShapeStyle style) {
  style.lineWidth = std::max(style.lineWidth, 0);
  style.red = channel(style.red);
  style.green = channel(style.green);
  style.blue = channel(style.blue);
  style.alpha = channel(style.alpha);
  return style;
}

bool ShapeBoard::put(const Shape& shape) {
  for (double v : {shape.x, shape.y, shape.radius, shape.width, shape.height, shape.rotation,
                   shape.x2, shape.y2}) {
    if (!std::isfinite(v)) return false;
  }
  auto it = shapes_.find(shape.id);
  if (it != shapes_.end()) {
    it->second = shape;
    it->second.style = clampedStyle(shape.style);
    return true;
  }
  if (shapes_.size() >= kMaxShapes) return false;
  Shape stored = shape;
  stored.style = clampedStyle(shape.style);
  shapes_.emplace(shape.id, stored);
  return true;
}

bool ShapeBoard::remove(ShapeId id) {
  return shapes_.erase(id) > 0;
}
