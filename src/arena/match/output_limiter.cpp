// Per-second windows of relayed lines.
#include "arena/match/output_limiter.h"

// Counts relayed lines in windows that open with the first call after the last one ran out, not on
// whole seconds of the clock. Both admit and notice roll the same window, so they must be given
// times from one clock; a dropped line stays counted until a notice reports it.
void OutputLimiter::roll(Clock::time_point now) {
  if (!started_ || now - windowStart_ >= std::chrono::seconds(1)) {
    started_ = true;
    windowStart_ = now;
    linesInWindow_ = 0;
  }
}

bool OutputLimiter::admit(std::string& line, Clock::time_point now) {
  roll(now);
  if (linesPerSecond_ > 0 && linesInWindow_ >= linesPerSecond_) {
    ++droppedUnreported_;
    ++droppedTotal_;
    return false;
  }
  ++linesInWindow_;
  if (maxLineBytes_ > 0 && line.size() > static_cast<size_t>(maxLineBytes_)) {
    // Cut on a character boundary, so the relayed line stays valid UTF-8.
    size_t cut = static_cast<size_t>(maxLineBytes_);
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    // With a limit of 5 and a two-byte character at bytes 4 and 5, cut steps back to 4, so a
    // 10-byte line reports 6.
    const size_t removed = line.size() - cut;
    line.resize(cut);
    line += " [... " + std::to_string(removed) + " more bytes cut]";
  }
  return true;
}

std::optional<std::string> OutputLimiter::notice(Clock::time_point now, bool final) {
  if (droppedUnreported_ == 0) return std::nullopt;
  // The window may be newer than the drops, so one notice can cover several.
  if (!final && now - windowStart_ < std::chrono::seconds(1)) return std::nullopt;
  std::string text = std::to_string(droppedUnreported_) +
                     (droppedUnreported_ == 1 ? " line" : " lines") + " dropped: more than " +
                     std::to_string(linesPerSecond_) + " lines in a second";
  droppedUnreported_ = 0;
  roll(now);
  return text;
}
