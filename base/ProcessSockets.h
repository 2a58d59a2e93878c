#pragma once
// The TCP sockets a process holds open, as the system's tables show them
// ("/proc/net/tcp" and "/proc/net/tcp6", matched to the process's open
// files by inode): to tell whether a program listens on a port, or still
// holds a connection. Sockets of other processes are not seen, nor those of
// a process this one may not look into. Never fails; any thread.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvon {

struct TTcpSocket {
  int LocalPort = 0;
  bool Listening = false;  // otherwise a connection, in any state
};

std::vector<TTcpSocket> TcpSocketsOf(pid_t pid);

}  // namespace tarvon
