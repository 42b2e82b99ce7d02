// The reading side of the shape changes (board_cache.h): the shapes a page
// holds after applying each change in turn. The page does the same in
// viewer.js; here it lets tests check that the changes always rebuild
// exactly the world's shapes. (The fuzz target has a lighter one that keeps
// texts, fuzz/support/text_replica.h.)
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

class ShapeReplica {
 public:
  // Applies one change object; false when it is not of the expected form.
  // Taken by value: a change parsed for this call gives up its shapes
  // instead of having them copied.
  bool apply(nlohmann::json change) {
    if (!change.is_object() || !change.contains("boards") || !change["boards"].is_array()) {
      return false;
    }
    if (change.value("full", false)) boards_.clear();
    for (nlohmann::json& board : change["boards"]) {
      if (!board.contains("link")) return false;
      const uint32_t link = board["link"].get<uint32_t>();
      if (board.value("closed", false)) {
        boards_.erase(link);
        continue;
      }
      auto& shapes = boards_[link];
      if (board.value("reset", false)) shapes.clear();
      if (board.contains("set")) {
        for (nlohmann::json& shape : board["set"]) {
          const int32_t id = shape["id"].get<int32_t>();
          shapes[id] = std::move(shape);
        }
      }
      if (board.contains("remove")) {
        for (const nlohmann::json& id : board["remove"]) shapes.erase(id.get<int32_t>());
      }
    }
    return true;
  }

  // Whether the shapes held are exactly `list`, in its order (a snapshot's
  // "shapes"), without copying either.
  bool holdsExactly(const nlohmann::json& list) const {
    if (!list.is_array()) return false;
    auto expected = list.begin();
    for (const auto& [link, shapes] : boards_) {
      for (const auto& [id, shape] : shapes) {
        if (expected == list.end() || *expected != shape) return false;
        ++expected;
      }
    }
    return expected == list.end();
  }

  // Every shape held, by link and then id: the order of a snapshot's list.
  nlohmann::json shapes() const {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& [link, shapes] : boards_) {
      for (const auto& [id, shape] : shapes) all.push_back(shape);
    }
    return all;
  }

 private:
  std::map<uint32_t, std::map<int32_t, nlohmann::json>> boards_;
};
