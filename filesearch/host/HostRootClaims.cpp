#include "HostRootClaims.h"

#include "base/FileIo.h"

#include <algorithm>

namespace tarvon::fs {

namespace {

bool Within(const std::string& path, const std::string& tree) {
  if (tree == "/") return true;
  return path.size() >= tree.size() && path.compare(0, tree.size(), tree) == 0 &&
         (path.size() == tree.size() || path[tree.size()] == '/');
}

}  // namespace

THostRootClaims::THostRootClaims(const std::vector<TFSIndexedRoot>& roots) {
  for (const TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) continue;
#endif
    if (!root.IsEnabled) continue;
    const std::string real = ResolvedPath(root.RootPath);
    if (!real.empty()) FTrees.push_back({root.Id, real});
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
