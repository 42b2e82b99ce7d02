// TextReplica: the reading side of the viewer's shape changes
// (arena/viewer/board_cache.h) for the snapshot fuzz target. It parses each
// change with the JSON library's event parser and applies it as a page
// would, keeping every shape as the exact text it arrived as. Comparing
// those texts with shapeText() of the world's shapes then checks the whole
// path without building a document per change, which under the sanitizers
// cost the target most of its speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

class TextReplica {
 public:
  using Shapes = std::map<int32_t, std::string>;  // by id, each shape's text

  // Applies one change; false when it is not valid JSON or not of the form
  // the cache writes (a mistyped field, a shape without an integer id).
  bool apply(const std::string& change) {
    const char* read = change.data();
    Reader reader(*this, read);
    const char* end = change.data() + change.size();
    return nlohmann::json::sax_parse(Tracked{change.data(), &read}, Tracked{end, &read}, &reader) &&
           reader.complete();
  }

  const std::map<uint32_t, Shapes>& boards() const { return boards_; }
  bool operator==(const TextReplica& other) const { return boards_ == other.boards_; }

 private:
  // An iterator over the change that tells the reader how far the parser
  // has read. The parser calls start_object just after taking a '{' and
  // end_object just after taking its '}', so a shape's text is the span
  // between the two.
  struct Tracked {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at;
    const char** read;

    reference operator*() const { return *at; }
    Tracked& operator++() {
      *read = ++at;
      return *this;
    }
    bool operator==(const Tracked& other) const { return at == other.at; }
    bool operator!=(const Tracked& other) const { return at != other.at; }
  };

  // What one entry of "boards" says, applied once the change has ended so
  // that the order of fields does not matter.
  struct Entry {
    bool hasLink = false;
    uint32_t link = 0;
    bool closed = false;
    bool reset = false;
    std::vector<std::pair<int32_t, std::string>> set;
    std::vector<int32_t> remove;
  };

  // Each container the reader is inside, outermost first; a shape's
  // insides are not followed, only their depth.
  enum class Place { kChange, kBoards, kEntry, kSet, kRemove, kShape, kSkipped };

  class Reader {
   public:
    using json = nlohmann::json;
    Reader(TextReplica& replica, const char*& read) : replica_(replica), read_(read) {
      places_.reserve(8);  // a change is five deep at most, outside its shapes
    }

    bool complete() const { return done_ && sawBoards_; }

    bool null() { return scalar(); }
    bool boolean(bool value) {
      if (top() == Place::kShape) return true;
      if (top() == Place::kChange && field_ == "full") {
        full_ = value;
      } else if (top() == Place::kEntry && field_ == "closed") {
        entry_.closed = value;
      } else if (top() == Place::kEntry && field_ == "reset") {
        entry_.reset = value;
      } else {
        return scalar();
      }
      return true;
    }
    bool number_integer(json::number_integer_t value) { return integer(value, true); }
    bool number_unsigned(json::number_unsigned_t value) {
      return integer(static_cast<int64_t>(value), value <= INT64_MAX);
    }
    bool number_float(json::number_float_t, const std::string&) { return scalar(); }
    bool string(std::string&) { return scalar(); }
    bool binary(json::binary_t&) { return false; }

    bool key(std::string& name) {
      if (top() == Place::kShape) {
        if (shapeDepth_ == 0) atId_ = name == "id";
        return true;
      }
      field_ = name;
      return true;
    }

    bool start_object(std::size_t) {
      switch (top()) {
        case Place::kShape:
          ++shapeDepth_;
          return true;
        case Place::kBoards:
          entry_ = Entry{};
          return enter(Place::kEntry);
        case Place::kSet:
          shapeStart_ = read_ - 1;
          shapeDepth_ = 0;
          hasId_ = atId_ = false;
          return enter(Place::kShape);
        default:
          return places_.empty() ? enter(Place::kChange) : skip();
      }
    }
    bool end_object() {
      const Place place = top();
      if (place == Place::kShape) {
        if (shapeDepth_ > 0) {
          --shapeDepth_;
          return true;
        }
        places_.pop_back();
        if (!hasId_ || *shapeStart_ != '{' || read_[-1] != '}') return false;
        entry_.set.emplace_back(id_, std::string(shapeStart_, read_));
        return true;
      }
      places_.pop_back();
      if (place == Place::kEntry) {
        if (!entry_.hasLink) return false;
        pending_.push_back(std::move(entry_));
      } else if (place == Place::kChange) {
        done_ = true;
        if (full_) replica_.boards_.clear();
        for (Entry& entry : pending_) replica_.applyEntry(entry);
      }
      return true;
    }

    bool start_array(std::size_t) {
      if (top() == Place::kShape) {
        ++shapeDepth_;
        return true;
      }
      if (top() == Place::kChange && field_ == "boards") {
        sawBoards_ = true;
        return enter(Place::kBoards);
      }
      if (top() == Place::kEntry && field_ == "set") return enter(Place::kSet);
      if (top() == Place::kEntry && field_ == "remove") return enter(Place::kRemove);
      return skip();
    }
    bool end_array() {
      if (top() == Place::kShape) {
        --shapeDepth_;
        return true;
      }
      places_.pop_back();
      return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
      return false;
    }

   private:
    Place top() const { return places_.empty() ? Place::kSkipped : places_.back(); }
    bool enter(Place place) {
      places_.push_back(place);
      return true;
    }
    // A container where the cache writes none: lists and entries must hold
    // what they should; elsewhere it is a field a page ignores.
    bool skip() {
      if (top() == Place::kSet || top() == Place::kRemove || top() == Place::kBoards) return false;
      return enter(Place::kSkipped);
    }
    // A value that is not one the reader takes: fine inside a shape or a
    // skipped container and for fields the cache does not write; a mistyped
    // field or list item otherwise.
    bool scalar() const {
      switch (top()) {
        case Place::kShape:
        case Place::kSkipped:
          return true;
        case Place::kChange:
          return field_ != "full" && field_ != "boards";
        case Place::kEntry:
          return field_ != "link" && field_ != "closed" && field_ != "reset" && field_ != "set" &&
                 field_ != "remove";
        default:
          return false;
      }
    }

    bool integer(int64_t value, bool fits) {
      const bool inInt32 = fits && value >= INT32_MIN && value <= INT32_MAX;
      if (top() == Place::kShape) {
        if (shapeDepth_ == 0 && atId_) {
          if (!inInt32 || hasId_) return false;
          hasId_ = true;
          id_ = static_cast<int32_t>(value);
        }
        return true;
      }
      if (top() == Place::kRemove) {
        if (!inInt32) return false;
        entry_.remove.push_back(static_cast<int32_t>(value));
        return true;
      }
      if (top() == Place::kEntry && field_ == "link") {
        if (!fits || value < 0 || value > UINT32_MAX) return false;
        entry_.hasLink = true;
        entry_.link = static_cast<uint32_t>(value);
        return true;
      }
      return scalar();
    }

    TextReplica& replica_;
    const char*& read_;  // how far the parser has read
    std::vector<Place> places_;
    std::string field_;  // the last key outside a shape
    bool full_ = false;
    bool sawBoards_ = false;
    bool done_ = false;
    Entry entry_;
    std::vector<Entry> pending_;
    // The shape being read.
    const char* shapeStart_ = nullptr;
    int shapeDepth_ = 0;  // containers open inside it
    bool atId_ = false;   // the last key at its top was "id"
    bool hasId_ = false;
    int32_t id_ = 0;
  };

  void applyEntry(Entry& entry) {
    if (entry.closed) {
      boards_.erase(entry.link);
      return;
    }
    Shapes& shapes = boards_[entry.link];
    if (entry.reset) shapes.clear();
    for (auto& [id, text] : entry.set) shapes[id] = std::move(text);
    for (int32_t id : entry.remove) shapes.erase(id);
  }

  std::map<uint32_t, Shapes> boards_;
};
