#pragma once
// Servers that stop answering, for the tests of moves and put-backs on them:
// a server's processes stopped (kill -STOP) and continued, the move run in a
// process of its own as a window's task runs it, and what the server's
// folder holds.
#include "base/FileIo.h"
#include "base/ProcessSockets.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "base/testsupport/Waits.h"
#include "tarvon3/remote/TransferTools.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarvon::test {

// The process and every process below it (a server's sessions).
inline std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // pid (comm) state ppid ...: the name may hold blanks and brackets.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      const std::vector<std::string> fields = Split(stat.substr(close + 2), ' ');
      if (fields.size() > 1) children[static_cast<pid_t>(std::atoi(fields[1].c_str()))].push_back(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const pid_t child : children[tree[i]]) tree.push_back(child);
  return tree;
}

inline void SignalTree(pid_t root, int signal) {
  for (const pid_t pid : ProcessTree(root)) ::kill(pid, signal);
}

// Whether a process of the server's tree still holds a TCP connection (any
// socket of it not listening): a session whose client is gone ends only once
// it has carried out what the client had sent.
inline bool ServerHoldsAConnection(pid_t server) {
  for (const pid_t pid : ProcessTree(server))
    for (const TTcpSocket& socket : TcpSocketsOf(pid))
      if (!socket.Listening) return true;
  return false;
}

// Lets the server's processes go on after a stop whose clients have given up
// (their programs ended or were killed), and waits until the server has
// carried out what they had sent before they gave up and closed their
// connections: a stopped session goes on with the renames or put-backs its
// client sent, and a put-back started before then would race it.
inline void ContinueServerAfterItsClientsLeft(pid_t server) {
  SignalTree(server, SIGCONT);
  EXPECT_TRUE(WaitUntil([&] { return !ServerHoldsAConnection(server); }, kHungAfter, std::chrono::milliseconds(50)))
      << "the server still held its gone clients' connections";
}

inline pid_t ServerPid(TRoute route) { return route == TRoute::FtpCurl ? GServers->Ftp->Pid() : GServers->Ssh->Pid(); }

// The tree of a server folder without the test server's own markers.
inline std::vector<std::string> ServerTree(const std::string& folder) {
  std::vector<std::string> tree;
  if (!PathExists(folder)) return tree;
  for (const std::string& entry : LocalTreeListing(folder))
    if (!StartsWith(entry, "held-transfers") && !StartsWith(entry, "release-transfers") &&
        !StartsWith(entry, "flickering-names"))
      tree.push_back(entry);
  return tree;
}

// Stops the server's processes, and bounds what the move in this process
// then waits for: the stall limit and the put-back after a failure.
inline void StopServerForTheMove(pid_t server) {
  SignalTree(server, SIGSTOP);
  SetPutBackLimitMs(500);
  SetTransferStallLimitMs(2000);
}

// Runs move in a process of its own, as a window's task runs it, and waits
// for its end (only a move that hangs reaches the ceiling: it is killed
// then); the server goes on afterwards, and has ended the move's sessions
// when this returns. Whether it ended of itself, with
// status its exit status.
inline bool RunMoveInAChild(const std::function<void()>& move, pid_t server, int& status) {
  const pid_t child = ::fork();
  if (child == 0) {
    move();
    ::_exit(0);
  }
  const bool ended = child > 0 && WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kHungAfter,
                                            std::chrono::milliseconds(50));
  if (child > 0 && !ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ContinueServerAfterItsClientsLeft(server);
  return ended;
}

}  // namespace tarvon::test
