#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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
}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder) {
  if (!ForceDirectories(folder, 0700)) throw EError("Cannot create the folder " + folder);
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) throw EError("Cannot open the folder " + folder + ": " + Reason());
  while (::flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    const std::string reason = Reason();
    ::close(folderFd);
    if (held) return nullptr;
    throw EError("Cannot lock the folder " + folder + ": " + reason);
  }
  std::unique_ptr<TLockFile> lock;
  try {
    lock = LockNamedFile(JoinPath(folder, kInstanceLockFileName));
  } catch (...) {
    ::close(folderFd);
    throw;
  }
  if (!lock) {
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
