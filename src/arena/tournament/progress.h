// How a running tournament shows its progress: on a terminal one bar that
// is redrawn in place (matches done / total, elapsed, an estimate of the
// rest); otherwise a plain line now and then. With verbose, a line per
// finished match as well.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

class Progress {
 public:
  Progress(std::ostream& out, bool terminal, bool verbose, int total);

  // One match finished; `line` says how (printed only when verbose).
  void matchFinished(const std::string& line);
  // Called between polls: redraws the bar or prints the periodic line when due.
  void tick();
  // Last update; leaves the terminal's cursor on a fresh line.
  void finish();

  // "1:05", "12:00:03"
  static std::string clockText(double seconds);
  // The text of the bar or line for `done` of `total` after `elapsed` seconds.
  static std::string statusText(int done, int total, double elapsed, int width);

 private:
  double elapsed() const;
  void draw();
  void clearBar();

  std::ostream& out_;
  bool terminal_;
  bool verbose_;
  int total_;
  int done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  bool barShown_ = false;
};
