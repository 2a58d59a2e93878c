#include "HostRootClaims.h"

#include "base/FileIo.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace tarvon::fs {

namespace {

bool Within(const std::string& path, const std::string& tree) {
  if (tree == "/") return true;
  return path.size() >= tree.size() && path.compare(0, tree.size(), tree) == 0 &&
         (path.size() == tree.size() || path[tree.size()] == '/');
}

// The part of path below tree (which holds it), "" for tree itself.
std::string_view Below(const std::string& path, const std::string& tree) {
  std::string_view rest(path);
  rest.remove_prefix(std::min(rest.size(), tree == "/" ? std::size_t {1} : tree.size() + 1));
  return rest;
}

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
    if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return false;
    if (rest.empty()) return true;
    const std::size_t slash = rest.find('/');
    folder = JoinPath(folder, std::string(rest.substr(0, slash)));
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
}

}  // namespace

THostRootClaims::THostRootClaims(const std::vector<TFSIndexedRoot>& roots) {
  for (const TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) continue;
#endif
    const std::string real = ResolvedPath(root.RootPath);
    if (!real.empty())
      FTrees.push_back({root.Id, root.RootPath, real, root.Recursive, root.IncludeHidden, root.IsEnabled});
  }
}

bool THostRootClaims::ClaimsNothingFrom(std::int64_t rootId) const {
  return std::none_of(FTrees.begin(), FTrees.end(), [&](const TTree& t) { return t.RootId != rootId && t.Enabled; });
}

THostFolderClaim THostRootClaims::ClaimOn(std::int64_t rootId, const std::string& realPath) const {
  THostFolderClaim claim;
  std::vector<THostFolderPlace> unreached;
  std::size_t ownerDepth = 0;
  for (const TTree& tree : FTrees) {
    if (!Within(realPath, tree.RealPath)) continue;
    if (tree.RootId == rootId) return {};
    // Only a folder the other root's walk enters is its own.
    const std::string_view relative = Below(realPath, tree.RealPath);
    if (!relative.empty() && (!tree.Recursive || (!tree.IncludeHidden && HasHiddenSegment(relative)))) continue;
    THostFolderPlace place {tree.RootId, relative.empty() ? tree.RootPath : JoinPath(tree.RootPath, std::string(relative))};
    if (!tree.Enabled || !Reaches(tree.RealPath, realPath)) {
      unreached.push_back(std::move(place));
      continue;
    }
    // Of nested roots, the innermost names the folder.
    if (claim.MayEnter || tree.RealPath.size() > ownerDepth) {
      claim.MayEnter = false;
      claim.Owner = std::move(place);
      ownerDepth = tree.RealPath.size();
    }
  }
  if (!claim.MayEnter) return claim;
  claim.Elsewhere = std::move(unreached);
  claim.Elsewhere.push_back({0, realPath});
  return claim;
}

THostFolderClaim THostRootClaims::ClaimOnOpenFolder(std::int64_t rootId, int folderFd) const {
  const std::string real = ResolvedPathOfDescriptor(folderFd);
  return real.empty() ? THostFolderClaim {} : ClaimOn(rootId, real);
}

bool THostRootClaims::MayEnterPath(std::int64_t rootId, const std::string& path) const {
  if (ClaimsNothingFrom(rootId)) return true;
  const std::string real = ResolvedPath(path);
  return real.empty() || ClaimOn(rootId, real).MayEnter;
}

}  // namespace tarvon::fs
