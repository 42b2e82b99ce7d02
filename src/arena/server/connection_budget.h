// What the arena's connections share so that many of them together cost
// bounded memory: a cap on the bytes held by request frames still being
// received, across every connection. A small frame split across reads is
// not counted (a well-behaved client's frames are small), so the cap only
// ever stops a connection that holds a large frame open.
#pragma once

#include <cstddef>

class FrameBudget {
 public:
  // Frames up to this payload size are held without being counted.
  static constexpr size_t kUncountedBytes = 4096;

  explicit FrameBudget(size_t limit) : limit_(limit) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Counts `bytes` of a new unfinished frame; false (nothing counted) when
  // that would pass the cap.
  bool reserve(size_t bytes) {
    if (bytes <= kUncountedBytes) return true;
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
  }
  // Gives back what a matching reserve counted.
  void release(size_t bytes) {
    if (bytes <= kUncountedBytes) return;
    held_ -= bytes < held_ ? bytes : held_;
  }

  size_t held() const { return held_; }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  size_t held_ = 0;
};
