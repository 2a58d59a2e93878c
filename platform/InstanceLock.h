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
  //
  // A living holder is registered on the folder itself (a lock on one byte
  // of it, which the system too releases when the holder ends), so deleting
  // the lock file never makes a second holder while the first lives: a taker
  // holds a lock file only while its name still leads to it, and only where
  // no living holder is registered.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& folder);

  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  const std::string& LockFilePath() const { return FLock->Path(); }

  // For the holder's regular tick: when the lock file was deleted or
  // replaced, makes and locks it again. False when that failed (tried again
  // at the next call); the holder stays the holder either way. Never throws.
  bool KeepLockFile();

private:
  TInstanceLock(int folderFd, std::unique_ptr<TLockFile> lock) : FFolderFd(folderFd), FLock(std::move(lock)) {}
  int FFolderFd;
  std::unique_ptr<TLockFile> FLock;
};

// The name of the lock file inside the folder.
inline constexpr const char* kInstanceLockFileName = ".tarvon3.lock";

}  // namespace tarvon::platform
