#include "ProcessTree.h"

#include "Process.h"
#include "TempFiles.h"

#include <cerrno>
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

}  // namespace

int ProcessTreeLockFd() {
  static std::mutex lock;
  static int fd = -1;
  static pid_t owner = 0;
  std::lock_guard<std::mutex> guard(lock);
  // A child forked without exec keeps its parent's lock (it is of that tree)
  // and takes one of its own for what it starts.
  if (owner != ::getpid()) {
    fd = TakeLock();
    owner = ::getpid();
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
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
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
