// The scan runner's part in folders changing hands between walks (the
// rule's claims noted during a walk, the hand-overs after it): see
// HostScanRunner.h, THostRootClaims and THostItemHandOver.
#include "HostScanRunner.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"

#include <algorithm>

namespace tarvon::fs {

void THostScanRunner::NoteClaim(const std::string& path, const THostFolderClaim& claim) {
  // The items this root held below a folder another walk lists now go to
  // that walk's items of the same files, those this walk no longer writes.
  if (claim.Listed) FLeftFolders.push_back({path, claim.Owner});
  if (claim.Elsewhere.empty()) return;
  // The folders below a folder the walk takes over are settled with it,
  // unless a link below it led elsewhere.
  const std::string normalized = TFSPaths::NormalizePath(path);
  for (const TTakenFolder& taken : FTakenFolders) {
    const std::string top = TFSPaths::NormalizePath(taken.Path);
    if (normalized.compare(0, top.size(), top) != 0 || (normalized.size() != top.size() && normalized[top.size()] != '/'))
      continue;
    if (normalized.size() == top.size() || claim.RealPath == taken.RealPath + normalized.substr(top.size())) return;
  }
  FTakenFolders.push_back({path, claim.RealPath, claim.Elsewhere});
}

void THostScanRunner::HandOverLeftFolders(const TFSIndexedRoot& root) {
  if (FLeftFolders.empty()) return;
  FRepository.FlushSeenItems();
  THostItemHandOver handOver(FDb);
  for (const TLeftFolder& folder : FLeftFolders) {
    handOver.HandOver({root.Id, folder.Path}, folder.Owner, THostItemHandOver::TMode::Leave, &Claims());
    // Items of no root below the link: what the metadata editor made there.
    // Those the owner indexes as well are its items now.
    handOver.HandOver({0, folder.Path}, folder.Owner, THostItemHandOver::TMode::Leave, &Claims());
    FStatus.MissingItems += handOver.MarkIndexedElsewhere({0, folder.Path}, folder.Owner, FStatus.StartedUtc);
  }
  FLeftFolders.clear();
}

void THostScanRunner::TakeOverFolders(const TFSIndexedRoot& root, bool wholeRoot) {
  THostItemHandOver handOver(FDb);
  auto take = [&](const THostFolderPlace& place, const std::string& folder, bool stranded = false) {
    handOver.HandOver(place, {root.Id, folder},
                      stranded ? THostItemHandOver::TMode::TakeStranded : THostItemHandOver::TMode::Take);
    FStatus.MissingItems += handOver.MarkIndexedElsewhere(place, {root.Id, folder}, FStatus.StartedUtc, stranded);
  };
  std::vector<TTakenFolder> folders = std::move(FTakenFolders);
  FTakenFolders.clear();
  for (const TTakenFolder& folder : folders)
    for (const THostFolderPlace& place : folder.Elsewhere) take(place, folder.Path);
  if (wholeRoot) {
    // The root's own folder, as any folder the walk lists whole: its items
    // elsewhere (under its real path, a root reached through a link most
    // often; under another root that does not list it) are the walk's now.
    const std::string real = ResolvedPath(root.RootPath);
    if (!real.empty()) {
      const THostFolderClaim claim = Claims().ClaimOn(root.Id, root.RootPath, real);
      if (!claim.Listed)
        for (const THostFolderPlace& place : claim.Elsewhere) take(place, root.RootPath);
      folders.push_back({root.RootPath, real, {}});
    }
  }
  if (folders.empty()) return;
  // A removed root's items, under the names its walk gave them (through a
  // link most often), are the same files as the walk's own here.
  auto within = [](const std::string& path, const std::string& tree) {
    return tree == "/" || (path.compare(0, tree.size(), tree) == 0 && (path.size() == tree.size() || path[tree.size()] == '/'));
  };
  auto below = [](const std::string& path, const std::string& tree) {
    return path.substr(std::min(path.size(), tree == "/" ? std::size_t {1} : tree.size() + 1));
  };
  for (const THostItemHandOver::TOrphanTop& top : handOver.OrphanTops())
    for (const TTakenFolder& folder : folders) {
      if (folder.RealPath.empty()) continue;
      if (within(top.RealPath, folder.RealPath)) {
        const std::string rest = below(top.RealPath, folder.RealPath);
        const std::string place = rest.empty() ? folder.Path : JoinPath(folder.Path, rest);
        take(top.Place, place, true);
        FStatus.MissingItems += handOver.TakeOrphanFolder(top.Place, {root.Id, place}, FStatus.StartedUtc);
      } else if (within(folder.RealPath, top.RealPath)) {
        const std::string rest = below(folder.RealPath, top.RealPath);
        take({top.Place.RootId, rest.empty() ? top.Place.Path : JoinPath(top.Place.Path, rest)}, folder.Path, true);
      }
    }
}

}  // namespace tarvon::fs
