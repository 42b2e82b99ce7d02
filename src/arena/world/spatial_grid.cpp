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
  cells_.resize(static_cast<size_t>(columns_) * rows_);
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

void SpatialGrid::clear() {
  for (auto& cell : cells_) cell.clear();
  std::fill(cellOf_.begin(), cellOf_.end(), -1);
}

void SpatialGrid::insert(int32_t item, Vec2 position) {
  if (item < 0) return;
  if (static_cast<size_t>(item) >= cellOf_.size()) cellOf_.resize(item + 1, -1);
  if (cellOf_[item] >= 0) remove(item);
  const int cell = cellIndex(position);
  cells_[cell].push_back({item, position});
  cellOf_[item] = cell;
}

void SpatialGrid::remove(int32_t item) {
  if (item < 0 || static_cast<size_t>(item) >= cellOf_.size() || cellOf_[item] < 0) return;
  auto& cell = cells_[cellOf_[item]];
  auto it =
      std::find_if(cell.begin(), cell.end(), [item](const Entry& e) { return e.item == item; });
  if (it != cell.end()) {
    *it = cell.back();
    cell.pop_back();
  }
  cellOf_[item] = -1;
}

void SpatialGrid::move(int32_t item, Vec2 position) {
  if (item >= 0 && static_cast<size_t>(item) < cellOf_.size() &&
      cellOf_[item] == cellIndex(position)) {
    for (Entry& e : cells_[cellOf_[item]]) {
      if (e.item == item) {
        e.position = position;
        return;
      }
    }
  }
  insert(item, position);
}
