// The minimal responder: a single-threaded epoll server that accepts robot
// links, answers the handshake with 1 and every request frame at once with
// the same fixed getHealth reply (empty error text, health 100). It does no
// work per command, so it is the floor that any server's per-exchange cost is
// compared against. Prints "port N" once listening; runs until SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;
void onSignal(int) {
  stopping = 1;
}

// uint32 length 14, then tag 3 + length 0 (the empty error text), then tag 2
// + the double 100.0.
const std::vector<char>& fixedReply() {
  static const std::vector<char> reply = [] {
    std::vector<char> r(4 + 5 + 9);
    uint32_t length = 14;
    std::memcpy(r.data(), &length, 4);
    r[4] = 3;
    r[9] = 2;
    double health = 100.0;
    std::memcpy(r.data() + 10, &health, 8);
    return r;
  }();
  return reply;
}

int32_t int32At(const std::vector<char>& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

struct Link {
  int fd = -1;
  bool accepted = false;     // handshake done
  bool watchingOut = false;  // registered for EPOLLOUT
  std::vector<char> in;
  std::vector<char> out;
};

// Consumes whatever complete handshake or frames `in` holds; appends the
// replies to `out`. False when the peer sent something unusable.
bool consume(Link& link) {
  size_t at = 0;
  if (!link.accepted) {
    if (link.in.size() < 12) return true;
    int32_t nameLength = int32At(link.in, 8);
    if (nameLength < 0 || nameLength > 1024) return false;
    size_t size = 16 + static_cast<size_t>(nameLength);
    if (link.in.size() < size) return true;
    link.out.push_back(1);
    link.accepted = true;
    at = size;
  }
  const std::vector<char>& reply = fixedReply();
  while (link.in.size() - at >= 8) {
    int32_t length = int32At(link.in, at + 4);
    if (length < 0 || length > (1 << 20)) return false;
    size_t size = 8 + static_cast<size_t>(length);
    if (link.in.size() - at < size) break;
    link.out.insert(link.out.end(), reply.begin(), reply.end());
    at += size;
  }
  link.in.erase(link.in.begin(), link.in.begin() + static_cast<long>(at));
  return true;
}

// Writes what it can; the rest waits for EPOLLOUT.
bool flush(Link& link) {
  size_t sent = 0;
  while (sent < link.out.size()) {
    ssize_t n = ::send(link.fd, link.out.data() + sent, link.out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  link.out.erase(link.out.begin(), link.out.begin() + static_cast<long>(sent));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1024) != 0) {
    std::perror("responder: listen");
    return 1;
  }
  socklen_t addressSize = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressSize);
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);

  std::unordered_map<int, std::unique_ptr<Link>> links;
  auto drop = [&](int fd) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    links.erase(fd);
  };

  std::vector<epoll_event> ready(256);
  char buffer[65536];
  while (!stopping) {
    int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 500);
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        for (;;) {
          int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.fd = client;
          ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &e);
          auto link = std::make_unique<Link>();
          link->fd = client;
          links[client] = std::move(link);
        }
        continue;
      }
      auto found = links.find(fd);
      if (found == links.end()) continue;
      Link& link = *found->second;
      bool alive = true;
      if (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          link.in.insert(link.in.end(), buffer, buffer + n);
          alive = consume(link);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          alive = false;
        }
      }
      if (alive) alive = flush(link);
      if (!alive) {
        drop(fd);
        continue;
      }
      // Ask for EPOLLOUT only while a reply is stuck behind a full buffer.
      const bool waiting = !link.out.empty();
      if (waiting != link.watchingOut) {
        epoll_event e{};
        e.events = EPOLLIN | (waiting ? EPOLLOUT : 0u);
        e.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &e);
        link.watchingOut = waiting;
      }
    }
  }
  for (auto& entry : links) ::close(entry.first);
  ::close(listener);
  return 0;
}
