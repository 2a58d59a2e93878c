#include "TarvonVorrelWorkerClient.h"

#include <set>

#include "base/FileIo.h"
#include "base/Strings.h"

namespace tarvon::t3 {

std::string& CompanionProgramDir() {
  static std::string dir;
  return dir;
}

vr::TVrWorkerClientOptions TarvonWorkerClientOptions(const std::string& programDir) {
  return {"VorrelWorker executable not found: %s",
          {"VorrelWorker", "../vorrel-worker/VorrelWorker", "../versioning/host/VorrelWorker",
           "../../lib/vorrel-worker/VorrelWorker"},
          programDir.empty() ? CompanionProgramDir() : programDir};
}

namespace {
// An existing file or folder, absolute, or "". The path was read from a
// listing: its blanks belong to its names ("notes " is not "notes").
std::string UsablePath(const std::string& text) {
  if (text.empty()) return "";
  const std::string path = ExpandFileName(text);
  return FileExists(path) || DirectoryExists(path) ? path : "";
}
}  // namespace

std::vector<std::string> BuildSelectedVersioningPaths(const TFileEntryArray& entries, const std::string& currentPath) {
  std::vector<std::string> paths;
  std::set<std::string> seen;  // local paths compare exactly
  for (const TFileEntry& entry : entries) {
    if (entry.IsParentLink) continue;  // stands for the pane's folder, taken below
    const std::string path = UsablePath(entry.FullPath);
    if (!path.empty() && seen.insert(path).second) paths.push_back(path);
  }
  if (paths.empty())
    if (std::string path = UsablePath(currentPath); !path.empty()) paths.push_back(path);
  return paths;
}

vr::TVrSelectionResolveResponse TTarvonVersionHistoryFlow::ResolveSelectionHistory(
    const TFileEntryArray& entries, const std::string& currentPath) const {
  return FClient.ResolveSelection({.Paths = BuildSelectedVersioningPaths(entries, currentPath)});
}

}  // namespace tarvon::t3
