#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsIndexingTypes.h"

namespace tarvon::fs {

// A folder as a root's walk names it: the root, and the folder's path under
// that root (0: as no root's walk names it, its real path).
struct THostFolderPlace {
  std::int64_t RootId = 0;
  std::string Path;
};

// What a root's walk is to do with a folder it reached, and where else the
// index may hold the folder's items.
struct THostFolderClaim {
  // False when another root's walk enters the folder: that root is Owner.
  bool MayEnter = true;
  THostFolderPlace Owner;
  // When the walk may enter a folder outside its own root's real tree: the
  // folder under the roots whose real trees hold it but whose walks cannot
  // reach it now, and its real path (of no root), where earlier walks or the
  // metadata editor may have left its items.
  std::vector<THostFolderPlace> Elsewhere;
};

// Which root a folder belongs to when a walk reaches it through a link: the
// one rule of every walk of the index (scan-start, the runtime's rescans and
// refreshes, the runtime's watcher). A folder whose real path lies in the
// real tree of another enabled folder root belongs to that root when that
// root's own walk enters it: a root whose link leads there leaves it alone,
// so its items are indexed once, under the path of the root that holds
// them, in whatever order the roots are scanned and whichever scanner ran
// last. A root claims only what its walk enters: a root that is not
// recursive only its own folder, a root without hidden items no folder below
// a hidden name, a disabled root nothing, and no folder its walk cannot
// reach now (one of the folders from its own down to this one cannot be
// listed and searched by this process), which the linking root then keeps. A folder in this root's own
// real tree, or claimed by no root, may be entered (each root enters a
// folder once).
class THostRootClaims {
public:
  // Claims nothing: every folder may be entered.
  THostRootClaims() = default;
  // The real paths of the folder roots among roots (all of them: a disabled
  // root's tree still holds its items), resolved now; a root whose folder
  // cannot be resolved (unplugged, gone) claims nothing.
  explicit THostRootClaims(const std::vector<TFSIndexedRoot>& roots);

  // The claim on the folder whose real path this is, for the root's walk.
  // Whether each root reaches it is looked at now, on every call.
  THostFolderClaim ClaimOn(std::int64_t rootId, const std::string& realPath) const;
  // ClaimOn for an open folder; nothing claimed when its real path cannot be told.
  THostFolderClaim ClaimOnOpenFolder(std::int64_t rootId, int folderFd) const;
  // Whether the root may enter the folder at this path, links resolved.
  bool MayEnterPath(std::int64_t rootId, const std::string& path) const;

private:
  struct TTree {
    std::int64_t RootId;
    std::string RootPath;  // as stored: the root's walk names its items below it
    std::string RealPath;
    bool Recursive;
    bool IncludeHidden;
    bool Enabled;
  };
  // No tree of another root could claim anything: nothing to resolve.
  bool ClaimsNothingFrom(std::int64_t rootId) const;
  std::vector<TTree> FTrees;
};

}  // namespace tarvon::fs
