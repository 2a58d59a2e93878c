#pragma once
#include <string>
#include <vector>

#include "VrHostRestoreSource.h"

// Putting a complete staged copy at its destination by renames, so that a
// failure leaves the destination as it was.
namespace tarvon::vr::restore {

// Two restores working on one folder at once would each take the other's
// work for the folder's own entries. A restore holds an advisory lock on the
// folder it replaces (exclusive) and on the folder it stages in (shared), on
// the folders themselves, so that every process sees it and the system frees
// it however the run ends; one that cannot have its lock is refused.
class TRestoreFolderLock {
public:
  // Nothing to hold when path is not a folder (a link is not followed) or
  // cannot be opened. Throws EError("Cannot restore <path>: another restore
  // of this folder is running.") when another run holds a lock that excludes ours.
  TRestoreFolderLock(const std::string& path, bool exclusive);
  ~TRestoreFolderLock();
  TRestoreFolderLock(const TRestoreFolderLock&) = delete;
  TRestoreFolderLock& operator=(const TRestoreFolderLock&) = delete;

private:
  int FFd = -1;
};

// Moves from to to unless something is at to (then false, nothing moved).
// Throws EError when the move fails otherwise.
bool MoveIfFree(const std::string& from, const std::string& to);
// Puts the complete copy at destination in place of what is there, in one
// exchange where the file system allows it; the old entry ends up inside the
// staging folder, which its owner deletes. Throws EError, with destination as
// it was, on failure.
void ReplaceDestination(const std::string& staged, const std::string& destination, const std::string& staging);
// Throws EError when destination is a folder (not a link) that holds the
// snapshot store, the folder mirror or the source: replacing it would delete
// the versions themselves.
void CheckReplaceable(const std::string& destination, const std::string& storageRoot, const TSource& source,
                      const TVrVersionRestoreManifest& manifest);
// The folders of path that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(std::string path);

}  // namespace tarvon::vr::restore
