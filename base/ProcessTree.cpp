#include "ProcessTree.h"

#include "Process.h"
#include "RunSteps.h"
#include "TempFiles.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvon {

namespace {

// A tree's lock file is "proc-<pid>-<16 hex digits>.lock": the digits are
// drawn anew for every file, so a name is never made twice. A look that
// finds a file free and removes it by its name can then never remove another
// one made under that name meanwhile, whatever it waited for in between; and
// a process that got an ended run's id makes its own file beside that run's,
// which keeps the id's tree going for as long as either is held.
std::string LockNamePrefix(pid_t pid) { return "proc-" + std::to_string(static_cast<long long>(pid)) + "-"; }

// The owner's id of a tree lock file's name, or 0 for any other name.
pid_t OwnerOfLockName(const std::string& name) {
  const std::size_t dash = name.find('-', 5);
  if (name.compare(0, 5, "proc-") != 0 || dash == std::string::npos || dash == 5 || dash > 14) return 0;
  const std::string digits = name.substr(5, dash - 5);
  const std::string tail = name.substr(dash + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || tail.size() != 16 + 5 ||
      tail.compare(16, 5, ".lock") != 0 || tail.substr(0, 16).find_first_not_of("0123456789abcdef") != std::string::npos)
    return 0;
  return static_cast<pid_t>(std::stol(digits));
}

// Drawn from the system for every name: a generator's state would be copied
// into every child forked without exec, which would then draw the same.
std::string FreshLockName(pid_t pid) {
  std::random_device random;
  const unsigned long long drawn = (static_cast<unsigned long long>(random()) << 32) ^ random();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", drawn);
  return LockNamePrefix(pid) + digits + ".lock";
}

// The names of the tree lock files in folder, of owner only unless it is 0.
// False when the folder cannot be read whole.
bool LockNames(const std::string& folder, pid_t owner, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const pid_t of = OwnerOfLockName(entry->d_name);
    if (of > 0 && (owner == 0 || of == owner)) names.emplace_back(entry->d_name);
  }
  // A read that failed part-way may have missed a held file.
  const bool whole = errno == 0;
  ::closedir(dir);
  return whole;
}

// True when fd still is the file at path.
bool StillLinked(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The pid this process's lock is named after (tests stand in for a process
// that got an ended run's id).
std::atomic<pid_t> LockOwnerStandIn{0};

pid_t LockOwnerPid() {
  const pid_t standIn = LockOwnerStandIn.load();
  return standIn > 0 ? standIn : ::getpid();
}

// Whether every lock file of pid's tree in folder is free, each then removed.
// A name that cannot be opened as a file (anything but gone) counts as held:
// what is there cannot be told from a tree that holds it.
enum class TLook { Ended, Held, Unreadable };

// The same, over names of pid's lock files read from folder.
TLook LookAtTreeLocks(const std::string& folder, const std::vector<std::string>& names) {
  struct TLooked {
    int Fd;
    std::string Path;
  };
  std::vector<TLooked> looked;
  bool held = false;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      held = true;
      break;
    }
    // Shared: the tree holds its lock whole, while any number of other
    // processes look at once (every process that starts looks at the ended
    // trees' locks); a look held by one of them is no process of the tree.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      ::close(fd);
      held = true;
      break;
    }
    looked.push_back({fd, path});
  }
  if (!held && !looked.empty()) RunStep("process tree: looked");
  for (const TLooked& file : looked) {
    if (!held && StillLinked(file.Fd, file.Path)) {
      RunStep("process tree: still its lock");
      ::unlink(file.Path.c_str());
    }
    ::close(file.Fd);
  }
  return held ? TLook::Held : TLook::Ended;
}

TLook LookAtTreeLocks(const std::string& folder, pid_t pid) {
  std::vector<std::string> names;
  if (!LockNames(folder, pid, names)) return TLook::Unreadable;
  return LookAtTreeLocks(folder, names);
}

// This process's lock, its name and the process it was taken by (a child
// forked without exec has its parent's until it takes its own).
std::mutex OwnLockMutex;
int OwnLockFd = -1;
std::string OwnLockPath;
pid_t OwnLockTakenBy = 0;
// Set in place of a process's id once its exit handler let go of its lock:
// what it starts after that (a later exit handler, another thread) takes a
// lock anew, left for a later look.
constexpr pid_t kLetGoAtExit = -1;
// Starts between the reading of the lock's descriptor and their fork.
int StartsForking = 0;

int TakeLock(std::string& path) {
  std::string folder;
  try {
    folder = PrivateTempDir();
  } catch (...) {
    return -1;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    try {
      path = folder + "/" + FreshLockName(LockOwnerPid());
    } catch (...) {
      return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillLinked(fd, path)) return fd;
    // A look that read this id as ended before this process had it took the
    // file for an ended run's between its making and its locking; that look
    // removes it (or a later one), and this process makes another.
    ::close(fd);
  }
  return -1;
}

// The lock files of trees that have ended (their process was killed, so it
// could not remove its own): removed when a process takes its lock, so the
// private folder does not fill with them.
void RemoveEndedTreeLocks() {
  std::string folder;
  std::vector<std::string> names;
  try {
    folder = PrivateTempDir();
  } catch (...) {
    return;
  }
  if (!LockNames(folder, 0, names)) return;
  // The folder is read once for all the trees: a read per tree would make a
  // start's cost grow with the square of the files there. A file made since
  // is left for a later look.
  std::map<pid_t, std::vector<std::string>> byOwner;
  for (std::string& name : names) {
    const pid_t owner = OwnerOfLockName(name);
    if (owner != ::getpid() && owner != LockOwnerPid()) byOwner[owner].push_back(std::move(name));
  }
  for (const auto& [owner, theirs] : byOwner)
    if (!ProcessIsAlive(owner)) LookAtTreeLocks(folder, theirs);
}

// A process that ends normally lets go of its lock and removes the file,
// unless a child still holds it: a child tied to it ends a moment after it,
// and a write under way then still completes; a later look removes the file
// once that child has gone.
void RemoveOwnLockAtExit() {
  // Not waited for: a child forked while another thread held it never sees
  // it let go, and the file then waits for a later look.
  const std::unique_lock<std::mutex> guard(OwnLockMutex, std::try_to_lock);
  // Another thread's start about to fork hands the lock on: it is kept.
  if (!guard.owns_lock() || OwnLockTakenBy != ::getpid() || OwnLockFd < 0 || StartsForking > 0) return;
  ::close(OwnLockFd);
  OwnLockFd = -1;
  OwnLockTakenBy = kLetGoAtExit;
  const int fd = ::open(OwnLockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillLinked(fd, OwnLockPath)) ::unlink(OwnLockPath.c_str());
  ::close(fd);
}

// ProcessTreeLockFd() with OwnLockMutex held.
int OwnLockFdHeld() {
  // A child forked without exec keeps its parent's lock (it is of that tree)
  // and takes one of its own for what it starts.
  if (OwnLockTakenBy != ::getpid()) {
    const bool first = OwnLockTakenBy == 0;
    RemoveEndedTreeLocks();
    std::string path;
    OwnLockFd = TakeLock(path);
    OwnLockPath = OwnLockFd >= 0 ? path : std::string();
    OwnLockTakenBy = ::getpid();
    if (first) std::atexit(RemoveOwnLockAtExit);
  }
  return OwnLockFd;
}

}  // namespace

int ProcessTreeLockFd() {
  const std::lock_guard<std::mutex> guard(OwnLockMutex);
  return OwnLockFdHeld();
}

TTreeLockForStart::TTreeLockForStart() {
  const std::lock_guard<std::mutex> guard(OwnLockMutex);
  FFd = OwnLockFdHeld();
  ++StartsForking;
}

TTreeLockForStart::~TTreeLockForStart() {
  const std::lock_guard<std::mutex> guard(OwnLockMutex);
  --StartsForking;
}

void StandInForProcessTreeOf(pid_t pid) { LockOwnerStandIn.store(pid); }

bool ProcessTreeEnded(pid_t pid, int waitMs) {
  if (pid < 1) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (ProcessIsAlive(pid)) return false;
    // A private folder that cannot be had or read tells nothing: a tree may
    // hold its lock there all the same.
    std::string folder;
    try {
      folder = PrivateTempDir();
    } catch (...) {
      return false;
    }
    switch (LookAtTreeLocks(folder, pid)) {
      case TLook::Ended: return true;
      case TLook::Unreadable: return false;
      case TLook::Held: break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarvon
