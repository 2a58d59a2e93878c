// The desk window's indexed roots: the list and its lines, the clean-up of
// a list before it is shown or sent, loading and saving through the worker,
// the root of the launch folder, and the root buttons.
#include "FileSearchMainForm.h"

#include "UiDeskText.h"
#include "UiHostClient.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsIndexedRootService.h"
#include "filesearch/sharedcore/FsPaths.h"

#include <QListWidget>

#include <algorithm>

namespace tarvon::fs {

// Makes the launch folder an enabled root, then scans it. FPendingStartupSearch is set before the
// scan starts and is taken back by LoadScanStatusFromHost at the first status that shows the scan
// over, which then searches even with both boxes empty. Without a launch folder nothing happens.
void TFileSearchMainForm::HandleIndexBasePath() {
  const std::string b = BasePath();
  if (b.empty()) return;
  EnsureIndexedRootForPath(b);
  FPendingStartupSearch = true;
  IndexingFlow().StartScan(b);
  if (FKeepRuntimeRunningInBackground) HandleStartRuntime();
  SetSummary(Pick("Indexing the current path now with priority. Search results will refresh after the scan completes.",
                  "Indexing the current path now with priority. You can keep searching immediately while the scan "
                  "runs."));
}

std::string TFileSearchMainForm::RootLine(const TFSIndexedRoot& root) {
  std::string flags;
  std::string name = root.RootPath;
#if FS_DATABASE_ROOTS
  name = root.DisplayName();
  if (root.IsDatabaseRoot()) flags = FsDatabaseEngineToString(root.DbEngine) + (root.SshEnabled ? " via SSH" : "");
#endif
  if (flags.empty()) {
    // Each flag but R brings its own leading space, so the trim matters when R is off: hidden and
    // git-ignore alone give " H G", shown as "(H G)". With no flag set the brackets hold "none".
    flags = std::string(root.Recursive ? "R" : "") + (root.IncludeHidden ? " H" : "") +
            (root.IncludeSystem ? " S" : "") + (root.RespectGitIgnore ? " G" : "");
    flags = Trim(flags);
    if (flags.empty()) flags = "none";
  }
  std::string line = std::string(root.IsEnabled ? "[on] " : "[off] ") + name + " (" + Trim(flags) + ")";
#if FS_DATABASE_ROOTS
  if (root.IsDatabaseRoot()) return line;
#endif
  return DirectoryExists(root.RootPath) ? line : line + " - missing";
}

// Rows are added in the order of FRoots and none is skipped: CurrentRoot and HandleRemoveRoot use
// the row number as the index into FRoots, so a filter or sort here would make them hit the wrong
// root.
void TFileSearchMainForm::BindRoots() {
  FRootListBox->clear();
  for (const TFSIndexedRoot& root : FRoots) FRootListBox->addItem(Q(RootLine(root)));
}

bool TFileSearchMainForm::SanitizeRootsInList(std::vector<TFSIndexedRoot>& roots) {
  bool changed = false;
  std::vector<std::string> kept;
  // Walking from the end keeps the later of two equal keys, and an erase moves only entries
  // already visited. With /a, /b, /a (if the expansion leaves them as they are) the last /a and /b
  // are kept and the first /a goes, leaving /b, /a. An empty list never enters the loop.
  for (std::size_t i = roots.size(); i-- > 0;) {
    TFSIndexedRoot& root = roots[i];
    std::string key;
#if FS_DATABASE_ROOTS
    if (root.IsDatabaseRoot()) {
      key = TFSIndexedRootService::NormalizeDatabaseRoot(root);
      if (Trim(root.ConnectionName).empty() || std::find(kept.begin(), kept.end(), key) != kept.end()) {
        roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        continue;
      }
      root.NormalizedPath = key;
      kept.push_back(key);
      continue;
    }
#endif
    // A folder that is gone for now (an unplugged disk, a network share that
    // is down) keeps its root: dropping it would delete its index on the next
    // save. Its line says it is missing.
    key = TFSIndexedRootService::ExpandRootPath(root.RootPath);
    if (key.empty() || std::find(kept.begin(), kept.end(), key) != kept.end()) {
      roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
      continue;
    }
    if (root.RootPath != key) {
      root.RootPath = key;
      changed = true;
    }
    kept.push_back(key);
  }
  return changed;
}

void TFileSearchMainForm::LoadRootsFromHost() {
  TFSIndexedRootsResponse response = IndexingFlow().LoadRoots();
  if (!response.Success) {
    ShowErrorBox("Indexed roots", response.Message);
    return;
  }
  // FStoredRoots takes the list as the worker sent it, before the clean-up, so that the save below
  // can tell what the clean-up changed. The copy must come before the next line moves the list
  // away.
  FStoredRoots = response.Roots;
  FRoots = std::move(response.Roots);
  const bool changed = SanitizeRootsInList(FRoots);
  BindRoots();
  if (changed) SaveRootsToHost(true);
}

void TFileSearchMainForm::SaveRootsToHost(bool showErrors) {
  TFSIndexedRootsSaveRequest request;
  request.Roots = FRoots;
  SanitizeRootsInList(request.Roots);
  request.ChangesOnly = true;
  request.RootsBefore = FStoredRoots;
  // The worker stops a running runtime for the save, and nothing else starts
  // it again: with the setting ticked, the desk does once the save is in.
  const bool restartRuntime = FKeepRuntimeRunningInBackground && IndexingFlow().LoadRuntimeStatus().Status.IsActive;
  TFSIndexedRootsResponse response = IndexingFlow().SaveRoots(request);
  if (!response.Success) {
    const std::string reason =
        response.ValidationErrors.empty() ? response.Message : Join(response.ValidationErrors, "\n");
    if (showErrors) ShowErrorBox("Indexed roots", reason);
    else SetStatus("Indexing warning: " + Trim(reason));
    // What the worker holds is the truth: reload it so the list and what
    // "Remove Root" deletes never drift apart after a refused save.
    TFSIndexedRootsResponse stored = IndexingFlow().LoadRoots();
    if (stored.Success) {
      FStoredRoots = stored.Roots;
      FRoots = std::move(stored.Roots);
      BindRoots();
    }
    return;
  }
  // The stored list, with what other desks changed: the list shows it whole.
  FStoredRoots = response.Roots;
  FRoots = std::move(response.Roots);
  BindRoots();
  // With the last enabled root removed or switched off the runtime stays stopped, as it would have
  // nothing to index.
  if (restartRuntime && HasEnabledRoots()) HandleStartRuntime();
}

// Finds the folder by its normalized path but stores a new root with the expanded one. A root that
// is already listed is only switched on; its other options stay as they were. A refused save shows
// as a warning in the status line, not as a box.
void TFileSearchMainForm::EnsureIndexedRootForPath(const std::string& basePath) {
  const std::string key = TFSPaths::NormalizePath(basePath);
  if (key.empty()) return;
  const std::string folder = TFSIndexedRootService::ExpandRootPath(basePath);
  auto found = std::find_if(FRoots.begin(), FRoots.end(), [&](const TFSIndexedRoot& root) {
    return TFSPaths::NormalizePath(root.RootPath) == key;
  });
  if (found != FRoots.end()) {
    found->IsEnabled = true;
  } else {
    TFSIndexedRoot root;
    root.RootPath = folder;
    root.Recursive = true;
    root.IsEnabled = true;
    FRoots.push_back(root);
  }
  SaveRootsToHost(false);
}

bool TFileSearchMainForm::IsBasePathIndexed(const std::string& basePath) const {
  const std::string key = TFSPaths::NormalizePath(basePath);
  if (key.empty()) return false;
  for (const TFSIndexedRoot& root : FRoots) {
    if (!root.IsEnabled) continue;
    const std::string r = TFSPaths::NormalizePath(root.RootPath);
    if (r.empty()) continue;
    // The slash keeps siblings apart: /data covers /data/x but not /database. A root that already
    // ends in a slash, such as /, gets no second one, since "//" would match nothing below it.
    if (key == r || StartsWith(key, EndsWith(r, "/") ? r : r + "/")) return true;
  }
  return false;
}

bool TFileSearchMainForm::HasEnabledRoots() const {
  return std::any_of(FRoots.begin(), FRoots.end(), [](const TFSIndexedRoot& r) { return r.IsEnabled; });
}

// True only when a scan was started here. Where kOrdane is false the root is still saved, but no
// scan starts and the answer is false.
bool TFileSearchMainForm::EnsureBasePathIndexedIfNeeded() {
  const std::string b = BasePath();
  if (FStartupRequest.Mode != ulmSearch || b.empty() || IsBasePathIndexed(b)) return false;
  EnsureIndexedRootForPath(b);
  if (!kOrdane) {
    SetSummary("The current Tarvon path is ready for immediate search. Use Index Folder when you want metadata "
               "enrichment for this folder.");
    return false;
  }
  IndexingFlow().StartScan(b);
  if (FKeepRuntimeRunningInBackground) HandleStartRuntime();
  SetSummary("The current Tarvon path is indexing in the background. Search is ready now, and results will become "
             "richer as indexing catches up.");
  return true;
}

// The pointer reaches into FRoots and holds only until the list changes: SaveRootsToHost replaces
// the whole vector, so it must not be used after a save. Null when no row is current.
TFSIndexedRoot* TFileSearchMainForm::CurrentRoot() {
  const int row = FRootListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(FRoots.size())) return nullptr;
  return &FRoots[static_cast<std::size_t>(row)];
}

void TFileSearchMainForm::HandleAddRoot() {
  TFSIndexedRoot root;
  if (!ExecuteRootDialog(root)) return;
  // The new root goes to the end, so when it names a folder already listed, the clean-up before
  // the save keeps this one and drops the older.
  FRoots.push_back(root);
  SaveRootsToHost(true);
}

void TFileSearchMainForm::HandleEditRoot() {
  TFSIndexedRoot* current = CurrentRoot();
  if (!current) throw EError("Select an indexed root first.");
  TFSIndexedRoot copy = *current;
  if (!ExecuteRootDialog(copy)) return;
  *current = copy;
  SaveRootsToHost(true);
}

void TFileSearchMainForm::HandleToggleRoot() {
  TFSIndexedRoot* current = CurrentRoot();
  if (!current) throw EError("Select an indexed root first.");
  current->IsEnabled = !current->IsEnabled;
  SaveRootsToHost(true);
}

void TFileSearchMainForm::HandleRemoveRoot() {
  const int row = FRootListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(FRoots.size())) throw EError("Select an indexed root first.");
  // The erase is local; the worker can tell the removal because the root is in FStoredRoots but no
  // longer in the list sent with ChangesOnly.
  FRoots.erase(FRoots.begin() + row);
  SaveRootsToHost(true);
}

}  // namespace tarvon::fs
