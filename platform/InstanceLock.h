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
  // Creates the lock file (mode 0600, with the owner the folder calls for:
  // base/ItemOwner.h) in the folder (created when missing) and takes the
  // lock without waiting. Returns nothing while another holder of the folder
  // lives. Throws EError naming why this process cannot hold it when the
  // folder or the file cannot be made or locked (a read-only disk; "...: a
  // folder stands in its place" for what stands at the lock file's name).
  //
  // A living holder is registered twice, and the system drops both when it
  // ends: on the folder itself (a lock on one byte of it), so deleting the
  // lock file never makes a second holder while the first lives; and on the
  // folder's path (a lock file of the user's private temporary folder named
  // after the path), so a folder moved away and made anew under the same
  // path (a settings folder put back from a backup) is not free while the
  // holder of the old one lives, also for a window started with another
  // runtime folder (UserMeetingTempDir). The path registration is the user's
  // own: windows of two users tell each other apart by the folder alone.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& folder);

  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  const std::string& LockFilePath() const { return FLock->Path(); }

  // For the holder's regular tick: follows the folder's path. A lock file
  // deleted or replaced is made and locked again; a folder that another one
  // replaced under the path is held instead (its lock file locked, the
  // holder registered on it). False when another holder has the folder at
  // the path now: this process holds it no more. True otherwise, also where
  // a step failed (it is tried again at the next call). Never throws.
  bool KeepHolding();

private:
  TInstanceLock(std::string folder, std::string registrationPath, int folderFd,
                std::unique_ptr<TLockFile> registration, std::unique_ptr<TLockFile> lock)
      : FFolder(std::move(folder)), FRegistrationPath(std::move(registrationPath)), FFolderFd(folderFd),
        FRegistration(std::move(registration)), FLock(std::move(lock)) {}
  std::string FFolder;
  std::string FRegistrationPath;  // "" where there is no private folder
  int FFolderFd;
  // Nothing while it could not be made (a full temporary folder): made at a
  // later tick.
  std::unique_ptr<TLockFile> FRegistration;
  std::unique_ptr<TLockFile> FLock;
};

// The name of the lock file inside the folder.
inline constexpr const char* kInstanceLockFileName = ".tarvon3.lock";

}  // namespace tarvon::platform
