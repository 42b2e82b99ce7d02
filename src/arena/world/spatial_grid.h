// A uniform grid over the field that buckets items (robot or munition slots)
// by position, so that range queries look only at nearby cells. Each entry
// keeps its item's position, so a query filters candidates without touching
// the items themselves.
//
// The bulk of the entries sits in one array sorted by cell (rebuilt once a
// tick), so a query reads each row of its box as one contiguous run. Items
// added between rebuilds wait in small per-cell lists; removed ones leave a
// hole until the next rebuild.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "arena/world/geometry.h"

class SpatialGrid {
 public:
  // The cell size grows when needed so that the grid has at most
  // kMaxCellsPerSide cells per side, whatever the field size.
  static constexpr int kMaxCellsPerSide = 1024;

  SpatialGrid(double width, double height, double cellSize);

  double cellSize() const { return cellSize_; }

  // Replaces the whole content. Items are small non-negative integers
  // (slots), each listed at most once; within a cell they keep this order.
  void rebuild(const std::vector<std::pair<int32_t, Vec2>>& items);
  void clear() { rebuild({}); }
  // An item is in at most one cell at a time: inserting a present item moves it.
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
      const size_t first = static_cast<size_t>(cy) * columns_ + x0;
      const size_t last = static_cast<size_t>(cy) * columns_ + x1;
      for (uint32_t i = start_[first]; i < start_[last + 1]; ++i) {
        const Entry& e = entries_[i];
        if (e.item >= 0) visit(e.item, e.position);
      }
      if (pending_ == 0) continue;
      for (size_t cell = first; cell <= last; ++cell) {
        for (const Entry& e : added_[cell]) visit(e.item, e.position);
      }
    }
  }

 private:
  struct Entry {
    int32_t item;  // -1: removed since the last rebuild
    Vec2 position;
  };

  int column(double x) const;
  int row(double y) const;
  int cellIndex(Vec2 position) const;
  Entry* find(int32_t item);

  double cellSize_;
  int columns_;
  int rows_;
  std::vector<uint32_t> start_;  // per cell, index of its first entry; one more at the end
  std::vector<Entry> entries_;
  std::vector<std::vector<Entry>> added_;  // per cell, items inserted since the rebuild
  std::vector<size_t> addedCells_;         // cells whose list is not empty
  size_t pending_ = 0;                     // entries in added_
  std::vector<int32_t> cellOf_;            // per item: its cell, or -1
};
