// Reading the go of a match prepared ahead.
#include "arena/app/match_hold.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/read_until.hpp>
#include <istream>
#include <sstream>
#include <string>

#include "arena/match/match_runner.h"

// Returns null for an ordinary match, so a caller must test the result before using it.
std::unique_ptr<MatchHold> MatchHold::fromEnvironment(boost::asio::io_context& io) {
  const char* text = std::getenv(kHoldFdVariable);
  if (!text) return nullptr;
  const int fd = std::atoi(text);
  // The variable goes and the descriptor is marked close-on-exec below, so programs started later
  // inherit neither.
  unsetenv(kHoldFdVariable);
  struct stat st;
  // atoi gives 0 for text that is no number, so the test against the standard streams refuses that
  // too.
  if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<MatchHold>(io, fd);
}

MatchHold::MatchHold(boost::asio::io_context& io, int fd) : link_(io, fd) {}

// The handler keeps a bare `this`, so the hold must outlive the pending read.
void MatchHold::await(GoCallback go) {
  boost::asio::async_read_until(
      link_, line_, '\n',
      [this, go = std::move(go)](const boost::system::error_code& error, size_t) {
        if (error) {
          go(std::nullopt);
          return;
        }
        std::istream in(&line_);
        std::string text;
        std::getline(in, text);
        boost::system::error_code ignored;
        link_.close(ignored);
        go(cpusOfGoLine(text));
      });
}

std::vector<int> cpusOfGoLine(const std::string& text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) {
    // One bad word drops the whole list: "3,x" gives no CPUs, not CPU 3. At most six digits also
    // keeps std::stoi from overflowing.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        word.size() > 6) {
      return {};
    }
    cpus.push_back(std::stoi(word));
  }
  return cpus;
}
