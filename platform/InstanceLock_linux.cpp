#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/ItemOwner.h"
#include "base/TempFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

// Whether a living holder is registered on the folder open as fd; an
// unknown answer counts as one.
bool HolderRegisteredOn(int fd) {
  struct flock probe = OwnerSlot(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool RegisterOn(int fd) {
  struct flock mine = OwnerSlot(F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &mine) == 0;
}

// The lock file that registers the holder of the folder's path: named after
// the path with its links resolved, in the user's private temporary folder
// that windows started with and without a runtime folder share (a window of
// the desktop's and one started by sudo or over ssh meet there), where no
// other user can take it first.
// "" where there is no private folder to hold it.
std::string PathRegistration(const std::string& folder) {
  std::string key = ResolvedPath(folder);
  if (key.empty()) key = ExpandFileName(folder);
  try {
    return JoinPath(UserMeetingTempDir(), "workspace-" + Sha256HexOfBytes(key).substr(0, 32) + ".lock");
  } catch (const EError&) {
    return "";
  }
}

}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder) {
  // Run as root with a person's environment: no lock file is made in another
  // user's folder that a link of theirs leads to (base/ItemOwner.h).
  RequireLinksOnTheWayMayLead(folder);
  // Made first, so that the path registration is named after the folder's
  // real path from the first start on, whichever way to it a window names.
  if (!ForceDirectories(folder, 0700)) throw EError("Cannot create the folder " + folder + ": " + Reason());
  // A holder of this path lives (of the folder there now, or of one that
  // stood there before): nothing here is this process's to take. Where the
  // registration cannot be made (a full temporary folder), the folder's own
  // registration still holds, and the holder's ticks make it later.
  const std::string registrationPath = PathRegistration(folder);
  std::unique_ptr<TLockFile> registration;
  try {
    registration = TLockFile::TryAcquire(registrationPath);
    if (!registration) return nullptr;
  } catch (const EError&) {
  }
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) throw EError("Cannot open the folder " + folder + ": " + Reason());
  // The lock file was deleted under a holder that still lives (or another
  // user's holder has the folder): it is not this one's to take.
  std::unique_ptr<TLockFile> lock;
  try {
    if (!HolderRegisteredOn(folderFd)) lock = TLockFile::TryAcquire(JoinPath(folder, kInstanceLockFileName));
  } catch (...) {
    ::close(folderFd);
    throw;
  }
  // Still named once registered: a taker that met no registration a moment
  // ago may have locked a file made anew after this one's was deleted, and
  // then that one is the holder.
  if (!lock || !RegisterOn(folderFd) || !lock->StillNamed()) {
    ::close(folderFd);
    return nullptr;
  }
  return std::unique_ptr<TInstanceLock>(
      new TInstanceLock(folder, registrationPath, folderFd, std::move(registration), std::move(lock)));
}

TInstanceLock::~TInstanceLock() { ::close(FFolderFd); }

bool TInstanceLock::KeepHolding() {
  try {
    if (!FRegistration) {
      FRegistration = TLockFile::TryAcquire(FRegistrationPath);
      // Another holder of the path registered meanwhile: one of the two
      // goes, and it is the one that could not register.
      if (!FRegistration) return false;
    }
  } catch (const std::exception&) {
  }
  try {
    struct stat held {}, named {};
    const bool replaced = ::fstat(FFolderFd, &held) == 0 && ::stat(FFolder.c_str(), &named) == 0 &&
                          S_ISDIR(named.st_mode) && (held.st_dev != named.st_dev || held.st_ino != named.st_ino);
    if (!replaced) {
      // A lock file deleted under the holder is made again at once, so that
      // no one takes the folder for a free one (a taker that locks the new
      // file first finds this holder registered and lets it go: tried again
      // at the next tick).
      FLock->KeepNamed();
      return true;
    }
    // Another folder stands at the path (the old one moved away, a backup
    // put back): this holder's saves go there, so it holds that one now.
    const int fd = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    if (HolderRegisteredOn(fd)) {
      ::close(fd);
      return false;
    }
    std::unique_ptr<TLockFile> lock;
    try {
      lock = TLockFile::TryAcquire(JoinPath(FFolder, kInstanceLockFileName));
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (!lock) {
      ::close(fd);
      return false;
    }
    if (!RegisterOn(fd)) {
      ::close(fd);
      return true;
    }
    ::close(FFolderFd);
    FFolderFd = fd;
    FLock = std::move(lock);
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace tarvon::platform
