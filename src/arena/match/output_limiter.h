// How much of a client's output the runner relays: at most so many lines in
// each second and so many bytes of each line. Lines past the rate are
// counted and dropped, and one notice per second says how many went, so a
// robot printing in a loop neither floods the arena's log and the viewer nor
// hides that it did. The seconds are those of the match's clock: the wall
// clock, or a lockstep match's virtual time (handed in as time points from
// the clock's zero), so that equal lockstep matches drop equal lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class OutputLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  OutputLimiter(int linesPerSecond, int maxLineBytes)
      : linesPerSecond_(linesPerSecond), maxLineBytes_(maxLineBytes) {}

  // Whether `line` is relayed at `now`; a relayed line longer than the limit
  // is cut, with the number of bytes cut said at its end.
  bool admit(std::string& line, Clock::time_point now);

  // The notice for the lines dropped in a second that has ended by `now`
  // (or in any second when `final`), at most once per second; nothing when
  // none were dropped.
  std::optional<std::string> notice(Clock::time_point now, bool final = false);

  uint64_t droppedTotal() const { return droppedTotal_; }

 private:
  void roll(Clock::time_point now);

  int linesPerSecond_;
  int maxLineBytes_;
  Clock::time_point windowStart_{};
  bool started_ = false;
  int linesInWindow_ = 0;
  uint64_t droppedUnreported_ = 0;
  uint64_t droppedTotal_ = 0;
};
