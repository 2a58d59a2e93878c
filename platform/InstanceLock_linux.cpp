#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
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
  std::unique_ptr<TLockFile> lock = TLockFile::TryAcquire(JoinPath(folder, kInstanceLockFileName));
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

bool TInstanceLock::KeepLockFile() { return FLock->KeepNamed() == TLockFile::TKeep::Kept; }

}  // namespace tarvon::platform
