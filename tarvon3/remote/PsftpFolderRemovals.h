#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The removal of the folders a tree delete emptied, on the psftp route.
// psftp resolves every path it is given, links followed, so its rmdir of a
// folder's own name would remove, in that folder's place, an empty folder
// elsewhere that a link another writer put there leads to. So the folders
// are first set aside: each renamed within its real parent to a fresh name
// of the run's own (TransferAsideDelete.h), all in one session, the deepest
// first. psftp's log of that session shows each rename as the server
// resolved its two paths; only when every rename was exactly a folder's own
// real path to its fresh name are they removed, by their fresh names, in a
// second session. Otherwise every rename of the first session is taken back,
// the last first, and the error names the folder. A folder whose removal the
// server refused (another writer put something in it) goes back under its
// name while that is free, and is named.
//
// The renames are written in the run's journal (base/AsideFolders.h) before
// the first session, and struck once each folder is removed or back. A run
// killed between the two sessions leaves its folders aside, recorded: the
// next start (RestoreDeadRunsServerFolderAsides) puts each back under its
// name while that is free; it never removes one.
//
// Left open: between the two sessions another writer may remove a fresh
// folder (found by listing its parent) and put a link at its name, which
// psftp's rmdir follows; the second session's log shows where the server
// removed, and the error names it.
namespace tarvon::t3 {

struct TEmptiedFolder {
  std::string Path;  // as the delete names it to the person
  std::string Real;  // its real path, as the walk's listing of it found it
};

// folders: the deepest first (a folder after those below it). Blocks the
// calling thread; throws EError naming the first folder that was left (by
// Path), with every folder not removed back under its name or named where it
// stays.
void RemoveEmptiedFoldersViaPsftp(const TTransferLocationEntry& location, const std::vector<TEmptiedFolder>& folders);

// What a run that has ended left aside of the folders above: each goes back
// under its name while it is still a folder (not a link) and the name is
// free. The list names each folder kept aside, and each whose parent folder
// is no longer there (renamed or removed since), so that it cannot be found
// (KeptAsideEntry). A server
// that cannot be reached keeps the record for the next start. Never throws.
std::vector<std::string> RestoreDeadRunsServerFolderAsides();

}  // namespace tarvon::t3
