// Writes snapshots to a recording file, one JSON line each, for replay. A
// write that fails (disk full) is reported once and ends the recording; the
// match goes on.
#pragma once

#include <fstream>
#include <string>

class SnapshotRecorder {
 public:
  // Throws std::runtime_error with a message for the user when the file
  // cannot be created.
  explicit SnapshotRecorder(const std::string& path);

  void write(const std::string& line);
  void flush();
  bool failed() const { return failed_; }

 private:
  std::string path_;
  std::ofstream out_;
  bool failed_ = false;
};
