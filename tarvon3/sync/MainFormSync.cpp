// The main window's directory synchronisation request: which panes may take
// part, the options, the comparison off the main thread, the preview, and
// then one queued task or a patch ZIP.
#include "tarvon3/MainForm.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/sync/DirectorySyncDialogs.h"

#include <algorithm>
#include <sys/stat.h>

namespace tarvon::t3 {

// Turns a pane's request into a preview, then into one queued task or a patch ZIP. The other open
// panes with a syncable path are ranked as partners, and the user's choice fixes source and target
// before anything is compared. Every dialog goes through the prompter returned here: the one set
// in FSyncPrompter, or a Qt one created on first use and owned by the form. Paths are read from
// FWorkspace, so a pane's source is refreshed from its control before its path is used.
IDirectorySyncPrompter& TMainForm::SyncPrompter() {
  if (FSyncPrompter) return *FSyncPrompter;
  if (!FOwnSyncPrompter) FOwnSyncPrompter = std::make_unique<TQtDirectorySyncPrompter>(this);
  return *FOwnSyncPrompter;
}

// Fills three parallel arrays: index i names the same pane in each, and index 0 is the default
// partner. All are left empty when no other pane qualifies.
void TMainForm::BuildSyncTargetPaneChoices(const std::string& originPaneId, TStringArray& paneIds,
                                           TStringArray& labels, TStringArray& paths) {
  paneIds.clear();
  labels.clear();
  paths.clear();
  // Done for every pane before the loop below takes pointers into Panes; that vector must not
  // change size while candidates holds them.
  for (const TPaneState& pane : FWorkspace->Panes) SyncSourceFromControl(pane.Id);
  std::vector<const TPaneState*> candidates;
  for (const TPaneState& pane : FWorkspace->Panes) {
    // Excludes only the asking pane itself. Another pane showing the same folder still gets
    // listed, and RequireSeparateSyncRoots refuses that pair later.
    if (EqualsIgnoreCase(pane.Id, originPaneId)) continue;
    const int source = FWorkspace->FindSource(pane.SourceId);
    // A pane never opened shows nothing a person could have chosen.
    if (source < 0 || !FindPaneControl(pane.Id)) continue;
    if (!IsSyncableDirectoryPath(FWorkspace->Sources[static_cast<std::size_t>(source)].Location.Path)) continue;
    candidates.push_back(&pane);
  }
  // Highest VisitOrdinal first, ties in workspace order: ordinals 3, 7, 3 give the second pane,
  // then the first, then the third.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TPaneState* a, const TPaneState* b) { return a->VisitOrdinal > b->VisitOrdinal; });
  for (const TPaneState* pane : candidates) {
    const int source = FWorkspace->FindSource(pane->SourceId);
    if (source < 0) continue;
    const TPaneSource& found = FWorkspace->Sources[static_cast<std::size_t>(source)];
    paneIds.push_back(pane->Id);
    paths.push_back(found.Location.Path);
    labels.push_back(found.Title + "  [" + found.Location.Path + "]");
  }
}

// Cancelling a dialog returns quietly, while an unusable pane or folder pair throws. Nothing is
// queued until the preview has been confirmed.
void TMainForm::HandlePaneRequestSyncDirectories(const std::string& paneId) {
  if (FSyncPreviewRunning) {
    SetStatusText("A sync preview is being built already.");
    return;
  }
  TStringArray ids, labels, paths;
  BuildSyncTargetPaneChoices(paneId, ids, labels, paths);
  if (ids.empty())
    throw EError("Open or focus another syncable file pane first so Tarvon has a directory to sync against.");
  // Gives an empty string when the pane or its source is not found; the syncable checks below then
  // turn that into an error.
  const auto currentPath = [this](const std::string& id) {
    SyncSourceFromControl(id);
    const int pane = FWorkspace->FindPane(id);
    const int source = pane < 0 ? -1 : FWorkspace->FindSource(FWorkspace->Panes[static_cast<std::size_t>(pane)].SourceId);
    return source < 0 ? std::string() : FWorkspace->Sources[static_cast<std::size_t>(source)].Location.Path;
  };
  const std::string leftPath = currentPath(paneId);
  const std::string otherPath = currentPath(ids.front());
  if (!IsSyncableDirectoryPath(leftPath))
    throw EError("The current pane must point to a syncable directory. This first pass supports local folders, S3, "
                 "and FTP/SFTP locations.");
  if (!IsSyncableDirectoryPath(otherPath))
    throw EError("The other working pane must point to a syncable directory. This first pass supports local "
                 "folders, S3, and FTP/SFTP locations.");

  TTarvonDirectorySyncOptions options;
  options.TargetPaneId = ids.front();
  if (!SyncPrompter().ExecuteOptions(leftPath, ids, labels, paths, options)) return;
  const std::string chosenId = Trim(options.TargetPaneId);
  if (chosenId.empty()) return;
  // Left is the asking pane. With /a asking and /b chosen, right to left makes /b the source and
  // /a the target.
  std::string source = leftPath, target = currentPath(chosenId);
  if (options.Direction == TSyncDirection::sdRightToLeft) std::swap(source, target);
  if (!options.IncludeMissing && !options.IncludeChanged) return;
  RequireSeparateSyncRoots(source, target);

  SetStatusText("Building sync preview...");
  // The folder the preview looks at is the one the task writes into: one
  // put in its place later (by a link, say) is refused.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> targetIdentity;
  struct stat targetInfo {};
  // Must run before the preview. stat follows links, so the identity is that of the folder
  // reached. For a server target or a failed stat it stays empty, and the worker opens the folder
  // without comparing it.
  if (TLocation::Parse(target).IsLocal() && StartsWith(target, "/") && ::stat(target.c_str(), &targetInfo) == 0)
    targetIdentity.emplace(targetInfo.st_dev, targetInfo.st_ino);
  TSyncPreviewItemArray items;
  // Has to be cleared on the throwing path too, or every later request would be turned away.
  FSyncPreviewRunning = true;
  try {
    items = RunSyncPreview(this, options, source, target);
  } catch (...) {
    FSyncPreviewRunning = false;
    UpdateDefaultStatusBarText();
    throw;
  }
  FSyncPreviewRunning = false;
  UpdateDefaultStatusBarText();
  if (items.empty()) {
    SyncPrompter().ShowInformation("Synchronize Directories", "Nothing needs syncing for the selected direction and rules.");
    return;
  }
  TSyncPreviewItemArray selected;
  TSyncPreviewAction action = TSyncPreviewAction::spaCancel;
  if (!SyncPrompter().ExecutePreview(source, target, items, selected, action)) return;
  // Tested before the empty selection is: CreatePatchZip answers an empty list with an error of
  // its own, whereas a commit of nothing just returns.
  if (action == TSyncPreviewAction::spaCreatePatchZip) {
    CreatePatchZipFromSelectedItems(selected, source);
    return;
  }
  if (action != TSyncPreviewAction::spaCommit || selected.empty()) return;
  TStringArray sources, targets;
  TSyncTargetCheckArray checks;
  for (const TSyncPreviewItem& item : selected) {
    // Skips the item in all three arrays, which must stay aligned: five selected with two
    // conflicts give three entries in each. If the number of checks differed from the number of
    // items, the worker would ignore the checks and replace no existing target.
    if (IsSyncConflict(item)) continue;
    sources.push_back(item.SourcePath);
    targets.push_back(item.TargetPath);
    checks.push_back(item.TargetCheck);
  }
  if (sources.empty()) return;
  const long long count = static_cast<long long>(sources.size());
  const std::string taskId = FTaskQueue->EnqueueFileOperation(
      TTaskKind::tkSync, sources, target, FormatMessage("Sync %d item(s)", count), targets);
  // The worker starts on a later tick, so the checks are in place before it
  // copies anything.
  if (const int index = FWorkspace->FindTask(taskId); index >= 0) {
    FWorkspace->Tasks[static_cast<std::size_t>(index)].SyncTargetChecks = std::move(checks);
    FWorkspace->Tasks[static_cast<std::size_t>(index)].SyncTargetIdentity = targetIdentity;
  }
  // Comes after the checks and the identity are attached, so that a save sees the complete task.
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(FormatMessage("Queued sync of %d item(s).", count));
}

// Returns false for a source that is not a local folder or a cancelled file dialog; a failure
// while packing arrives as an exception.
bool TMainForm::CreatePatchZipFromSelectedItems(const TSyncPreviewItemArray& items, const std::string& sourceRoot) {
  if (!TLocation::Parse(sourceRoot).IsLocal() || !DirectoryExists(sourceRoot)) {
    SyncPrompter().ShowInformation("Create Patch ZIP", "Patch ZIP creation currently supports local source directories only.");
    return false;
  }
  std::string zipFileName;
  bool overwrite = false;
  // Without leave to overwrite, the empty identity below makes CreatePatchZip refuse a file that
  // already exists.
  if (!SyncPrompter().AskPatchZipFileName(zipFileName, overwrite)) return false;
  // Replaced is only the file the person agreed to replace, as it is now.
  const TItemIdentity replaces = overwrite ? LocalItemIdentity(ArchiveFileOf(zipFileName)) : TItemIdentity{};
  // The ZIP is built while this argument is evaluated, so the text appears only once packing has
  // succeeded.
  SetStatusText("Created patch ZIP: " + zipFileName +
                PatchZipLeftOutText(CreatePatchZip(items, sourceRoot, zipFileName, replaces)));
  return true;
}

}  // namespace tarvon::t3
