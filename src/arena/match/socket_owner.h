// Which process holds a TCP connection: the runner learns from the server
// the client-side port of each new robot link and finds, through /proc,
// which of its clients owns that socket. A script cannot claim to be
// another client, since the kernel answers, not the script.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

// The socket inode of the TCP connection from local port `localPort` to
// remote port `remotePort`, from /proc/net/tcp and /proc/net/tcp6.
std::optional<unsigned long> tcpSocketInode(uint16_t localPort, uint16_t remotePort);

// True when process `pid` has the socket with inode `inode` open.
bool processHoldsSocket(pid_t pid, unsigned long inode);
