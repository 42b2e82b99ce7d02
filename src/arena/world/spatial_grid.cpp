// Uniform grid bucketing for the arena's range queries.
#include "arena/world/spatial_grid.h"

#include <algorithm>
#include <cmath>

namespace {

// Buckets items by position into one linked list per cell, with the links held in a table indexed
// by item. Additions and moves go through the keyed insert, which unlinks an item from its old
// cell before linking it into the new one, so it is never in two lists. Positions outside the
// field fall into the border cells, and query boxes are clamped the same way, so such items can
// still be found.
int cellsFor(double extent, double cellSize) {
  const double n = std::ceil(extent / cellSize);
  if (!(n >= 1.0)) return 1;
  return static_cast<int>(std::min(n, static_cast<double>(SpatialGrid::kMaxCellsPerSide)));
}

}  // namespace

SpatialGrid::SpatialGrid(double width, double height, double cellSize) {
  width = std::isfinite(width) && width > 0.0 ? width : 1.0;
  height = std::isfinite(height) && height > 0.0 ? height : 1.0;
  cellSize_ = std::isfinite(cellSize) && cellSize > 0.0 ? cellSize : 1.0;
  // A field 5000 wide with cells of 1 gets cells of about 4.88, which keeps it within 1024
  // columns.
  cellSize_ = std::max({cellSize_, width / kMaxCellsPerSide, height / kMaxCellsPerSide});
  columns_ = cellsFor(width, cellSize_);
  rows_ = cellsFor(height, cellSize_);
  head_.assign(static_cast<size_t>(columns_) * rows_, -1);
}

int SpatialGrid::column(double x) const {
  const double c = std::floor(x / cellSize_);
  if (!(c >= 0.0)) return 0;  // also NaN
  return c >= columns_ ? columns_ - 1 : static_cast<int>(c);
}

int SpatialGrid::row(double y) const {
  const double r = std::floor(y / cellSize_);
  if (!(r >= 0.0)) return 0;
  return r >= rows_ ? rows_ - 1 : static_cast<int>(r);
}

int SpatialGrid::cellIndex(Vec2 p) const {
  return row(p.y) * columns_ + column(p.x);
}

// Puts the item into the cell's list at its key's place in ascending order.
void SpatialGrid::link(int32_t item, int32_t cell) {
  const int32_t key = slots_[item].key;
  // Points at the link to change, be it the cell's head or an item's next, so the front of the
  // list needs no special case. Adding key 4 to keys 2, 5 stops at the link that leads to 5.
  int32_t* at = &head_[cell];
  while (*at >= 0 && slots_[*at].key < key) at = &slots_[*at].next;
  slots_[item].next = *at;
  slots_[item].cell = cell;
  *at = item;
}

// The item must be in a cell: its cell number indexes head_, and the walk ends only on finding it.
void SpatialGrid::unlink(int32_t item) {
  int32_t* at = &head_[slots_[item].cell];
  while (*at != item) at = &slots_[*at].next;
  *at = slots_[item].next;
  slots_[item].cell = -1;
  slots_[item].next = -1;
}

void SpatialGrid::clear() {
  // Only the cells that hold something are touched.
  for (Slot& slot : slots_) {
    if (slot.cell >= 0) head_[slot.cell] = -1;
    slot.cell = -1;
    slot.next = -1;
  }
}

void SpatialGrid::rebuild(const std::vector<std::pair<int32_t, Vec2>>& items) {
  clear();
  for (const auto& [item, position] : items) insert(item, position);
}

void SpatialGrid::insert(int32_t item, Vec2 position, int32_t key) {
  if (item < 0) return;
  if (static_cast<size_t>(item) >= slots_.size()) slots_.resize(static_cast<size_t>(item) + 1);
  const int32_t cell = cellIndex(position);
  // A move within the same cell under the same key leaves the lists alone and only updates the
  // position.
  if (slots_[item].cell != cell || slots_[item].key != key) {
    if (slots_[item].cell >= 0) unlink(item);
    slots_[item].key = key;
    link(item, cell);
  }
  slots_[item].position = position;
}

void SpatialGrid::remove(int32_t item) {
  if (item < 0 || static_cast<size_t>(item) >= slots_.size() || slots_[item].cell < 0) return;
  unlink(item);
}

void SpatialGrid::move(int32_t item, Vec2 position) {
  // A present item keeps its key.
  const bool present =
      item >= 0 && static_cast<size_t>(item) < slots_.size() && slots_[item].cell >= 0;
  // The two-argument insert would reset the key to the item's own number and so change its place
  // in the visiting order.
  insert(item, position, present ? slots_[item].key : item);
}
