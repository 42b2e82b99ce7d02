// Fuzz target: the viewer's snapshot and recording path. The input is a
// small program of graphics and robot steps on a small world (draw, redraw,
// remove, open and close boards, robots that come and go, ticks), with a
// look by the viewer's board cache now and then, as the snapshot clock
// would, and pages that open in between. At every look the changes must
// parse and apply; a page that opens (as a recording's first line) must get
// the same shapes from the full state; at the end, the shapes the changes
// rebuilt must be exactly the world's, as a snapshot writes them.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "arena/viewer/board_cache.h"
#include "arena/viewer/snapshot.h"
#include "arena/world/world.h"
#include "support/fuzz_input.h"
#include "support/text_replica.h"

namespace {

using nlohmann::json;

// Few ops, boards, shape ids and robots per input keep each run short, so
// the fuzzer reaches depth: the cost of a run is mostly the JSON of the
// shapes it changes. One flood per input passes what a board remembers
// (twice its size, at least 128 changes).
constexpr size_t kMaxOps = 20;
constexpr size_t kMaxLinks = 3;
constexpr ShapeId kShapeIds = 6;  // ids -2 to 3: negative ones too
constexpr size_t kMaxRobots = 2;  // created per input

enum Op : uint8_t {
  kDraw,    // link, kind, id, x, y, size
  kRedraw,  // link, id: the shape again as it is
  kRemove,  // link, id
  kFlood,   // link, count: many shapes moved at once
  kOpenBoard,
  kCloseBoard,  // link
  kRobot,       // create and enter a robot on a new link
  kDropRobot,   // close a robot link
  kTick,
  kLook,  // the snapshot clock: the cache takes the changes
  kJoin,  // a page opens: it gets the full state as of the last look
  kOps
};

// Whether the replica holds exactly the world's boards, each shape as the
// text a snapshot would give it.
bool holdsWorld(const TextReplica& replica, const World& world) {
  const auto& boards = world.shapeBoards();
  if (replica.boards().size() != boards.size()) return false;
  auto held = replica.boards().begin();
  for (const auto& [link, board] : boards) {
    if (held->first != link || held->second.size() != board.shapes().size()) return false;
    auto text = held->second.begin();
    for (const auto& [id, shape] : board.shapes()) {
      if (text->first != id || text->second != shapeText(link, shape)) return false;
      ++text;
    }
    ++held;
  }
  return true;
}

// The changes since the last look, applied; at the last look of an input
// everything is checked.
void look(const World& world, BoardCache& cache, TextReplica& replica, bool last) {
  const std::string changes = cache.update(world);
  if (!changes.empty()) FUZZ_CHECK(replica.apply(changes));
  if (!last) return;
  FUZZ_CHECK(holdsWorld(replica, world));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  WorldConfig config;
  config.fieldWidth = 200;
  config.fieldHeight = 200;
  config.seed = in.byte();
  config.timeLimit = 0;
  World world(config);
  BoardCache cache;
  TextReplica replica;
  std::vector<GraphicsLinkId> links;
  std::vector<RobotId> robots;
  bool flooded = false;
  size_t robotsMade = 0;
  auto pickLink = [&]() -> GraphicsLinkId {
    // Now and then a link that is not open, which the world must ignore.
    if (links.empty()) return 99;
    const size_t pick = in.below(links.size() + 1);
    return pick < links.size() ? links[pick] : 99;
  };

  for (size_t op = 0; op < kMaxOps && !in.empty(); ++op) {
    switch (in.below(kOps)) {
      case kDraw: {
        const GraphicsLinkId link = pickLink();
        Shape s;
        s.kind = static_cast<ShapeKind>(in.below(3));
        s.id = static_cast<ShapeId>(in.below(kShapeIds)) - 2;
        s.x = in.below(2) ? in.f64() : in.below(200);
        s.y = in.below(200);
        s.radius = s.width = s.x2 = in.below(50);
        s.height = s.y2 = in.below(50);
        s.rotation = in.below(7) * 0.5;
        s.style.red = in.i32() % 300;
        s.style.lineWidth = in.below(4) - 1;
        world.drawShape(link, s);
        break;
      }
      case kRedraw: {
        const GraphicsLinkId link = pickLink();
        const auto board = world.shapeBoards().find(link);
        if (board == world.shapeBoards().end() || board->second.shapes().empty()) break;
        auto it = board->second.shapes().begin();
        std::advance(it, in.below(board->second.shapes().size()));
        const Shape again = it->second;
        world.drawShape(link, again);
        break;
      }
      case kRemove:
        world.removeShape(pickLink(), static_cast<ShapeId>(in.below(kShapeIds)) - 2);
        break;
      case kFlood: {
        const GraphicsLinkId link = pickLink();
        // Half way to what a board remembers, or just past it.
        static constexpr size_t kCounts[] = {0, 64, 130};
        const size_t count = flooded ? 0 : kCounts[in.below(3)];
        flooded = true;
        const double shift = in.below(10);
        for (size_t i = 0; i < count; ++i) {
          Shape s;
          s.id = static_cast<ShapeId>(i % kShapeIds);
          s.x = shift + i % 7;
          world.drawShape(link, s);
        }
        break;
      }
      case kOpenBoard:
        if (links.size() < kMaxLinks) links.push_back(world.openGraphicsLink());
        break;
      case kCloseBoard:
        if (!links.empty()) {
          const size_t pick = in.below(links.size());
          world.closeGraphicsLink(links[pick]);
          links.erase(links.begin() + pick);
        }
        break;
      case kRobot: {
        if (robotsMade == kMaxRobots) break;
        ++robotsMade;
        const RobotId robot = world.createRobot().value;
        if (in.below(2)) world.enterSimulation(robot);
        robots.push_back(robot);
        break;
      }
      case kDropRobot:
        if (!robots.empty()) {
          const size_t pick = in.below(robots.size());
          world.disconnectRobot(robots[pick]);
          robots.erase(robots.begin() + pick);
        }
        break;
      case kTick:
        world.tick();
        break;
      case kLook:
        look(world, cache, replica, false);
        break;
      case kJoin: {
        TextReplica page;
        FUZZ_CHECK(page.apply(*cache.fullState()));
        FUZZ_CHECK(page == replica);
        break;
      }
    }
  }
  look(world, cache, replica, true);
  return 0;
}
