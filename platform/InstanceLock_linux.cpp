#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"

namespace tarvon::platform {

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder) {
  if (!ForceDirectories(folder, 0700)) throw EError("Cannot create the folder " + folder);
  std::unique_ptr<TLockFile> lock = TLockFile::TryAcquire(JoinPath(folder, kInstanceLockFileName));
  if (!lock) return nullptr;
  return std::unique_ptr<TInstanceLock>(new TInstanceLock(std::move(lock)));
}

}  // namespace tarvon::platform
