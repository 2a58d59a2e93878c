/*
 * Settles which root's walk names a folder by comparing real paths as text and probing the folders
 * on the way for access. The constructor resolves the roots once into FTrees, which the later
 * calls read but do not change. Claims come together in ClaimOn: it picks a lister through Lists,
 * turns the real path back into that root's own naming with PlaceIn, and fills a THostFolderClaim.
 * The other ClaimOn calls differ in how they get the real path, and the walk then asks the claim
 * about single entries through OwnerWrites and OwnerEnters.
 */
#include "HostRootClaims.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// The match must end at a path separator: "/a/bc" begins with "/a/b" but does not lie within it.
// "/" is answered first because its slash is already the last character of the tree, so "/usr"
// would fail the separator test.
bool Within(const std::string& path, const std::string& tree) {
  if (tree == "/") return true;
  return path.size() >= tree.size() && path.compare(0, tree.size(), tree) == 0 &&
         (path.size() == tree.size() || path[tree.size()] == '/');
}

// The part of path below tree (which holds it), "" for tree itself.
std::string_view Below(const std::string& path, const std::string& tree) {
  std::string_view rest(path);
  // Drops the tree and the slash after it: "/data/docs/x" below "/data/docs" loses 11 characters
  // and leaves "x". The minimum covers the tree itself, which has no such slash.
  rest.remove_prefix(std::min(rest.size(), tree == "/" ? std::size_t {1} : tree.size() + 1));
  return rest;
}

// Looks at the first character of each segment, so "a/.b/c" is hidden and "a/b.c" is not.
bool HasHiddenSegment(std::string_view relative) {
  for (std::size_t at = 0; at < relative.size();) {
    if (relative[at] == '.') return true;
    const std::size_t slash = relative.find('/', at);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

// Whether a walk from the tree's folder gets to the folder below it: it
// lists each folder on the way, and the folder itself, and looks up their
// entries, so each must be readable and searchable by this process.
bool Reaches(const std::string& tree, const std::string& realPath) {
  std::string folder = tree;
  std::string_view rest = Below(realPath, tree);
  for (;;) {
    // Tested before the end check, so the target folder is probed too: from "/a" to "/a/b/c" this
    // probes "/a", "/a/b" and "/a/b/c". AT_EACCESS asks for the effective user, whose rights
    // opening a folder would use.
    if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return false;
    if (rest.empty()) return true;
    const std::size_t slash = rest.find('/');
    folder = JoinPath(folder, std::string(rest.substr(0, slash)));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
}

bool IsSystemEntry(std::uint32_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

}  // namespace

bool THostFolderClaim::OwnerWrites(std::string_view name, std::uint32_t mode) const {
  // The Owner flags default to true, so without this test a folder nobody else lists would look
  // fully written by another walk.
  if (!Listed) return false;
  if (!OwnerIncludesHidden && !name.empty() && name[0] == '.') return false;
  return OwnerIncludesSystem || !IsSystemEntry(mode);
}

bool THostFolderClaim::OwnerEnters(std::string_view name, std::uint32_t mode) const {
  return OwnerRecursive && S_ISDIR(mode) && OwnerWrites(name, mode);
}

THostRootClaims::THostRootClaims(const std::vector<TFSIndexedRoot>& roots) {
  for (const TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) continue;
#endif
    const std::string real = ResolvedPath(root.RootPath);
    if (!real.empty())
      FTrees.push_back({root.Id, root.RootPath, real, root.Recursive, root.IncludeHidden, root.IncludeSystem,
                        root.IsEnabled});
  }
}

const THostRootClaims::TTree* THostRootClaims::TreeOf(std::int64_t rootId) const {
  for (const TTree& tree : FTrees)
    if (tree.RootId == rootId) return &tree;
  return nullptr;
}

bool THostRootClaims::Lists(const TTree& tree, const std::string& realPath) {
  if (!tree.Enabled || !Within(realPath, tree.RealPath)) return false;
  const std::string_view relative = Below(realPath, tree.RealPath);
  // The tree's own folder skips both filters: a root at "/home/u/.cfg" is listed even when it
  // leaves hidden names out. These text tests come before Reaches, which goes to the file system
  // for each folder on the way.
  if (!relative.empty() && (!tree.Recursive || (!tree.IncludeHidden && HasHiddenSegment(relative)))) return false;
  return Reaches(tree.RealPath, realPath);
}

std::string THostRootClaims::PlaceIn(const TTree& tree, const std::string& realPath) {
  const std::string_view relative = Below(realPath, tree.RealPath);
  return relative.empty() ? tree.RootPath : JoinPath(tree.RootPath, std::string(relative));
}

THostFolderClaim THostRootClaims::ClaimOn(std::int64_t rootId, const std::string& walkPath,
                                          const std::string& realPath) const {
  THostFolderClaim claim;
  claim.RealPath = realPath;
  const TTree* lister = nullptr;
  for (const TTree& tree : FTrees)
    if ((!lister || tree.RealPath.size() > lister->RealPath.size()) && Lists(tree, realPath)) lister = &tree;
  const std::string here = TFSPaths::NormalizePath(walkPath);
  if (lister) {
    const std::string place = PlaceIn(*lister, realPath);
    // The same root at another path counts as another walk, so a folder reached again through a
    // link is left to its real place.
    if (lister->RootId != rootId || TFSPaths::NormalizePath(place) != here) {
      claim.Listed = true;
      claim.Owner = {lister->RootId, place};
      claim.OwnerRecursive = lister->Recursive;
      claim.OwnerIncludesHidden = lister->IncludeHidden;
      claim.OwnerIncludesSystem = lister->IncludeSystem;
      // This walk keeps something of the folder only where the owner's walk
      // leaves out what it takes in.
      const TTree* walker = TreeOf(rootId);
      // Without a walker, as for id 0, this is false. A walker that includes hidden names under a
      // lister that does not gets true, and lists the folder for those names.
      claim.MayEnter = walker && ((walker->IncludeHidden && !lister->IncludeHidden) ||
                                  (walker->IncludeSystem && !lister->IncludeSystem) ||
                                  (walker->Recursive && !lister->Recursive));
      return claim;
    }
  }
  claim.Unlisted = !lister;
  for (const TTree& tree : FTrees) {
    // From here on the folder has no lister, or this walk is the lister at its own place. Disabled
    // trees are considered too, since items may remain under them.
    if (&tree == lister || !Within(realPath, tree.RealPath)) continue;
    const std::string place = PlaceIn(tree, realPath);
    if (TFSPaths::NormalizePath(place) != here) claim.Elsewhere.push_back({tree.RootId, place});
  }
  if (TFSPaths::NormalizePath(realPath) != here) claim.Elsewhere.push_back({0, realPath});
  return claim;
}

THostFolderClaim THostRootClaims::ClaimOnOpenFolder(std::int64_t rootId, const std::string& walkPath,
                                                    int folderFd) const {
  // An empty claim has Listed false and MayEnter true, so the walk goes on as if alone.
  if (FTrees.empty()) return {};
  const std::string real = ResolvedPathOfDescriptor(folderFd);
  return real.empty() ? THostFolderClaim {} : ClaimOn(rootId, walkPath, real);
}

THostFolderClaim THostRootClaims::ClaimOnPath(std::int64_t rootId, const std::string& walkPath) const {
  if (FTrees.empty()) return {};
  const std::string real = ResolvedPath(walkPath);
  return real.empty() ? THostFolderClaim {} : ClaimOn(rootId, walkPath, real);
}

bool THostRootClaims::MayClaimRealFolder(std::int64_t rootId, const std::string& walkPath) const {
  const TTree* own = TreeOf(rootId);
  if (!own) return false;
  // Swaps the stored root path for the real one without touching the disk: with "/links/docs"
  // resolved to "/data/docs", "/links/docs/x" gives "/data/docs/x". This holds only if no link was
  // followed below the root.
  const std::string real = own->RealPath + std::string(walkPath, std::min(walkPath.size(), own->RootPath.size()));
  for (const TTree& tree : FTrees)
    if (&tree != own && tree.RealPath != own->RealPath && Within(tree.RealPath, own->RealPath) &&
        Within(real, tree.RealPath))
      return true;
  return false;
}

bool THostRootClaims::HoldsOtherTrees(std::int64_t rootId) const {
  const TTree* own = TreeOf(rootId);
  if (!own) return false;
  return std::any_of(FTrees.begin(), FTrees.end(), [&](const TTree& tree) {
    return &tree != own && tree.RealPath != own->RealPath && Within(tree.RealPath, own->RealPath);
  });
}

THostFolderClaim THostRootClaims::ClaimOnRealFolder(std::int64_t rootId, const std::string& walkPath) const {
  const TTree* own = TreeOf(rootId);
  if (!own) return {};
  return ClaimOn(rootId, walkPath,
                 own->RealPath + std::string(walkPath, std::min(walkPath.size(), own->RootPath.size())));
}

bool THostRootClaims::MayWalkTo(std::int64_t rootId, const std::string& relative) const {
  const TTree* tree = TreeOf(rootId);
  if (!tree) return false;
  if (!tree->IncludeHidden && HasHiddenSegment(relative)) return false;
  // A path without a slash is an entry directly in the folder, which needs no recursion; "a/b"
  // does.
  return tree->Recursive || relative.find('/') == std::string::npos;
}

std::optional<std::string> THostRootClaims::IndexNameOf(const std::string& realPath, std::uint32_t mode) const {
  // A root's own folder is its item; any other entry is written by the walk
  // that lists the folder holding it.
  const TTree* root = nullptr;
  for (const TTree& tree : FTrees)
    if (tree.RealPath == realPath && Lists(tree, realPath)) root = &tree;
  if (root) return root->RootPath;
  if (realPath == "/") return std::nullopt;
  // With id 0 the lister is reported as an owner instead of being taken for the asking walk, so
  // Owner.Path is filled in.
  const THostFolderClaim claim = ClaimOn(0, "", ExtractFileDir(realPath));
  const std::string name = ExtractFileName(realPath);
  if (!claim.OwnerWrites(name, mode)) return std::nullopt;
  return JoinPath(claim.Owner.Path, name);
}

}  // namespace tarvon::fs
