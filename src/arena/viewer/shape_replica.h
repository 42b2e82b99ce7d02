// The reading side of the shape changes (board_cache.h): the shapes a page
// holds after applying each change in turn. The page does the same in
// viewer.js; here it lets tests and the fuzz target check that the changes
// always rebuild exactly the world's shapes.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

class ShapeReplica {
 public:
  // Applies one change object; false when it is not of the expected form.
  bool apply(const nlohmann::json& change) {
    if (!change.is_object() || !change.contains("boards") || !change["boards"].is_array()) {
      return false;
    }
    if (change.value("full", false)) boards_.clear();
    for (const nlohmann::json& board : change["boards"]) {
      if (!board.contains("link")) return false;
      const uint32_t link = board["link"].get<uint32_t>();
      if (board.value("closed", false)) {
        boards_.erase(link);
        continue;
      }
      auto& shapes = boards_[link];
      if (board.value("reset", false)) shapes.clear();
      if (board.contains("set")) {
        for (const nlohmann::json& shape : board["set"]) shapes[shape["id"].get<int32_t>()] = shape;
      }
      if (board.contains("remove")) {
        for (const nlohmann::json& id : board["remove"]) shapes.erase(id.get<int32_t>());
      }
    }
    return true;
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
