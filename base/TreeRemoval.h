#pragma once
// Acts on: what stands at a path (or at an entry of a held folder) now,
// never through a link nor into a file system mounted in the tree: a tree
// the run made, or an item a person chose to delete just now (a delete of
// an item read earlier goes through MoveLedger or EntryMoves, which compare
// first); SafeRemoveBelow the same, only below a folder of the run's own.
//
// The removal of a tree of local items, one entry at a time by folder
// handles.
#include "FolderHandle.h"
#include "ItemIdentity.h"

#include <functional>
#include <optional>
#include <string>

namespace tarvon {

struct TTreeRemoveProgress {
  // Called after each entry (file, link or emptied folder) is gone.
  std::function<void(const std::string& path)> OnRemoved;
  // Asked before each entry; true stops the delete with EError("Operation
  // cancelled."), leaving what was not reached yet in place.
  std::function<bool()> Cancelled;
  // True: a folder of the caller's own that it may not list or empty (a
  // read-only copy of a read-only source, say) first gets read, write and
  // search access for its owner. For trees a program made or replaced
  // itself; a person's own delete leaves such a folder alone and fails.
  bool GrantOwnerAccess = false;
  // More than 1: the entries are deleted on up to that many threads (the
  // folders near the top are listed first, then each file and each folder
  // below them is deleted whole on a thread, and the listed folders last,
  // deepest first). A delete of many files waits mostly for the disk, and the
  // threads overlap those waits. OnRemoved and Cancelled are then called on
  // those threads, one call at a time.
  unsigned Threads = 1;
  // Set: the item is deleted only while the entry under its name, looked at
  // through the parent folder the delete holds, is still this item (see
  // RequireUnchangedForDelete); else EItemChanged names it and nothing goes.
  // A folder on the way swapped for a link leads to another item, never
  // this one. A missing item is not an error, as without it.
  std::optional<TItemIdentity> Expected;
};

// Deletes a file, a link (never what it points to) or a folder with its
// content, never following links, and never entering a file system mounted
// on a folder of the tree (nor one mounted at path): it stops there with an
// EError naming that folder, nothing on that file system deleted. A missing
// path is not an error. Throws EError naming the first entry that could not
// be deleted.
void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress = {});
// SafeRemoveTree for the entry name of the held folder, reached through its
// handle, whatever stands at the folder's path now: what a run made in a
// folder of its own that lies among a person's entries (who may rename it and
// put a link at its name) goes from that very folder, never from where a
// link leads. Messages name the entry as folder->PathOf(name). Throws EError
// for a name that is empty, ".", ".." or holds "/", and as SafeRemoveTree does.
void SafeRemoveTreeAt(const TFolderRef& folder, const std::string& name, const TTreeRemoveProgress& progress = {});
// SafeRemoveTree for a path that must lie strictly below folder (a private
// temporary folder, say). folder is opened as chosen; every folder below it
// on the way to path is entered by handle without following a link, so a
// link planted on the way can never lead the delete outside. False (nothing
// touched) when path's text does not lie below folder or names "." or "..".
// Throws EError naming a folder on the way that is a link, no folder or
// missing, and as SafeRemoveTree does.
bool SafeRemoveBelow(const std::string& folder, const std::string& path, const TTreeRemoveProgress& progress = {});

}  // namespace tarvon
