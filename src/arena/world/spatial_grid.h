// A uniform grid over the field that buckets items (robot or munition slots)
// by position, so that range queries look only at nearby cells. Each entry
// keeps its item's position, so a query filters candidates without touching
// the items themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "arena/world/geometry.h"

class SpatialGrid {
 public:
  // The cell size grows when needed so that the grid has at most kMaxCells
  // cells per side, whatever the field size.
  static constexpr int kMaxCellsPerSide = 1024;

  SpatialGrid(double width, double height, double cellSize);

  double cellSize() const { return cellSize_; }

  void clear();
  // Items are small non-negative integers (slots); an item is in at most one
  // cell at a time.
  void insert(int32_t item, Vec2 position);
  void remove(int32_t item);
  void move(int32_t item, Vec2 position);

  // Calls visit(item, position) for every item in the cells that the box
  // touches; the caller tests the exact shape. Items come in no particular
  // order.
  template <typename Visit>
  void forEachInBox(Vec2 low, Vec2 high, Visit&& visit) const {
    const int x0 = column(low.x), x1 = column(high.x);
    const int y0 = row(low.y), y1 = row(high.y);
    for (int cy = y0; cy <= y1; ++cy) {
      for (int cx = x0; cx <= x1; ++cx) {
        for (const Entry& e : cells_[static_cast<size_t>(cy) * columns_ + cx]) {
          visit(e.item, e.position);
        }
      }
    }
  }

 private:
  struct Entry {
    int32_t item;
    Vec2 position;
  };

  int column(double x) const;
  int row(double y) const;
  int cellIndex(Vec2 position) const;

  double cellSize_;
  int columns_;
  int rows_;
  std::vector<std::vector<Entry>> cells_;
  std::vector<int32_t> cellOf_;  // per item: its cell, or -1
};
