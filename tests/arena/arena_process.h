// Runs the real arena binary for a test: output captured through a pipe,
// every wait bounded, and the process killed if a test leaves it running.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class ArenaProcess {
 public:
  explicit ArenaProcess(const std::vector<std::string>& args);
  ArenaProcess(const ArenaProcess&) = delete;
  ArenaProcess& operator=(const ArenaProcess&) = delete;
  ~ArenaProcess();

  // Reads output until a line that starts with `prefix` has arrived and
  // returns it; nothing when the limit passes or the output ends first.
  std::optional<std::string> waitForLine(const std::string& prefix,
                                         std::chrono::milliseconds limit);
  void signal(int number);
  // The exit status (128 + signal when killed by one), or -1 when the
  // process is still running after `limit`. Collects the rest of the output.
  int wait(std::chrono::milliseconds limit);
  // Standard output and standard error so far, interleaved.
  const std::string& output() const { return output_; }

 private:
  // Reads what is available within `limit`; false at the end of output.
  bool readSome(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int outFd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string output_;
  size_t scanned_ = 0;  // output before this offset has been searched
};

// A scratch folder under the system's temporary one, removed with everything
// in it when the test is done.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "arena-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes `content` to the file `name` in the folder; returns its path.
  std::string file(const std::string& name, const std::string& content, bool executable = false) {
    std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    if (executable) chmod(p.c_str(), 0755);
    return p.string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
