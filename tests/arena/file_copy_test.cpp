// The runner's file copy under a storm of signals whose handler does not
// ask for interrupted calls to be restarted: a copy from a pipe that fills
// slowly has its reads interrupted again and again, and still copies every
// byte; a regular file copies whole; a missing source says why.
#include "arena/match/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<int> interruptions{0};
void countInterruption(int) {
  interruptions.fetch_add(1, std::memory_order_relaxed);
}

// SIGUSR1 at the calling thread, `gap` apart (none: as fast as they can be
// sent), while alive, with a handler that leaves interrupted calls failing
// with EINTR.
class SignalStorm {
 public:
  explicit SignalStorm(std::chrono::microseconds gap) : target_(pthread_self()) {
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGUSR1, &action, &old_);
    thread_ = std::thread([this, gap] {
      while (!stop_) {
        pthread_kill(target_, SIGUSR1);
        if (gap > 0us) std::this_thread::sleep_for(gap);
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "file-copy-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string patterned(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return text;
}

TEST(FileCopy, ReadsInterruptedBySignalsAreRetried) {
  Scratch dir;
  const std::string fifo = dir.path("slow");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = patterned(256 * 1024);
  // The writer trickles the text in, so the copy waits in read (and in
  // open, for the writer) while the signals arrive.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    for (size_t at = 0; at < text.size(); at += 4096) {
      out.write(text.data() + at, 4096);
      out.flush();
      std::this_thread::sleep_for(1ms);
    }
  });
  const int before = interruptions.load();
  bool copied;
  std::string error;
  {
    SignalStorm storm(20us);
    copied = copyFileWhole(fifo, dir.path("copy"), error);
  }
  if (!copied) {
    // Let the writer finish, so that a failing copy fails the test rather
    // than leaving the writer blocked on the pipe.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    fcntl(fd, F_SETFL, 0);
    char sink[4096];
    while (read(fd, sink, sizeof sink) != 0) {
    }
    close(fd);
  }
  writer.join();
  ASSERT_TRUE(copied) << error;
  // On a loaded machine the storm's thread may get few turns; one signal
  // that reached the copy is enough to show the path.
  EXPECT_GT(interruptions.load() - before, 0) << "the storm did not reach the copy";
  EXPECT_TRUE(readAll(dir.path("copy")) == text) << "the copy differs from what was written";
}

TEST(FileCopy, RegularFilesCopyWholeEvenUnderSignals) {
  Scratch dir;
  const std::string text = patterned(3 * 1024 * 1024 + 17);
  std::ofstream(dir.path("library.js"), std::ios::binary) << text;
  std::ofstream(dir.path("copy"), std::ios::binary) << std::string(5 * 1024 * 1024, 'x');
  // The standard library's copy fails most rounds with "Interrupted system
  // call" here.
  SignalStorm storm(0us);
  for (int round = 0; round < 20; ++round) {
    std::string error;
    ASSERT_TRUE(copyFileWhole(dir.path("library.js"), dir.path("copy"), error)) << error;
    ASSERT_TRUE(readAll(dir.path("copy")) == text) << "round " << round;  // emptied first
  }
}

TEST(FileCopy, SaysWhyItCannot) {
  Scratch dir;
  std::ofstream(dir.path("there"), std::ios::binary) << "x";
  struct Case {
    std::string from, to, error;
  };
  const Case cases[] = {
      {dir.path("missing"), dir.path("copy"), "No such file or directory"},
      {dir.path("there"), dir.path("no/such/folder"), "No such file or directory"},
      {dir.path(""), dir.path("copy2"), "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(copyFileWhole(c.from, c.to, error)) << c.from;
    EXPECT_EQ(error, c.error) << c.from << " -> " << c.to;
  }
}

}  // namespace
