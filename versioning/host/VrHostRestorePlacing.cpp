#include "VrHostRestorePlacing.h"
#include "VrHostRestoreRecord.h"
#include "VrHostRestoreStaging.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "versioning/sharedcore/VrServiceRules.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::vr::restore {

bool TRestoreFolderLock::Take(int fd, bool exclusive) {
  FFd = fd;
  while (::flock(FFd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(FFd);
    FFd = -1;
    return error != EWOULDBLOCK;
  }
  return true;
}

TRestoreFolderLock::TRestoreFolderLock(const std::string& path, bool exclusive) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && !Take(fd, exclusive))
    throw EError("Cannot restore " + path + ": another restore of this folder, or a version of it, is running.");
}

TRestoreFolderLock TRestoreFolderLock::ForCapture(const std::string& path) {
  TRestoreFolderLock lock;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EError("Cannot open folder " + path + ": " + Reason());
  if (!lock.Take(fd, false))
    throw EError("Cannot make a version of " + path +
                 ": a restore of this folder is running; make the version once it has finished.");
  return lock;
}

TRestoreFolderLock::TRestoreFolderLock(TRestoreFolderLock&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TRestoreFolderLock::~TRestoreFolderLock() {
  if (FFd >= 0) ::close(FFd);
}

std::optional<std::pair<dev_t, ino_t>> TRestoreFolderLock::Identity() const {
  struct stat st {};
  if (FFd < 0 || ::fstat(FFd, &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

bool MoveIfFree(const TFolderRef& staging, const std::string& name, const std::string& to) {
  if (MoveToFreeNameAt(staging->Fd(), name, AT_FDCWD, to)) return true;
  if (errno == EEXIST) return false;
  throw EError("Cannot move the restored copy to " + to + ": " + Reason());
}

// Puts the complete copy at destination in place of what is there; the old
// entry ends up inside the staging folder, which its owner deletes. Both
// moves go from and into the held staging folder: a link put at its name
// can lead neither the copy's source nor the old entry elsewhere.
std::string ReplaceDestination(const TFolderRef& staging, const std::string& stagedName,
                               const std::string& destination) {
  const std::string failure = std::string(DirectoryExists(destination) ? "Destination directory" : "Destination file") +
                              " could not be replaced: " + destination;
  // A folder moves into the staging folder only with write access to it (for
  // its ".."), which a read-only folder of the owner's gets for the move; it
  // is deleted afterwards, or gets its mode back when the move fails.
  struct stat old {};
  const bool granted = ::geteuid() != 0 && ::lstat(destination.c_str(), &old) == 0 && S_ISDIR(old.st_mode) &&
                       old.st_uid == ::geteuid() && !(old.st_mode & S_IWUSR) &&
                       ::chmod(destination.c_str(), (old.st_mode & 07777) | S_IWUSR) == 0;
  const auto fail = [&](const std::string& reason) {
    if (granted) ::chmod(destination.c_str(), old.st_mode & 07777);
    throw EError(failure + " (" + reason + ")");
  };
  const int held = staging->Fd();
  if (ExchangeEntriesAt(held, stagedName, AT_FDCWD, destination)) return stagedName;
  if (errno != EINVAL && errno != ENOSYS) fail(Reason());
  // Without an atomic exchange the destination is missing for the moment
  // between two renames, and put back when the second one fails.
  // Each move takes a name only while it is free: what another program put
  // at the destination in that moment stays, and the restore fails.
  const std::string previous = ".previous";
  if (!MoveToFreeNameAt(AT_FDCWD, destination, held, previous)) fail(Reason());
  if (!MoveToFreeNameAt(held, stagedName, AT_FDCWD, destination)) {
    const std::string reason = Reason();
    MoveToFreeNameAt(held, previous, AT_FDCWD, destination);
    fail(reason);
  }
  return previous;
}

std::string ChangeSinceSeen(const TItemIdentity& seen, const TItemIdentity& now) {
  if (seen.Type == TItemIdentity::TType::Folder && now.Type == seen.Type && now.Device == seen.Device &&
      now.Inode == seen.Inode)
    return "";
  return IdentityChange(seen, now);
}

std::string PutBack(const TFolderRef& staging, const std::string& oldName, const std::string& stagedName,
                    const std::string& destination) {
  const int held = staging->Fd();
  if (oldName == stagedName) {
    if (ExchangeEntriesAt(held, stagedName, AT_FDCWD, destination)) return "";
  } else if (MoveToFreeNameAt(AT_FDCWD, destination, held, stagedName) &&
             MoveToFreeNameAt(held, oldName, AT_FDCWD, destination)) {
    return "";
  }
  // The sweeps of later runs keep a staging folder that holds this mark;
  // without it (a full disk) the swap record keeps what it holds from them.
  try {
    MarkWorkFolderKept(staging);
  } catch (const std::exception&) {
  }
  return staging->PathOf(oldName);
}

// Replacing a folder deletes what it held: never the versions themselves.
// (A link is replaced as a link; what it points to stays.)
void CheckReplaceable(const std::string& destination, const std::string& storageRoot, const TSource& source,
                      const TVrVersionRestoreManifest& manifest) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::vector<std::string> kept{storageRoot};
  if (!source.FromS3) kept.push_back(source.Named);
  if (EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "filesystem") && VrIsAbsoluteRoot(manifest.RemoteMirrorRoot))
    kept.push_back(ExpandFileName(Trim(manifest.RemoteMirrorRoot)));
  for (const std::string& folder : kept)
    if (IsInsideFolder(destination, folder))
      throw EError("Destination directory could not be replaced: " + destination + " holds the stored versions (" +
                   folder + "); restore to another folder.");
}

void CheckNoMountInside(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const std::vector<std::string> mounts = MountPointsBelow(destination);
  if (mounts.empty()) return;
  throw EError("Cannot restore " + destination + ": another file system is mounted inside it, at " +
               NamedList(mounts, 3) + "; a restore would move it away with the folder. Unmount it first, or "
               "restore to another folder.");
}

void CheckNotMountedOn(const std::string& destination) {
  if (!PathExists(destination) || !IsMountRoot(destination)) return;
  throw EError("Cannot restore " + destination + ": a file system is mounted there, and a restore cannot put the "
               "version in its place. Unmount it first, or restore to another folder.");
}

// The folders of path that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(std::string path) {
  std::vector<std::string> missing;
  while (!path.empty() && path != "/" && !PathExists(path)) {
    missing.push_back(path);
    path = ExtractFileDir(path);
  }
  return missing;
}

}  // namespace tarvon::vr::restore
