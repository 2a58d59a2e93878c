#pragma once
#include <optional>
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "VrHostRestoreSource.h"

// Putting a complete staged copy at its destination by renames, so that a
// failure leaves the destination as it was.
namespace tarvon::vr::restore {

// Two restores working on one folder at once would each take the other's
// work for the folder's own entries, and a version made of a folder while a
// restore replaces it would hold a mix of both states. A restore holds an
// advisory lock on the folder it replaces (exclusive) and on the folder it
// stages in (shared); a capture holds one (shared) on each folder target it
// copies, for as long as it reads it. The locks are on the folders
// themselves, so that every process sees them and the system frees them
// however the run ends; a run that cannot have its lock is refused by name.
class TRestoreFolderLock {
public:
  // A restore's: nothing to hold when path is not a folder (a link is not
  // followed) or cannot be opened. Throws EError("Cannot restore <path>:
  // another restore of this folder, or a version of it, is running.") when
  // another run holds a lock that excludes ours.
  TRestoreFolderLock(const std::string& path, bool exclusive);
  // A capture's (shared) on the folder target path, a link there followed
  // (the person chose it). Throws EError("Cannot make a version of <path>: a
  // restore of this folder is running; make the version once it has
  // finished.") while a restore replaces it, and EError when path is no folder.
  static TRestoreFolderLock ForCapture(const std::string& path);
  TRestoreFolderLock(TRestoreFolderLock&& other) noexcept;
  ~TRestoreFolderLock();
  TRestoreFolderLock(const TRestoreFolderLock&) = delete;
  TRestoreFolderLock& operator=(const TRestoreFolderLock&) = delete;
  TRestoreFolderLock& operator=(TRestoreFolderLock&&) = delete;

  // The locked folder's device and inode (none when nothing is held).
  std::optional<std::pair<dev_t, ino_t>> Identity() const;

private:
  TRestoreFolderLock() = default;
  // Locks the open folder fd; false when another run holds a lock that excludes ours.
  bool Take(int fd, bool exclusive);
  int FFd = -1;
};

// Moves the entry name of the held staging folder to to unless something is
// at to (then false, nothing moved). Throws EError when the move fails otherwise.
bool MoveIfFree(const TFolderRef& staging, const std::string& name, const std::string& to);
// Puts the complete copy (stagedName in the held staging folder) at
// destination in place of what is there, in one exchange where the file
// system allows it; the old entry ends up inside the staging folder, which
// its owner deletes, and its name there is returned. Throws EError, with
// destination as it was, on failure.
std::string ReplaceDestination(const TFolderRef& staging, const std::string& stagedName,
                               const std::string& destination);
// How the entry ReplaceDestination displaced (now) differs from the one the
// restore saw at the destination when it began (seen), "" when it is that
// one: a folder by itself (what was written into it is carried over), any
// other entry by its content and time too (IdentityChange's words).
std::string ChangeSinceSeen(const TItemIdentity& seen, const TItemIdentity& now);
// Undoes ReplaceDestination (oldName: the name it returned): the displaced
// entry goes back to destination and the copy back to stagedName. "" when
// done; where it cannot be, the displaced entry stays in the staging folder,
// which is then kept from every sweep, and its path is returned.
std::string PutBack(const TFolderRef& staging, const std::string& oldName, const std::string& stagedName,
                    const std::string& destination);
// Throws EError when destination is a folder (not a link) that holds the
// snapshot store, the folder mirror or the source: replacing it would delete
// the versions themselves.
void CheckReplaceable(const std::string& destination, const std::string& storageRoot, const TSource& source,
                      const TVrVersionRestoreManifest& manifest);
// Throws EError naming the mount when destination is a folder (not a link)
// inside which another file system is mounted (a disk, a tmpfs, a bind
// mount): replacing the folder would carry that file system away into the
// restore's work folder, and its entries would be taken for the folder's.
// Nothing has moved then.
void CheckNoMountInside(const std::string& destination);
// Throws EError when a file system is mounted on destination itself (a disk
// or tmpfs on a folder, a file bind-mounted on a file) where the restore
// would put its copy in destination's place: no name can be moved over a
// mount. (A folder mounted on is replaced where it stands instead.) Nothing
// has moved then.
void CheckNotMountedOn(const std::string& destination);
// The folders of path that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(std::string path);

}  // namespace tarvon::vr::restore
