#pragma once
#include <string>
#include <vector>

#include "VrHostRestoreSource.h"

// Putting a complete staged copy at its destination by renames, so that a
// failure leaves the destination as it was.
namespace tarvon::vr::restore {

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
