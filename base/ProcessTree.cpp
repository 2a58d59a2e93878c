#include "ProcessTree.h"

#include "Process.h"
#include "RunSteps.h"
#include "TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <vector>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvon {

namespace {

std::string LockPath(pid_t pid) {
  return PrivateTempDir() + "/proc-" + std::to_string(static_cast<long long>(pid)) + ".lock";
}

// True when fd still is the file at path: a sweeper may have removed the
// name between our open and our lock.
bool StillLinked(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

int TakeLock() {
  std::string path;
  try {
    path = LockPath(::getpid());
  } catch (...) {
    return -1;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillLinked(fd, path)) return fd;
    // Held: the children of an ended process that had our id still run. Their
    // lock keeps the old file; ours is a new one.
    if (errno == EWOULDBLOCK) ::unlink(path.c_str());
    ::close(fd);
  }
  return -1;
}

// The lock files of trees that have ended (their process was killed, so it
// could not remove its own): removed when a process takes its lock, so the
// private folder does not fill with them.
void RemoveEndedTreeLocks() {
  std::vector<pid_t> owners;
  try {
    DIR* dir = ::opendir(PrivateTempDir().c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 11 || name.compare(0, 5, "proc-") != 0 || name.compare(name.size() - 5, 5, ".lock") != 0)
        continue;
      const std::string digits = name.substr(5, name.size() - 10);
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      owners.push_back(static_cast<pid_t>(std::stol(digits)));
    }
    ::closedir(dir);
  } catch (...) {
    return;
  }
  for (pid_t owner : owners)
    if (owner != ::getpid()) ProcessTreeEnded(owner);
}

void RemoveOwnLockAtExit() {
  try {
    ::unlink(LockPath(::getpid()).c_str());
  } catch (...) {
  }
}

}  // namespace

int ProcessTreeLockFd() {
  static std::mutex lock;
  static int fd = -1;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> guard(lock);
  // A child forked without exec keeps its parent's lock (it is of that tree)
  // and takes one of its own for what it starts.
  if (owner != ::getpid()) {
    const bool first = owner == 0;
    RemoveEndedTreeLocks();
    fd = TakeLock();
    owner = ::getpid();
    // A process that ends normally has waited for its children (or they end
    // with it); its lock file goes with it.
    if (first && fd >= 0) std::atexit(RemoveOwnLockAtExit);
  }
  return fd;
}

bool ProcessTreeEnded(pid_t pid, int waitMs) {
  if (pid < 1) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (ProcessIsAlive(pid)) return false;
    {
      std::string path;
      try {
        path = LockPath(pid);
      } catch (...) {
        return true;
      }
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return errno == ENOENT;
      // Shared: the tree holds its lock whole, while any number of other
      // processes look at once (every process that starts sweeps the ended
      // trees' locks); a look held by one of them is no process of the tree.
      if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        RunStep("process tree: looked");
        if (StillLinked(fd, path)) ::unlink(path.c_str());
        ::close(fd);
        return true;
      }
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarvon
