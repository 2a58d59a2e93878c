#include "RunLocks.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon {

namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // however long the file grows
  return lock;
}

// The locks kept past their writer's descriptor, with the file each is on.
struct TKept {
  int Fd;
  dev_t Device;
  ino_t Inode;
};

struct TKeptLocks {
  std::mutex Lock;
  std::vector<TKept> Kept;
  std::atomic<bool> Any{false};
};

TKeptLocks& Kept() {
  static TKeptLocks* kept = new TKeptLocks;  // outlives every static destructor
  return *kept;
}

// With the registry's lock held: lets go of the entries that match.
template <class TMatch>
void LetGo(TKeptLocks& kept, TMatch match) {
  for (std::size_t i = 0; i < kept.Kept.size();) {
    if (match(kept.Kept[i])) {
      ::close(kept.Kept[i].Fd);
      kept.Kept[i] = kept.Kept.back();
      kept.Kept.pop_back();
    } else {
      ++i;
    }
  }
  kept.Any = !kept.Kept.empty();
}

TRunsLock Asked(int rc, const struct flock& lock) {
  if (rc != 0) return TRunsLock::Unknown;
  return lock.l_type == F_UNLCK ? TRunsLock::Free : TRunsLock::Held;
}

}  // namespace

bool TakeRunsLock(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

TRunsLock ProbeRunsLock(int fd) {
  struct flock lock = WholeFile(F_WRLCK);
  const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
  return Asked(rc, lock);
}

TRunsLock ProbeRunsLockAt(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TRunsLock::Unknown;
  const TRunsLock state = ProbeRunsLock(fd);
  ::close(fd);
  return state;
}

TRunsLock TakeSweepersLock(int fd) {
  struct flock lock = WholeFile(F_RDLCK);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return TRunsLock::Free;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? TRunsLock::Held : TRunsLock::Unknown;
  }
}

bool KeepRunsLock(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  TKeptLocks& kept = Kept();
  const std::lock_guard<std::mutex> guard(kept.Lock);
  // The marks removed since (a run's folder that went whole) free theirs.
  LetGo(kept, [](const TKept& entry) {
    struct stat now {};
    return ::fstat(entry.Fd, &now) != 0 || now.st_nlink == 0;
  });
  kept.Kept.push_back({own, st.st_dev, st.st_ino});
  kept.Any = true;
  return true;
}

void LetGoOfRunsLock(dev_t device, ino_t inode) {
  TKeptLocks& kept = Kept();
  if (!kept.Any) return;
  const std::lock_guard<std::mutex> guard(kept.Lock);
  LetGo(kept, [&](const TKept& entry) { return entry.Device == device && entry.Inode == inode; });
}

void LetGoOfRunsLocksBelow(const std::string& path) {
  TKeptLocks& kept = Kept();
  if (!kept.Any) return;
  // Compared as the system names both: the kept file by its descriptor,
  // wherever it was moved since, and path with its links resolved.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return;
  const std::string top = resolved;
  const std::lock_guard<std::mutex> guard(kept.Lock);
  LetGo(kept, [&](const TKept& entry) {
    char text[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(entry.Fd);
    const ssize_t n = ::readlink(link.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    const std::string at(text, static_cast<std::size_t>(n));
    return at == top || (at.size() > top.size() && at.compare(0, top.size(), top) == 0 &&
                         (top == "/" || at[top.size()] == '/'));
  });
}

}  // namespace tarvon
