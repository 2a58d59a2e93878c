/*
 * Joins two of the system's views by socket inode: the links in a process's fd folder give the
 * inodes it holds, and a TCP table row whose inode is among them becomes a result. The fd folder
 * is read first, so a process that shows no socket costs no table read. IPv4 rows come before IPv6
 * ones.
 */
#include "ProcessSockets.h"

#include "Errors.h"
#include "FileIo.h"
#include "Strings.h"

#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tarvon {

namespace {

// The inodes of the sockets among the process's open files ("socket:[12345]").
std::set<std::string> SocketInodesOf(pid_t pid) {
  std::set<std::string> inodes;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    char target[64];
    // readlinkat adds no closing zero, so the length is n. "." and ".." are no links, fail here
    // and are passed over.
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    // Of the 14 characters of "socket:[12345]", 8 are skipped and 14 - 9 = 5 kept: "12345".
    if (StartsWith(link, "socket:[")) inodes.insert(link.substr(8, link.size() - 9));
  }
  ::closedir(dir);
  return inodes;
}

// The sockets of one address family's table whose inode is among inodes.
void AddSocketsOf(const char* table, const std::set<std::string>& inodes, std::vector<TTcpSocket>& sockets) {
  std::string text;
  try {
    text = ReadFileBytes(table);
  } catch (const EError&) {
    return;
  }
  for (const std::string& line : Split(text, '\n')) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // The table's heading has enough words to pass the read above, but its "local_address" holds
    // no colon.
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos || inodes.count(inode) == 0) continue;
    // The port is hex: "0100007F:1F90" gives 8080.
    sockets.push_back({static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16)),
                       state == "0A"});  // 0A: listening
  }
}

}  // namespace

std::vector<TTcpSocket> TcpSocketsOf(pid_t pid) {
  std::vector<TTcpSocket> sockets;
  if (pid <= 0) return sockets;
  const std::set<std::string> inodes = SocketInodesOf(pid);
  if (inodes.empty()) return sockets;
  AddSocketsOf("/proc/net/tcp", inodes, sockets);
  AddSocketsOf("/proc/net/tcp6", inodes, sockets);
  return sockets;
}

}  // namespace tarvon
