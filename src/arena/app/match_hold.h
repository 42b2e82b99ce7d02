// A tournament's match prepared ahead: the arena starts its clients and lets
// them join, then waits on the socket the tournament handed it (named by
// kHoldFdVariable) for its go, which names the CPUs of the place it is
// given. Waiting costs nothing: the clients are blocked on their joins and
// the arena on the socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/streambuf.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MatchHold {
 public:
  // The socket from the environment, kept from the clients; none when the
  // variable is unset or names no socket.
  static std::unique_ptr<MatchHold> fromEnvironment(boost::asio::io_context& io);

  // `go` is called once: with the place's CPUs (empty: no place), or with
  // none when the socket ended without a go (the tournament is gone).
  using GoCallback = std::function<void(std::optional<std::vector<int>> cpus)>;
  void await(GoCallback go);

  MatchHold(boost::asio::io_context& io, int fd);

 private:
  boost::asio::posix::stream_descriptor link_;
  boost::asio::streambuf line_;
};

// "3,4" as CPU numbers; empty text, or anything else, gives none.
std::vector<int> cpusOfGoLine(const std::string& text);
