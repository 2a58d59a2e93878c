#include "tarvon3/tasks/PendingTasks.h"

#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/TaskWorker.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {
// A pane's connection progress stands in the list without being work: stored,
// it would come back as a queued task that no worker can run.
bool IsFinishedForGood(const TTaskEntry& task) {
  return task.Status == TTaskStatus::tsCompleted || task.Status == TTaskStatus::tsCancelled ||
         task.CommandExecutable == kRemoteConnectMarker;
}

// A copy, move, sync or pack that the program did not finish may have left
// temporary files: those of the local copies of any item from the first
// unfinished one on (the stored count of finished items may lag behind, and a
// task killed before it was ever stored as running counts none), and the
// unfinished archive. They are nobody's files, whatever status was stored.
void RemoveLeftoversOfUnfinishedItems(const TTaskEntry& task, TStringArray& copyTargets) {
  auto local = [](const std::string& path) { return StartsWith(path, "/") && IsLocalFileSystemPath(path); };
  if (task.Kind == TTaskKind::tkArchive) {
    const std::string target = Trim(task.TargetPath);
    if (task.Status == TTaskStatus::tsCompleted || !local(target)) return;
    const std::string temporary = ArchiveTemporaryPath(target);
    struct stat st {};
    if (::lstat(temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temporary.c_str());
    return;
  }
  if (task.Kind != TTaskKind::tkCopy && task.Kind != TTaskKind::tkMove && task.Kind != TTaskKind::tkSync) return;
  for (std::size_t i = static_cast<std::size_t>(std::max(task.CompletedItems, 0)); i < task.ItemPaths.size(); ++i) {
    const std::string target = TaskItemTargetPath(task, i);
    if (local(target)) copyTargets.push_back(target);
  }
}
}  // namespace

TTaskEntryArray RecoverLoadedTasks(TTaskEntryArray tasks) {
  TStringArray copyTargets;
  for (const TTaskEntry& task : tasks) RemoveLeftoversOfUnfinishedItems(task, copyTargets);
  RemoveInterruptedCopies(copyTargets);
  TTaskEntryArray recovered;
  for (TTaskEntry& task : tasks) {
    task.Recovered = task.Status == TTaskStatus::tsRunning || task.Status == TTaskStatus::tsPaused ||
                     task.Status == TTaskStatus::tsQueued;
    switch (task.Status) {
      case TTaskStatus::tsRunning:
      case TTaskStatus::tsPaused:
        task.Status = TTaskStatus::tsQueued;
        // A copy, move or sync goes on after the items it had finished (a
        // move's list is stored as each item ends): running one twice could
        // overwrite what the person changed since.
        if (task.Kind != TTaskKind::tkCopy && task.Kind != TTaskKind::tkMove && task.Kind != TTaskKind::tkSync)
          task.CompletedItems = 0;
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
