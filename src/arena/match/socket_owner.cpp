// /proc/net/tcp rows and /proc/PID/fd links.
#include "arena/match/socket_owner.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// "0100007F:1F90" -> 0x1F90.
std::optional<uint16_t> portOf(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    // stoul throws when no hex digit follows the colon; the empty result then equals no port in
    // findIn.
    return static_cast<uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<unsigned long> findIn(const char* table, uint16_t localPort, uint16_t remotePort) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    // Only the ports are compared, not the addresses. The order picks the client's end: on the
    // same machine the server's end has its own row with the two swapped.
    if (portOf(local) != localPort || portOf(remote) != remotePort) continue;
    try {
      unsigned long value = std::stoul(inode);
      // A connection that no longer belongs to a socket, as in TIME_WAIT, is listed with inode 0,
      // so the search goes on.
      if (value != 0) return value;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned long> tcpSocketInode(uint16_t localPort, uint16_t remotePort) {
  if (auto inode = findIn("/proc/net/tcp", localPort, remotePort)) return inode;
  // A connection made through an IPv6 socket is listed only here.
  return findIn("/proc/net/tcp6", localPort, remotePort);
}

bool processHoldsSocket(pid_t pid, unsigned long inode) {
  // The text the kernel gives as the link target of a socket's descriptor.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return false;
  // The process may end while its descriptors are listed.
  for (fs::directory_iterator end; fds != end; fds.increment(error)) {
    if (error) return false;
    fs::path target = fs::read_symlink(fds->path(), error);
    // A descriptor closed since it was listed fails to read and is passed over; the next increment
    // sets the error anew.
    if (!error && target.string() == wanted) return true;
  }
  return false;
}
