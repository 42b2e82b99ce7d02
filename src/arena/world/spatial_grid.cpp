// Uniform grid bucketing for the arena's range queries.
#include "arena/world/spatial_grid.h"

#include <algorithm>
#include <cmath>

namespace {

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
  cellSize_ = std::max({cellSize_, width / kMaxCellsPerSide, height / kMaxCellsPerSide});
  columns_ = cellsFor(width, cellSize_);
  rows_ = cellsFor(height, cellSize_);
  const size_t cells = static_cast<size_t>(columns_) * rows_;
  start_.assign(cells + 1, 0);
  added_.resize(cells);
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

void SpatialGrid::rebuild(const std::vector<std::pair<int32_t, Vec2>>& items) {
  for (size_t cell : addedCells_) added_[cell].clear();
  addedCells_.clear();
  pending_ = 0;
  std::fill(cellOf_.begin(), cellOf_.end(), -1);

  // Counting sort by cell, stable in the order given.
  std::fill(start_.begin(), start_.end(), 0);
  for (const auto& [item, position] : items) {
    if (item >= 0) ++start_[cellIndex(position) + 1];
  }
  for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  entries_.resize(start_.back());
  std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
  for (const auto& [item, position] : items) {
    if (item < 0) continue;
    const int cell = cellIndex(position);
    entries_[next[cell]++] = {item, position};
    if (static_cast<size_t>(item) >= cellOf_.size()) cellOf_.resize(item + 1, -1);
    cellOf_[item] = cell;
  }
}

SpatialGrid::Entry* SpatialGrid::find(int32_t item) {
  if (item < 0 || static_cast<size_t>(item) >= cellOf_.size() || cellOf_[item] < 0) return nullptr;
  const int cell = cellOf_[item];
  for (uint32_t i = start_[cell]; i < start_[cell + 1]; ++i) {
    if (entries_[i].item == item) return &entries_[i];
  }
  for (Entry& e : added_[cell]) {
    if (e.item == item) return &e;
  }
  return nullptr;
}

void SpatialGrid::insert(int32_t item, Vec2 position) {
  if (item < 0) return;
  remove(item);
  if (static_cast<size_t>(item) >= cellOf_.size()) cellOf_.resize(item + 1, -1);
  const int cell = cellIndex(position);
  if (added_[cell].empty()) addedCells_.push_back(cell);
  added_[cell].push_back({item, position});
  ++pending_;
  cellOf_[item] = cell;
}

void SpatialGrid::remove(int32_t item) {
  Entry* e = find(item);
  if (!e) return;
  const int cell = cellOf_[item];
  cellOf_[item] = -1;
  auto& added = added_[cell];
  if (!added.empty() && e >= added.data() && e < added.data() + added.size()) {
    *e = added.back();
    added.pop_back();
    --pending_;
  } else {
    e->item = -1;
  }
}

void SpatialGrid::move(int32_t item, Vec2 position) {
  if (item >= 0 && static_cast<size_t>(item) < cellOf_.size() &&
      cellOf_[item] == cellIndex(position)) {
    if (Entry* e = find(item)) {
      e->position = position;
      return;
    }
  }
  insert(item, position);
}
