/*
 * Loads and saves the list of indexed roots kept by the repository. A save reads the stored list,
 * merges the desk's changes into it or takes the desk's list whole, normalizes the paths and
 * validates them, and only then replaces what is stored and loads it again for the response. A
 * conflict or a validation error ends the save before beforeChange or ReplaceRoots is called, and
 * is reported in the response. The order matters: validation compares the normalized paths that
 * the step before it fills in.
 */
#include "FsIndexedRootService.h"

#include "FsIndexingContract.h"
#include "FsPaths.h"
#include "base/JsonPaths.h"
#include "base/RecordMerge.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>

namespace tarvon::fs {

void TFSIndexedRootService::LoadRoots(TFSIndexedRootsResponse& response) {
  // Roots are added to whatever the response already holds, so the caller has to pass one with an
  // empty list.
  for (TFSIndexedRoot& root : FRepository.LoadRoots()) response.Roots.push_back(std::move(root));
  response.Success = true;
  response.Message = "Loaded " + std::to_string(response.Roots.size()) + " indexed root(s).";
}

void TFSIndexedRootService::SaveRoots(const TFSIndexedRootsSaveRequest& request, TFSIndexedRootsResponse& response,
                                      const std::function<void()>& beforeChange) {
  // Read under the writer turn the caller's transaction holds.
  const std::vector<TFSIndexedRoot> stored = FRepository.LoadRoots();
  // A list that carries no earlier state (an older desk's) replaces the
  // stored one whole, as it always did.
  TEditConflicts conflicts;
  std::vector<TFSIndexedRoot> working =
      request.ChangesOnly ? MergeRootChanges(stored, request.RootsBefore, request.Roots, conflicts) : request.Roots;
  if (conflicts.Any()) {
    response.Success = false;
    response.Message = "Another desk changed the indexed roots since this list was loaded; nothing was saved, and "
                       "the list shows what is stored now:";
    response.ValidationErrors.push_back(response.Message);
    for (const TEditConflict& conflict : conflicts.Found) response.ValidationErrors.push_back(conflict.Text);
    return;
  }
  // Merged roots need this as much as a list taken whole: the merge drops their normalized paths.
  NormalizeRoots(working);
  ValidateRoots(working, response.ValidationErrors, stored);
  if (!response.ValidationErrors.empty()) {
    response.Success = false;
    response.Message = "Indexed roots save failed validation.";
    return;
  }
  // Runs only when the save goes ahead, and before the stored list is replaced. An empty function
  // is allowed and skipped.
  if (beforeChange) beforeChange();
  FRepository.ReplaceRoots(working);
  // Loading again gives the response the roots as the repository now holds them. LoadRoots also
  // sets a message of its own, so the "Saved" one has to come after it.
  LoadRoots(response);
  response.Message = "Saved " + std::to_string(response.Roots.size()) + " indexed root(s).";
}

// Works on three lists as JSON, matched by id: what is stored, what the desk started from and what
// it sends back. Clashes are gathered in conflicts, and the caller must not store the merged list
// if there are any.
std::vector<TFSIndexedRoot> TFSIndexedRootService::MergeRootChanges(const std::vector<TFSIndexedRoot>& stored,
                                                                    const std::vector<TFSIndexedRoot>& before,
                                                                    const std::vector<TFSIndexedRoot>& after,
                                                                    TEditConflicts& conflicts) {
  const auto toJson = [](const std::vector<TFSIndexedRoot>& roots) {
    Json list = Json::array();
    for (const TFSIndexedRoot& root : roots) {
      // The key form follows the path; the path alone is compared.
      Json object = TFSIndexingContract::CreateRootJson(root);
      object.erase("normalizedPath");
      object.erase("normalizedPathBytes");
      list.push_back(std::move(object));
    }
    return list;
  };
  static const TEditedMembers kMembers = {{"rootPath", "Path", false},
                                          {"isEnabled", "Enabled", false},
                                          {"recursive", "Recursive", false},
                                          {"includeHidden", "Include hidden", false},
                                          {"includeSystem", "Include system", false},
                                          {"respectGitIgnore", "Respect .gitignore", false},
                                          {"dbPassword", "Database password", false, true}};
  std::vector<TFSIndexedRoot> merged;
  for (const Json& object :
       MergeRecordChanges(toJson(stored), toJson(before), toJson(after), "id", conflicts, kMembers,
                          [](const Json& root) { return "Indexed root " + SanitizeUtf8(JsonPath(root, "rootPath")); }))
    TFSIndexingContract::ReadRootJson(object, merged.emplace_back());
  return merged;
}

void TFSIndexedRootService::NormalizeRoots(std::vector<TFSIndexedRoot>& roots) {
  for (TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) {
      root.NormalizedPath = NormalizeDatabaseRoot(root);
      continue;
    }
#endif
    root.RootPath = ExpandRootPath(root.RootPath);
    root.NormalizedPath = TFSPaths::NormalizePath(root.RootPath);
  }
}

// A blank path becomes an empty one, which ValidateRoots then reports as missing.
std::string TFSIndexedRootService::ExpandRootPath(const std::string& value) {
  if (TFSPaths::IsBlankPath(value)) return "";
  return ExpandFileName(value);  // "/" stays "/", any other trailing "/" goes
}

#if FS_DATABASE_ROOTS
// Changes the root as well as returning its key. An empty connection name is filled from the
// database name, or else from the file name in the database path, so "/srv/shop.db" gives
// "shop.db". RootPath is then replaced by the virtual path, whatever it held before.
std::string TFSIndexedRootService::NormalizeDatabaseRoot(TFSIndexedRoot& root) {
  if (Trim(root.ConnectionName).empty()) {
    if (!Trim(root.DatabaseName).empty()) root.ConnectionName = Trim(root.DatabaseName);
    else if (!Trim(root.DatabasePath).empty()) root.ConnectionName = ExtractFileName(Trim(root.DatabasePath));
  }
  root.RootPath = root.VirtualRootPath();
  return ToLowerAscii(root.RootPath);
}
#endif

// Compares copies with both ids set to 0, so a root sent without its id can still equal the stored
// one.
bool SameRootSettings(const TFSIndexedRoot& a, const TFSIndexedRoot& b) {
  TFSIndexedRoot x = a, y = b;
  x.Id = y.Id = 0;
  return x == y;
}

void TFSIndexedRootService::ValidateRoots(const std::vector<TFSIndexedRoot>& roots,
                                          std::vector<std::string>& validationErrors,
                                          const std::vector<TFSIndexedRoot>& stored) {
  std::vector<std::string> seen, seenFolders;
  // True for a root that is already stored with the same settings. Such a root passes even when
  // its folder is missing, so a folder that is absent for now does not block saving the other
  // roots; a new or edited root gets no such pass.
  const auto storedUnchanged = [&](const TFSIndexedRoot& root) {
    return std::any_of(stored.begin(), stored.end(), [&](const TFSIndexedRoot& old) {
      return old.NormalizedPath == root.NormalizedPath && (root.Id == 0 || root.Id == old.Id) &&
             SameRootSettings(old, root);
    });
  };
  for (const TFSIndexedRoot& root : roots) {
    if (root.RootPath.empty()) {
      validationErrors.push_back("Indexed root path is required.");
      // A root without a path is not recorded in seen, so two of them give two path errors and no
      // duplicate error.
      continue;
    }
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) {
      const bool server = root.DbEngine == fsdbeMysql || root.DbEngine == fsdbeOdbc;
      if (Trim(root.ConnectionName).empty()) validationErrors.push_back("Database connection name is required.");
      if (root.DbEngine == fsdbeSqlite && Trim(root.DatabasePath).empty())
        validationErrors.push_back("SQLite database file path is required.");
      if (server && Trim(root.DbHost).empty()) validationErrors.push_back("Database host is required.");
      if (server && Trim(root.DatabaseName).empty()) validationErrors.push_back("Database name is required.");
      if (root.SshEnabled) {
        if (Trim(root.SshHost).empty()) validationErrors.push_back("SSH tunnel host is required.");
        if (Trim(root.SshUserName).empty()) validationErrors.push_back("SSH tunnel user is required.");
        if (root.SshLocalPort < 1) validationErrors.push_back("SSH local port is required.");
      }
    } else
#endif
    if (!DirectoryExists(root.RootPath)) {
      if (!storedUnchanged(root)) validationErrors.push_back("Indexed root must be an existing folder: " + root.RootPath);
    }
    // Local keys keep their case (two folders may differ only in it); database
    // keys are lower-cased already. A folder given through a link is the
    // folder it leads to: a second root of it would index it twice.
    const std::string folder =
        root.NormalizedPath.empty() || !DirectoryExists(root.RootPath) ? "" : ResolvedPath(root.RootPath);
    // An equal key is an error in any case, an equal resolved folder only when the root is not
    // stored unchanged. If /data is listed and /link leads to it, the keys differ but both resolve
    // to /data, so a new /link after it is reported.
    if (std::find(seen.begin(), seen.end(), root.NormalizedPath) != seen.end() ||
        (!folder.empty() && std::find(seenFolders.begin(), seenFolders.end(), folder) != seenFolders.end() &&
         !storedUnchanged(root)))
      validationErrors.push_back("Duplicate indexed root: " + root.RootPath);
    else
      seen.push_back(root.NormalizedPath);
    // Recorded after the test, so that a root does not match itself.
    if (!folder.empty()) seenFolders.push_back(folder);
  }
}

}  // namespace tarvon::fs
