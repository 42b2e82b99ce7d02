// Read and write loops that go on after EINTR and after short writes.
#include "arena/match/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data`; false on an error other than EINTR.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool copyFileWhole(const std::string& from, const std::string& to, std::string& error) {
  const int in = openRetrying(from.c_str(), O_RDONLY);
  if (in < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int out = openRetrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    error = std::strerror(errno);
    ::close(in);
    return false;
  }
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buffer, static_cast<size_t>(n))) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
  }
  ::close(in);
  // Not retried: on Linux the descriptor is gone even when close says EINTR.
  if (::close(out) != 0 && ok && errno != EINTR) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}
