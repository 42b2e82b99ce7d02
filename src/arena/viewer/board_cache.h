// The viewer's copy of the world's graphics boards, each shape kept as the
// JSON text that pages and the recording get, so that a snapshot costs
// nothing for shapes that did not change and a changed shape is serialised
// once, whatever the number of pages.
//
// Shapes travel as changes, one JSON object:
//   {"full": F, "boards": [{"link": L, "reset": R, "set": [shape, ...],
//                           "remove": [id, ...]}, {"link": L, "closed": true}]}
// "full": the boards listed are all there are (a reader forgets the others);
// "reset": the board's shapes are exactly those in "set"; otherwise "set"
// adds or replaces shapes by id and "remove" takes them away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arena/world/shapes.h"

class World;

class BoardCache {
 public:
  // Shapes serialised by one update at most: a flood of drawing reaches the
  // pages over a few snapshots instead of holding up the world's ticks.
  static constexpr size_t kShapesPerUpdate = 5000;

  // Brings the copy up to the world's boards and returns the changes since
  // the last call, or an empty text when nothing changed. A board whose
  // changes do not fit in this update's share keeps its old state and is
  // brought up in a later one.
  std::string update(const World& world);
  // Every board as one change with "full": built once per update that
  // changed something, then shared.
  std::shared_ptr<const std::string> fullState();
  size_t shapeCount() const;

 private:
  struct Board {
    uint64_t version = 0;
    std::map<ShapeId, std::string> shapes;  // JSON text of each shape
  };

  static void fill(GraphicsLinkId link, const ShapeBoard& source, Board& board);
  static void appendBoard(std::string& out, GraphicsLinkId link, const Board& board);

  std::map<GraphicsLinkId, Board> boards_;
  std::vector<ShapeId> changed_;  // reused by every update
  std::shared_ptr<const std::string> full_;
};

// A recording line: `snapshotLine` (one JSON object, without shapes) with
// `changes` spliced in as its "shapeChanges"; the line as it is when there
// are no changes.
std::string withShapeChanges(std::string snapshotLine, const std::string& changes);
