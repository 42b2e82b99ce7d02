// Writes snapshots to a recording file, one JSON line each, for replay. A
// file named *.gz is written gzip-compressed (the viewer page and --replay
// read both kinds): the lines of a match repeat each other closely, so a
// compressed recording is about a fifteenth of the plain one. The
// compressed stream is flushed to a whole block at each flush(), so a
// recording cut off by a killed arena still holds every line up to then. A
// write that fails (disk full) is reported once and ends the recording; the
// match goes on.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

// Whether a recording at `path` is (to be) gzip-compressed: its name ends
// in ".gz".
bool isCompressedRecording(std::string_view path);

class SnapshotRecorder {
 public:
  // Throws std::runtime_error with a message for the user when the file
  // cannot be created.
  explicit SnapshotRecorder(const std::string& path);
  ~SnapshotRecorder();
  SnapshotRecorder(const SnapshotRecorder&) = delete;
  SnapshotRecorder& operator=(const SnapshotRecorder&) = delete;

  void write(const std::string& line);
  void flush();
  bool failed() const { return failed_; }

 private:
  void fail();

  std::string path_;
  std::ofstream out_;     // a plain recording
  void* gzip_ = nullptr;  // a compressed one: zlib's gzFile
  bool failed_ = false;
};
