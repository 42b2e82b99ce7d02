// A uniform grid over the field that buckets items (robot handles or
// munition slots) by position, so that range queries look only at nearby
// cells. Each entry keeps its item's position, so a query filters candidates
// without touching the items themselves.
//
// Every cell holds a short list of its items in ascending key order (the
// item itself unless the caller gives a key), linked through a per-item
// table, so moving an item costs a few steps whatever the field's size, and
// a query visits items in one fixed order: rows from the bottom, cells left
// to right, keys ascending within a cell. A key lets items that are reused
// handles keep the order of what they stand for (a robot's id).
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

  // Replaces the whole content; costs the items before and after, not the
  // cells. Items are small non-negative integers (slots), each listed at
  // most once, each its own key.
  void rebuild(const std::vector<std::pair<int32_t, Vec2>>& items);
  void clear();
  // An item is in at most one cell at a time: inserting a present item moves
  // it (and gives it the new key).
  void insert(int32_t item, Vec2 position) { insert(item, position, item); }
  void insert(int32_t item, Vec2 position, int32_t key);
  void remove(int32_t item);
  void move(int32_t item, Vec2 position);

  // Calls visit(item, position) for every item in the cells that the box
  // touches, in the grid's fixed order (see above); the caller tests the
  // exact shape.
  template <typename Visit>
  void forEachInBox(Vec2 low, Vec2 high, Visit&& visit) const {
    const int x0 = column(low.x), x1 = column(high.x);
    const int y0 = row(low.y), y1 = row(high.y);
    for (int cy = y0; cy <= y1; ++cy) {
      const size_t first = static_cast<size_t>(cy) * columns_ + x0;
      const size_t last = static_cast<size_t>(cy) * columns_ + x1;
      for (size_t cell = first; cell <= last; ++cell) {
        for (int32_t item = head_[cell]; item >= 0; item = slots_[item].next) {
          visit(item, slots_[item].position);
        }
      }
    }
  }

 private:
  struct Slot {
    int32_t cell = -1;  // -1: not in the grid
    int32_t next = -1;  // the next item of the same cell, -1 at the end
    int32_t key = 0;    // the cell's lists ascend by key
    Vec2 position;
  };

  int column(double x) const;
  int row(double y) const;
  int cellIndex(Vec2 position) const;
  void link(int32_t item, int32_t cell);
  void unlink(int32_t item);

  double cellSize_;
  int columns_;
  int rows_;
  std::vector<int32_t> head_;  // per cell, its item of the lowest key, -1 when empty
  std::vector<Slot> slots_;    // per item
};
