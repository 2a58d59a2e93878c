#include "LockFile.h"

#include "Errors.h"
#include "ItemOwner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {

constexpr off_t kWholeFile = -1;

// Open-file-description locks: tied to the open file, not to the process, and
// testable with F_OFD_GETLK without being taken. A length of 0 is the whole
// file, however long it grows.
struct flock Slot(short type, off_t slot) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = slot == kWholeFile ? 0 : slot;
  lock.l_len = slot == kWholeFile ? 0 : 1;
  return lock;
}

// The lock file, made when missing with the owner its folder calls for (a
// window run as root over a person's workspace leaves it theirs). A folder,
// a link or a device standing at the name is someone else's, never opened
// as one, and said to be there. (A FIFO there is opened without waiting and
// only locked: it holds nothing up.)
int OpenLockFile(const std::string& path) {
  // Looked at before the open too: opening a device may act on it.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && (S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode)))
    throw ELockFileBlocked(path, "a device");
  const int fd = OpenOwnFile(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool seen = ::lstat(path.c_str(), &st) == 0;
    if (seen && error == EISDIR && S_ISDIR(st.st_mode)) throw ELockFileBlocked(path, "a folder");
    if (seen && error == ELOOP && S_ISLNK(st.st_mode)) throw ELockFileBlocked(path, "a link");
    throw EError("Cannot open the lock file " + path + ": " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    ::close(fd);
    throw ELockFileBlocked(path, "a device");
  }
  return fd;
}

}  // namespace

std::unique_ptr<TLockFile> TLockFile::TryAcquire(const std::string& path) { return TryAcquire(path, kWholeFile); }

std::unique_ptr<TLockFile> TLockFile::Take(const std::string& path, off_t slot, TKind kind, bool wait) {
  // Another program may delete the file between the open and the lock: a
  // lock on a file no name leads to is nobody's to see, so the name is
  // opened again until the lock is on the file it names.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = OpenLockFile(path);
    struct flock lock = Slot(kind == TKind::Shared ? F_RDLCK : F_WRLCK, slot);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      if (!wait && (error == EAGAIN || error == EACCES)) return nullptr;
      throw EError("Cannot lock " + path + ": " + std::strerror(error));
    }
    std::unique_ptr<TLockFile> held(new TLockFile(fd, path, slot, kind));
    if (held->StillNamed()) return held;
  }
  throw EError("Cannot lock " + path + ": it is deleted again and again");
}

std::unique_ptr<TLockFile> TLockFile::TryAcquire(const std::string& path, off_t slot) {
  return Take(path, slot, TKind::Exclusive, false);
}

std::unique_ptr<TLockFile> TLockFile::Acquire(const std::string& path, off_t slot, TKind kind) {
  return Take(path, slot, kind, true);
}

TLockFile::TProbe TLockFile::Probe(const std::string& path) { return Probe(path, kWholeFile); }

TLockFile::TProbe TLockFile::Probe(const std::string& path, off_t slot) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? TProbe::Free : TProbe::Unknown;
  struct flock lock = Slot(F_WRLCK, slot);
  const int rc = ::fcntl(fd, F_OFD_GETLK, &lock);
  ::close(fd);
  if (rc != 0) return TProbe::Unknown;
  return lock.l_type == F_UNLCK ? TProbe::Free : TProbe::Held;
}

bool TLockFile::StillNamed() const {
  struct stat locked {}, named {};
  return ::fstat(FFd, &locked) == 0 && ::lstat(FPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
         locked.st_ino == named.st_ino;
}

TLockFile::TKeep TLockFile::KeepNamed() {
  if (StillNamed()) return TKeep::Kept;
  try {
    std::unique_ptr<TLockFile> again = Take(FPath, FSlot, FKind, false);
    if (!again) return TKeep::Taken;
    std::swap(FFd, again->FFd);
    return TKeep::Kept;
  } catch (const EError&) {
    return TKeep::Failed;
  }
}

TLockFile::~TLockFile() { ::close(FFd); }

}  // namespace tarvon
