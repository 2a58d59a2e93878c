#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
// The lock of the file at path, taken only while that name still leads to
// the file locked: one deleted between the open and the lock is made again.
std::unique_ptr<TLockFile> LockNamedFile(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<TLockFile> lock = TLockFile::TryAcquire(path);
    if (!lock || lock->StillNamed()) return lock;
  }
  throw EError("Cannot lock " + path + ": it is deleted again and again");
}

// A living holder is registered by a shared lock on one byte of its folder
// (an open-file-description lock, which flock on the folder, the workspace
// writers' turn when the file is missing, never meets). Shared, so that the
// registration itself cannot be refused; the lock file makes holders one.
struct flock OwnerSlot(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1;
  lock.l_len = 1;
  return lock;
}

}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder) {
  if (!ForceDirectories(folder, 0700)) throw EError("Cannot create the folder " + folder);
  std::unique_ptr<TLockFile> lock = LockNamedFile(JoinPath(folder, kInstanceLockFileName));
  if (!lock) return nullptr;
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) throw EError("Cannot open the folder " + folder + ": " + Reason());
  // The lock file was deleted under a holder that still lives: it is not
  // this one's to take.
  struct flock probe = OwnerSlot(F_WRLCK);
  struct flock mine = OwnerSlot(F_RDLCK);
  if (::fcntl(folderFd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK ||
      ::fcntl(folderFd, F_OFD_SETLK, &mine) != 0) {
    ::close(folderFd);
    return nullptr;
  }
  return std::unique_ptr<TInstanceLock>(new TInstanceLock(folderFd, std::move(lock)));
}

TInstanceLock::~TInstanceLock() { ::close(FFolderFd); }

bool TInstanceLock::KeepLockFile() {
  if (FLock->StillNamed()) return true;
  try {
    std::unique_ptr<TLockFile> again = LockNamedFile(FLock->Path());
    if (!again) return false;
    FLock = std::move(again);
    return true;
  } catch (const EError&) {
    return false;
  }
}

}  // namespace tarvon::platform
