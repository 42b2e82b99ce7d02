// Drawing the progress bar and the periodic lines.
#include "arena/tournament/progress.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBarInterval = std::chrono::milliseconds(250);
constexpr auto kLineInterval = std::chrono::seconds(10);
constexpr int kBarWidth = 30;

}  // namespace

// lastDraw_ starts at the start time, so the first periodic line comes only after a full interval.
Progress::Progress(std::ostream& out, bool terminal, bool verbose, int total)
    : out_(out),
      terminal_(terminal),
      verbose_(verbose),
      total_(total),
      start_(Clock::now()),
      lastDraw_(start_) {}

std::string Progress::clockText(double seconds) {
  // Rounded before the format is chosen: 3599.6 s becomes 3600 and reads "1:00:00", not "60:00".
  long total = static_cast<long>(std::lround(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string Progress::statusText(int done, int total, double elapsed, int width) {
  std::string text;
  if (width > 0) {
    // Rounded down, so the bar is full only when all are done: 5 of 12 at width 30 fills 12. A
    // total of 0 gives a full bar instead of a division by zero.
    int filled = total > 0 ? done * width / total : width;
    text = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
  }
  text += std::to_string(done) + "/" + std::to_string(total) + " matches, " + clockText(elapsed) +
          " elapsed";
  if (done > 0 && done < total) {
    // The mean time per finished match times those left: 3 of 12 after 60 s gives 20 × 9 = 180 s,
    // "3:00".
    text += ", about " + clockText(elapsed / done * (total - done)) + " left";
  }
  return text;
}

double Progress::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::clearBar() {
  // Returns to the line's start and erases it.
  if (terminal_ && barShown_) out_ << "\r\033[K";
  barShown_ = false;
}

void Progress::draw() {
  // Each draw restarts the interval that tick() measures.
  lastDraw_ = Clock::now();
  if (terminal_) {
    out_ << "\r\033[K" << statusText(done_, total_, elapsed(), kBarWidth) << std::flush;
    barShown_ = true;
  } else {
    out_ << "tournament: " << statusText(done_, total_, elapsed(), 0) << std::endl;
  }
}

void Progress::matchFinished(const std::string& line) {
  ++done_;
  if (verbose_) {
    // Without this the line would be written onto the end of the bar.
    clearBar();
    out_ << line << std::endl;
  }
  if (terminal_) draw();
}

void Progress::tick() {
  auto since = Clock::now() - lastDraw_;
  if (terminal_ ? since >= kBarInterval : since >= kLineInterval) draw();
}

void Progress::finish() {
  if (terminal_) {
    draw();
    // The bar is drawn without a newline, so one is added here.
    out_ << "\n";
    barShown_ = false;
  } else {
    draw();
  }
  out_ << std::flush;
}
