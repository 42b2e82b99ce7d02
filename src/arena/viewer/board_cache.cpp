// Keeping the viewer's copy of the boards and writing their changes.
#include "arena/viewer/board_cache.h"

#include "arena/viewer/snapshot.h"
#include "arena/world/world.h"

namespace {

void appendList(std::string& out, const std::vector<const std::string*>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += *items[i];
  }
  out += ']';
}

// Leaves the object open: the caller adds its members and the closing brace. Clearing `first` also
// tells update, at its end, that something was written.
void openEntry(std::string& out, bool& first, GraphicsLinkId link) {
  if (!first) out += ',';
  first = false;
  out += "{\"link\":";
  out += std::to_string(link);
}

// Takes `cost` from what is left of this update's share; the first board
// always fits, so that a board larger than the share still goes out.
bool spend(size_t& budget, size_t cost) {
  // A board is taken whole while anything is left: from 5000, a cost of 3000 leaves 2000, a cost
  // of 4000 still passes and leaves 0, and after that even a cost of 0 is refused.
  if (budget == 0) return false;
  budget = cost >= budget ? 0 : budget - cost;
  return true;
}

}  // namespace

void BoardCache::fill(GraphicsLinkId link, const ShapeBoard& source, Board& board) {
  board.shapes.clear();
  for (const auto& [id, shape] : source.shapes()) {
    board.shapes.emplace_hint(board.shapes.end(), id, shapeText(link, shape));
  }
  board.version = source.version();
}

void BoardCache::appendBoard(std::string& out, GraphicsLinkId, const Board& board) {
  // Grown once: a board can hold many thousands of shapes.
  size_t room = out.size() + 32;
  // The fixed text written below takes 23 of the 32 bytes; the extra byte per shape is for its
  // comma.
  for (const auto& entry : board.shapes) room += entry.second.size() + 1;
  out.reserve(room);
  out += ",\"reset\":true,\"set\":[";
  bool first = true;
  for (const auto& entry : board.shapes) {
    if (!first) out += ',';
    first = false;
    out += entry.second;
  }
  out += "]}";
}

// Walks the world's boards and the copy in step, which needs both in ascending order of link. With
// links 1 and 3 in the world and 1 and 2 in the copy, 1 is compared by version, 2 is reported
// closed and 3 is sent whole.
std::string BoardCache::update(const World& world) {
  std::string out = "{\"full\":false,\"boards\":[";
  bool first = true;
  size_t budget = kShapesPerUpdate;
  const auto& sources = world.shapeBoards();
  auto source = sources.begin();
  auto mine = boards_.begin();
  while (source != sources.end() || mine != boards_.end()) {
    if (source == sources.end() || (mine != boards_.end() && mine->first < source->first)) {
      openEntry(out, first, mine->first);
      out += ",\"closed\":true}";
      mine = boards_.erase(mine);
      continue;
    }
    const GraphicsLinkId link = source->first;
    if (mine == boards_.end() || source->first < mine->first) {
      // A new board that is put off gets no entry in the copy, so the next update meets it as new
      // again.
      if (!spend(budget, source->second.shapes().size())) {
        ++source;
        continue;
      }
      mine = boards_.emplace_hint(mine, link, Board{});
      fill(link, source->second, mine->second);
      openEntry(out, first, link);
      appendBoard(out, link, mine->second);
      ++source;
      ++mine;
      continue;
    }
    Board& board = mine->second;
    const ShapeBoard& current = source->second;
    ++source;
    ++mine;
    if (board.version == current.version()) continue;
    const bool known = current.changedSince(board.version, changed_);
    // When put off, board.version stays as it was, so a later update asks for the changes since
    // that same version.
    if (!spend(budget, known ? changed_.size() : current.shapes().size())) continue;
    if (!known) {
      fill(link, current, board);
      openEntry(out, first, link);
      appendBoard(out, link, board);
      continue;
    }
    std::vector<const std::string*> set;
    std::string removed = "[";
    for (ShapeId id : changed_) {
      auto now = current.shapes().find(id);
      if (now == current.shapes().end()) {
        if (board.shapes.erase(id) == 0) continue;  // added and removed in between
        if (removed.size() > 1) removed += ',';
        removed += std::to_string(id);
        continue;
      }
      std::string& text = board.shapes[id];
      text = shapeText(link, now->second);
      // Map nodes keep their address while other ids are added or erased, so the pointer holds
      // until appendList reads it.
      set.push_back(&text);
    }
    removed += ']';
    board.version = current.version();
    // A size of 2 is the bare "[]": nothing to tell the pages, though the version has moved on.
    if (set.empty() && removed.size() == 2) continue;
    openEntry(out, first, link);
    out += ",\"set\":";
    appendList(out, set);
    out += ",\"remove\":";
    out += removed;
    out += '}';
  }
  if (first) return std::string();
  full_.reset();
  out += "]}";
  return out;
}

// Boards that update put off appear here in their old state or not at all, so the changes of the
// next update still apply on top of this text.
std::shared_ptr<const std::string> BoardCache::fullState() {
  if (full_) return full_;
  std::string out = "{\"full\":true,\"boards\":[";
  bool first = true;
  for (const auto& [link, board] : boards_) {
    openEntry(out, first, link);
    appendBoard(out, link, board);
  }
  out += "]}";
  full_ = std::make_shared<const std::string>(std::move(out));
  return full_;
}

size_t BoardCache::shapeCount() const {
  size_t count = 0;
  for (const auto& entry : boards_) count += entry.second.shapes.size();
  return count;
}

std::string withShapeChanges(std::string snapshotLine, const std::string& changes) {
  // Given {"tick":7}, the result is {"tick":7,"shapeChanges":...}. A line that does not end in a
  // brace comes back without the changes.
  if (changes.empty() || snapshotLine.empty() || snapshotLine.back() != '}') return snapshotLine;
  snapshotLine.pop_back();
  // An object with no members yet takes no separating comma.
  if (snapshotLine.back() != '{') snapshotLine += ',';
  snapshotLine += "\"shapeChanges\":";
  snapshotLine += changes;
  snapshotLine += '}';
  return snapshotLine;
}
