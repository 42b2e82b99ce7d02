// Recording snapshots as JSON lines, plain or gzip-compressed.
#include "arena/viewer/snapshot_recorder.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace {

// zlib's default level: within a few per cent of its best on snapshot
// lines, at a small share of a lockstep match's time.
constexpr const char* kGzipMode = "wb6";
// Larger than zlib's 8 KiB default: one snapshot of a crowded match is
// about that big on its own.
constexpr unsigned kGzipBuffer = 128 * 1024;

gzFile gz(void* file) {
  return static_cast<gzFile>(file);
}

}  // namespace

bool isCompressedRecording(std::string_view path) {
  constexpr std::string_view suffix = ".gz";
  return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
}

SnapshotRecorder::SnapshotRecorder(const std::string& path) : path_(path) {
  if (isCompressedRecording(path)) {
    gzFile file = gzopen(path.c_str(), kGzipMode);
    if (file) gzbuffer(file, kGzipBuffer);
    gzip_ = file;
    if (!gzip_) throw std::runtime_error("viewer: cannot write the recording " + path);
    return;
  }
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("viewer: cannot write the recording " + path);
}

SnapshotRecorder::~SnapshotRecorder() {
  // Closing writes the compressed stream's end; a plain file closes itself.
  if (gzip_) gzclose(gz(gzip_));
}

void SnapshotRecorder::write(const std::string& line) {
  if (failed_) return;
  if (gzip_) {
    const bool written =
        (line.empty() || gzwrite(gz(gzip_), line.data(), static_cast<unsigned>(line.size())) > 0) &&
        gzputc(gz(gzip_), '\n') == '\n';
    if (!written) fail();
    return;
  }
  out_ << line << '\n';
  if (!out_) fail();
}

void SnapshotRecorder::flush() {
  if (failed_) return;
  if (gzip_) {
    if (gzflush(gz(gzip_), Z_SYNC_FLUSH) != Z_OK) fail();
    return;
  }
  out_.flush();
}

void SnapshotRecorder::fail() {
  failed_ = true;
  std::printf("arena: viewer: writing the recording %s failed; recording stopped\n", path_.c_str());
  std::fflush(stdout);
}
