#include "tarvon3/tasks/PendingTasks.h"

#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/TaskWorker.h"

namespace tarvon::t3 {

namespace {
// A pane's connection progress stands in the list without being work: stored,
// it would come back as a queued task that no worker can run.
bool IsFinishedForGood(const TTaskEntry& task) {
  return task.Status == TTaskStatus::tsCompleted || task.Status == TTaskStatus::tsCancelled ||
         task.CommandExecutable == kRemoteConnectMarker;
}

// The item a copy was busy with when the program ended may have left the
// temporary files of its unfinished local copies; they are nobody's files.
void RemoveLeftoversOfItemInFlight(const TTaskEntry& task) {
  if (task.Kind != TTaskKind::tkCopy && task.Kind != TTaskKind::tkMove && task.Kind != TTaskKind::tkSync) return;
  if (task.CompletedItems < 0 || static_cast<std::size_t>(task.CompletedItems) >= task.ItemPaths.size()) return;
  const std::string target = TaskItemTargetPath(task, static_cast<std::size_t>(task.CompletedItems));
  if (StartsWith(target, "/") && IsLocalFileSystemPath(target)) RemoveInterruptedCopies(target);
}
}  // namespace

TTaskEntryArray RecoverLoadedTasks(TTaskEntryArray tasks) {
  TTaskEntryArray recovered;
  for (TTaskEntry& task : tasks) {
    switch (task.Status) {
      case TTaskStatus::tsRunning:
      case TTaskStatus::tsPaused:
        RemoveLeftoversOfItemInFlight(task);
        task.Status = TTaskStatus::tsQueued;
        // A copy or move goes on after the items it had finished (each
        // finished item was reported, and stored, when it was done): running
        // one twice could overwrite what the person changed since.
        if (task.Kind != TTaskKind::tkCopy && task.Kind != TTaskKind::tkMove) task.CompletedItems = 0;
        task.ProgressPercent = task.TotalItems > 0 ? task.CompletedItems * 100 / task.TotalItems : 0;
        task.FinishedAtTick = 0;
        if (Trim(task.LastError).empty()) task.LastError = kRecoveredError;
        task.DetailText = kRecoveredDetail;
        break;
      case TTaskStatus::tsCancelled:
        task.FinishedAtTick = 0;
        task.ProgressPercent = 0;
        task.CompletedItems = 0;
        task.DetailText = kCancelledDetail;
        break;
      case TTaskStatus::tsCompleted:
        continue;
      default:
        break;
    }
    recovered.push_back(std::move(task));
  }
  return recovered;
}

TTaskEntryArray TasksToPersist(const TTaskEntryArray& tasks) {
  TTaskEntryArray kept;
  for (const TTaskEntry& task : tasks)
    if (!IsFinishedForGood(task)) kept.push_back(task);
  return kept;
}

std::string BuildPendingTaskSignature(const TTaskEntryArray& tasks) {
  std::string signature;
  for (const TTaskEntry& task : tasks) {
    if (IsFinishedForGood(task)) continue;
    signature += Join({task.Id, std::to_string(static_cast<int>(task.Kind)), std::to_string(static_cast<int>(task.Status)),
                       std::to_string(task.ProgressPercent), std::to_string(task.CompletedItems),
                       std::to_string(task.TotalItems), std::to_string(task.RetryCount), task.SourcePath,
                       task.TargetPath, task.DetailText, task.LastError, Join(task.ItemPaths, "\x1E"),
                       Join(task.ResolvedTargetPaths, "\x1C"), task.CommandExecutable,
                       Join(task.CommandArguments, "\x1F"), task.ExpectedOutputPath},
                      "|");
    signature += '\x1D';
  }
  return signature;
}

}  // namespace tarvon::t3
