#include "HostRootClaims.h"

#include "base/FileIo.h"

#include <algorithm>
#include <string_view>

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

}  // namespace

THostRootClaims::THostRootClaims(const std::vector<TFSIndexedRoot>& roots) {
  for (const TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) continue;
#endif
    if (!root.IsEnabled) continue;
    const std::string real = ResolvedPath(root.RootPath);
    if (!real.empty()) FTrees.push_back({root.Id, real, root.Recursive, root.IncludeHidden});
  }
}

bool THostRootClaims::ClaimsNothingFrom(std::int64_t rootId) const {
  return std::none_of(FTrees.begin(), FTrees.end(), [&](const TTree& t) { return t.RootId != rootId; });
}

bool THostRootClaims::MayEnter(std::int64_t rootId, const std::string& realPath) const {
  bool claimed = false;
  for (const TTree& tree : FTrees) {
    if (!Within(realPath, tree.RealPath)) continue;
    if (tree.RootId == rootId) return true;
    // Only a folder the other root's walk enters is its own.
    const std::string_view relative = Below(realPath, tree.RealPath);
    if (!relative.empty() && (!tree.Recursive || (!tree.IncludeHidden && HasHiddenSegment(relative)))) continue;
    claimed = true;
  }
  return !claimed;
}

bool THostRootClaims::MayEnterOpenFolder(std::int64_t rootId, int folderFd) const {
  if (ClaimsNothingFrom(rootId)) return true;
  const std::string real = ResolvedPathOfDescriptor(folderFd);
  return real.empty() || MayEnter(rootId, real);
}

bool THostRootClaims::MayEnterPath(std::int64_t rootId, const std::string& path) const {
  if (ClaimsNothingFrom(rootId)) return true;
  const std::string real = ResolvedPath(path);
  return real.empty() || MayEnter(rootId, real);
}

}  // namespace tarvon::fs
