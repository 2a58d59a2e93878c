#pragma once
#include <memory>
#include <string>

#include "base/LockFile.h"

// An advisory lock that one process at a time holds on a folder it owns, such
// as Tarvon3's workspace folder. The system releases it when the holder ends,
// however it ends, so a crash never leaves a stale lock.
namespace tarvon::platform {

class TInstanceLock {
public:
  // Creates the lock file (mode 0600) in the folder (created when missing) and
  // takes the lock without waiting. Returns nothing when another holder has
  // it. Throws EError when the folder or the file cannot be made.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& folder);

  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  const std::string& LockFilePath() const { return FLock->Path(); }

private:
  explicit TInstanceLock(std::unique_ptr<TLockFile> lock) : FLock(std::move(lock)) {}
  std::unique_ptr<TLockFile> FLock;
};

// The name of the lock file inside the folder.
inline constexpr const char* kInstanceLockFileName = ".tarvon3.lock";

}  // namespace tarvon::platform
