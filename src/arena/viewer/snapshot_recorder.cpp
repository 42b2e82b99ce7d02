// Recording snapshots as JSON lines.
#include "arena/viewer/snapshot_recorder.h"

#include <cstdio>
#include <stdexcept>

SnapshotRecorder::SnapshotRecorder(const std::string& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error("viewer: cannot write the recording " + path);
}

void SnapshotRecorder::write(const std::string& line) {
  if (failed_) return;
  out_ << line << '\n';
  if (!out_) {
    failed_ = true;
    std::printf("arena: viewer: writing the recording %s failed; recording stopped\n",
                path_.c_str());
    std::fflush(stdout);
  }
}

void SnapshotRecorder::flush() {
  if (failed_) return;
  out_.flush();
}
