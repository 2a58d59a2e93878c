// The task worker's run of a sync task: the plan is checked again item by
// item against the target as it is now, and one item that cannot be copied
// does not keep the items after it from being copied.
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tasks/TaskItems.h"

#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/sync/DirectorySync.h"

#include <algorithm>

namespace tarvon::t3 {

namespace {
constexpr std::size_t kReasonsShown = 3;

std::string ProblemSummary(const TStringArray& problems, std::size_t total) {
  std::string text = std::to_string(problems.size()) + " of " + std::to_string(total) + " item(s) were not synced: ";
  for (std::size_t i = 0; i < problems.size() && i < kReasonsShown; ++i) text += (i ? " " : "") + problems[i];
  if (problems.size() > kReasonsShown) text += " (and " + std::to_string(problems.size() - kReasonsShown) + " more)";
  return text;
}
}  // namespace

std::string TBackgroundTaskWorker::LinkedFolderOnTheWay(const TLocation& location) const {
  // The preview saw real folders all the way down; one swapped for a link
  // since would carry the copy out of the target tree.
  const std::string& target = location.Text();
  if (!location.IsLocal() || !StartsWith(target, "/")) return "";
  const std::string folder = FirstFolderThatIsNoFolder(FTask.TargetPath, target);
  return folder.empty() ? "" : "Skipped " + target + ": " + folder + " is no longer a real folder (it is a link or a file now).";
}

void TBackgroundTaskWorker::ExecuteSyncItems(const std::string& prefix) {
  const TStringArray& items = FTask.ItemPaths;
  const bool checked = FTask.SyncTargetChecks.size() == items.size();
  // A task recovered after a restart goes on after the items it had finished.
  const std::size_t first = static_cast<std::size_t>(std::clamp<std::int32_t>(FTask.CompletedItems, 0, FTotalItems));
  FCompletedItems = static_cast<std::int32_t>(first);
  TSyncTargetInspector inspector;
  TStringArray problems;
  // The local target folder is opened once, as the preview saw it; every
  // item is written below it without following a link.
  if (TLocation::Parse(FTask.TargetPath).IsLocal() && StartsWith(FTask.TargetPath, "/")) {
    try {
      FSyncRoot = FTask.SyncTargetIdentity
                 ? TFolderHandle::OpenSame(FTask.TargetPath, {static_cast<dev_t>(FTask.SyncTargetIdentity->first),
                                                              static_cast<ino_t>(FTask.SyncTargetIdentity->second)})
                 : TFolderHandle::OpenChosen(FTask.TargetPath);
    } catch (const std::exception& e) {
      return Report(TTaskStatus::tsFailed, FCompletedItems, prefix, e.what());
    }
  }
  // A row that ends counts the items that arrived, never those that failed.
  const auto cancelled = [&] {
    Report(TTaskStatus::tsCancelled, FCompletedItems - static_cast<std::int32_t>(problems.size()), "Cancelled");
  };
  for (std::size_t i = first; i < items.size(); ++i) {
    if (CancellationRequested()) return cancelled();
    const std::string& item = items[i];
    const std::string target = TaskItemTargetPath(FTask, i);
    const TLocation destination = TLocation::Parse(target);
    std::string problem;
    // The preview's rules: only a target it saw may be replaced, one that
    // was free must still be free (another writer's item is left).
    TCopyTargetRules rules;
    rules.Replace = checked && FTask.SyncTargetChecks[i].Existed;
    try {
      problem = LinkedFolderOnTheWay(destination);
      // A local file to be overwritten is replaced only as it stands at
      // this check (device, inode, size and time), looked at before the
      // check compares it with the preview: what another program writes
      // into it or puts under its name afterwards is left.
      if (problem.empty() && rules.Replace && destination.IsLocal())
        rules.Chosen = LocalItemIdentity(destination.LocalPath());
      if (problem.empty() && checked) problem = inspector.Departure(target, FTask.SyncTargetChecks[i]);
    } catch (const std::exception& e) {
      problem = "Skipped " + target + ": " + e.what();
    }
    // A server file is replaced only while it is still as the preview saw
    // it, up to its replacement: the check above may read a listing of its
    // folder taken before an earlier item was copied.
    if (rules.Replace && !destination.IsLocal()) rules.Chosen = ChosenSyncTarget(FTask.SyncTargetChecks[i]);
    rules.KeepEarlierCopies = FTask.Recovered;
    if (problem.empty()) RunAfterTheTargetCheck();
    if (problem.empty() && !CopyItem(TLocation::Parse(item), destination, rules)) {
      if (CancellationRequested() && i + 1 < items.size()) return cancelled();
      problem = FOperationError.empty() ? "The copy of " + item + " failed." : FOperationError;
    }
    if (!problem.empty()) problems.push_back(problem);
    Report(TTaskStatus::tsRunning, static_cast<std::int32_t>(i + 1), prefix + SafeFileName(item),
           problems.empty() ? "" : ProblemSummary(problems, items.size()));
  }
  // Every item was tried: a cancel asked for meanwhile left nothing undone.
  if (problems.empty()) return Report(TTaskStatus::tsCompleted, FTotalItems, CompletedDetail(FTally));
  const std::size_t synced = items.size() - first - problems.size();
  Report(TTaskStatus::tsFailed, static_cast<std::int32_t>(first + synced),
         "Synced " + std::to_string(synced) + " of " + std::to_string(items.size() - first) + " item(s)",
         ProblemSummary(problems, items.size() - first));
}

}  // namespace tarvon::t3
