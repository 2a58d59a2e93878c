#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesearch/sharedcore/FsIndexingTypes.h"

namespace tarvon::fs {

// A folder as a root's walk names it: the root, and the folder's path under
// that root (0: as no root's walk names it, its real path).
struct THostFolderPlace {
  std::int64_t RootId = 0;
  std::string Path;
};

// What a walk that reached a folder does there (THostRootClaims::ClaimOn).
struct THostFolderClaim {
  // Set when another walk lists the folder by the rule (this root's own walk
  // under another path included): Owner names the folder as that walk does,
  // and the entries that walk writes are its, whatever this walk reached.
  bool Listed = false;
  THostFolderPlace Owner;
  // The owner's walk: whether it enters folders below its own, and writes
  // hidden names and "system" entries.
  bool OwnerRecursive = true;
  bool OwnerIncludesHidden = true;
  bool OwnerIncludesSystem = true;
  // False when nothing of the folder is this walk's: the owner writes every
  // entry this walk would write and enters every folder it would enter.
  // With Listed and MayEnter, the walk lists the folder for the rest only
  // (OwnerWrites, OwnerEnters): the names the owner leaves out, the folders
  // it writes but does not enter.
  bool MayEnter = true;
  // When the folder is this walk's alone: the places where earlier walks or
  // the metadata editor may have left its items (the folder under the roots
  // whose real trees hold it but whose walks do not list it now, and its real
  // path, of no root).
  std::vector<THostFolderPlace> Elsewhere;
  // The folder's real path, as the claim was made on it.
  std::string RealPath;
  // No root's walk lists the folder by real paths: only links lead walks
  // there, and each root's walk names it once, by the first link it meets.
  bool Unlisted = false;

  // Whether the owner's walk writes the folder's entry of this name and mode
  // (links followed); never when the folder has no other owner.
  bool OwnerWrites(std::string_view name, std::uint32_t mode) const;
  // Whether the owner's walk enters that entry (a folder it writes).
  bool OwnerEnters(std::string_view name, std::uint32_t mode) const;
};

// The one rule by which every walk of the index (scan-start, the runtime's
// rescans and refreshes, its watcher) and the metadata editor tell who names
// a folder, whatever links lead to it. A root's walk lists a folder of its
// own real tree when it enters it by real paths: its own folder always, the
// folders below only when the root is recursive, none below a hidden name
// when it leaves hidden names out, and only while every folder on the way
// can be listed and searched by this process; a disabled root lists nothing.
// Of the roots whose walks list a folder, the innermost (the longest real
// path: nested roots, a root reached through a link included) names it, at
// its place under that root, and writes the entries it does not leave out.
// Any other walk that reaches the folder (through a link, or by real paths
// from an outer root) leaves those entries to it, and keeps only what that
// walk leaves: the names it leaves out and the folders it does not enter. A
// folder no root's walk lists is named by each root whose walk reaches it
// through links, once per root (the scan's walk order: real folders first,
// then links in the order met). Same rule, one place: a link to a root's own
// folder, or to a folder above it, is no second copy of the root's tree.
class THostRootClaims {
public:
  // Claims nothing: every folder may be entered.
  THostRootClaims() = default;
  // The real paths of the folder roots among roots (all of them: a disabled
  // root's tree still holds its items), resolved now; a root whose folder
  // cannot be resolved (unplugged, gone) claims nothing.
  explicit THostRootClaims(const std::vector<TFSIndexedRoot>& roots);

  // The claim on the folder with this real path, reached by the root's walk
  // at walkPath (rootId 0: by no walk, as the metadata editor looks). Whether
  // each root reaches it is looked at now, on every call.
  THostFolderClaim ClaimOn(std::int64_t rootId, const std::string& walkPath, const std::string& realPath) const;
  // ClaimOn for an open folder; nothing claimed when its real path cannot be told.
  THostFolderClaim ClaimOnOpenFolder(std::int64_t rootId, const std::string& walkPath, int folderFd) const;
  // ClaimOn for a folder at this path, links resolved; nothing claimed when
  // it cannot be resolved.
  THostFolderClaim ClaimOnPath(std::int64_t rootId, const std::string& walkPath) const;
  // Whether a folder the root's walk reached by real paths below its own
  // folder may be named by another root: only where another root's tree
  // lies at or below it. walkPath lies at or below the root's own path.
  bool MayClaimRealFolder(std::int64_t rootId, const std::string& walkPath) const;
  // Whether another root's tree lies inside the root's own (the claims of
  // its real folders need looking at).
  bool HoldsOtherTrees(std::int64_t rootId) const;
  // ClaimOn for such a folder, its real path told from the root's own.
  THostFolderClaim ClaimOnRealFolder(std::int64_t rootId, const std::string& walkPath) const;
  // The name the index gives the entry at this real path when some root's
  // walk writes it by the rule (a root's own folder, or an entry of a folder
  // a root's walk lists); none when only links lead a walk there.
  std::optional<std::string> IndexNameOf(const std::string& realPath, std::uint32_t mode) const;
  // Whether the root's walk, at a folder it lists, may go on to the entry
  // at this relative path below it: it is recursive where the path enters a
  // folder, and includes hidden names where a part of the path is one.
  bool MayWalkTo(std::int64_t rootId, const std::string& relative) const;

private:
  struct TTree {
    std::int64_t RootId;
    std::string RootPath;  // as stored: the root's walk names its items below it
    std::string RealPath;
    bool Recursive;
    bool IncludeHidden;
    bool IncludeSystem;
    bool Enabled;
  };
  const TTree* TreeOf(std::int64_t rootId) const;
  // Whether the tree's own walk lists the folder at this real path (within it).
  static bool Lists(const TTree& tree, const std::string& realPath);
  static std::string PlaceIn(const TTree& tree, const std::string& realPath);
  std::vector<TTree> FTrees;
};

}  // namespace tarvon::fs
