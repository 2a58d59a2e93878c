#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsIndexingTypes.h"

namespace tarvon::fs {

// Which root a folder belongs to when a walk reaches it through a link: the
// one rule of every walk of the index (scan-start, the runtime's rescans and
// refreshes, the runtime's watcher). A folder whose real path lies in the
// real tree of another enabled folder root belongs to that root when that
// root's own walk enters it: a root whose link leads there leaves it alone,
// so its items are indexed once, under the real path of the root that holds
// them, in whatever order the roots are scanned and whichever scanner ran
// last. A root claims only what its walk writes: a root that is not
// recursive only its own folder, a root without hidden items no folder below
// a hidden name. A folder in this root's own real tree, or claimed by no
// root, may be entered (each root enters a folder once).
class THostRootClaims {
public:
  // Claims nothing: every folder may be entered.
  THostRootClaims() = default;
  // The real paths of the enabled folder roots among roots, resolved now; a
  // root whose folder cannot be resolved (unplugged, gone) claims nothing.
  explicit THostRootClaims(const std::vector<TFSIndexedRoot>& roots);

  // Whether the root may enter the folder whose real path this is.
  bool MayEnter(std::int64_t rootId, const std::string& realPath) const;
  // MayEnter for an open folder; true when its real path cannot be told.
  bool MayEnterOpenFolder(std::int64_t rootId, int folderFd) const;
  // MayEnter for a path, links resolved.
  bool MayEnterPath(std::int64_t rootId, const std::string& path) const;

private:
  struct TTree {
    std::int64_t RootId;
    std::string RealPath;
    bool Recursive;
    bool IncludeHidden;
  };
  // No tree of another root could claim anything: nothing to resolve.
  bool ClaimsNothingFrom(std::int64_t rootId) const;
  std::vector<TTree> FTrees;
};

}  // namespace tarvon::fs
