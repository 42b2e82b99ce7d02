// Storing graphics shapes per link.
#include "arena/world/shapes.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {
// Keeps a board's shapes by id, with a version counter and a log of the id each version touched.
// Both put and remove alter the map first and then call noteChange, which raises the version and
// bounds the log. From that log changedSince tells a reader which ids to look up again, or that it
// must take the whole board.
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

bool Shape::operator==(const Shape& o) const {
  return kind == o.kind && id == o.id && x == o.x && y == o.y && radius == o.radius &&
         width == o.width && height == o.height && rotation == o.rotation && x2 == o.x2 &&
         y2 == o.y2 && style.lineWidth == o.style.lineWidth && style.red == o.style.red &&
         style.green == o.style.green && style.blue == o.style.blue && style.alpha == o.style.alpha;
}

bool ShapeBoard::put(const Shape& shape) {
  for (double v : {shape.x, shape.y, shape.radius, shape.width, shape.height, shape.rotation,
                   shape.x2, shape.y2}) {
    if (!std::isfinite(v)) return false;
  }
  Shape stored = shape;
  // Clamped before the comparison below: a red of 300 is stored as 255, and comparing it raw would
  // count each identical redraw as a change.
  stored.style = clampedStyle(shape.style);
  auto it = shapes_.find(shape.id);
  if (it != shapes_.end()) {
    // Scripts redraw their shapes each turn; one drawn as it was is no change.
    if (it->second == stored) return true;
    it->second = stored;
    noteChange(shape.id);
    return true;
  }
  if (shapes_.size() >= kMaxShapes) return false;
  shapes_.emplace(shape.id, stored);
  noteChange(shape.id);
  return true;
}

bool ShapeBoard::remove(ShapeId id) {
  if (shapes_.erase(id) == 0) return false;
  noteChange(id);
  return true;
}

void ShapeBoard::noteChange(ShapeId id) {
  ++version_;
  // On a new board of at most 64 shapes, change 129 finds 128 entries, drops them and sets
  // forgetBefore_ to 128: a reader at 128 still gets that change, one at 127 must take the whole
  // board.
  if (changes_.size() >= 2 * std::max(shapes_.size(), size_t{64})) {
    changes_.clear();
    forgetBefore_ = version_ - 1;
  }
  changes_.emplace_back(version_, id);
}

bool ShapeBoard::changedSince(uint64_t version, std::vector<ShapeId>& ids) const {
  ids.clear();
  if (version >= version_) return true;
  if (version < forgetBefore_) return false;
  auto first = std::upper_bound(
      changes_.begin(), changes_.end(), version,
      [](uint64_t v, const std::pair<uint64_t, ShapeId>& change) { return v < change.first; });
  // A listed id may be missing from shapes(): that shape was removed.
  std::unordered_set<ShapeId> seen;
  for (auto it = first; it != changes_.end(); ++it) {
    if (seen.insert(it->second).second) ids.push_back(it->second);
  }
  return true;
}
