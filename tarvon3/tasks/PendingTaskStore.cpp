/*
 * The queue's callbacks become writes of the pending-task list. A change report, a task start or
 * MarkChanged raises FChanged, and StoreIfChanged saves only when the flag is up and the list's
 * signature differs from the last one written. The finish and item-moved callbacks raise no flag
 * themselves, so they store only what was flagged before them.
 */
#include "tarvon3/tasks/PendingTaskStore.h"

#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

namespace tarvon::t3 {

TPendingTaskStore::TPendingTaskStore(const TTaskEntryArray& tasks, std::function<bool()> mayStore)
    : FTasks(tasks), FMayStore(std::move(mayStore)) {}

void TPendingTaskStore::Attach(TTaskQueueController& queue, THooks hooks) {
  FHooks = std::move(hooks);
  queue.OnTasksChanged = [this] {
    FChanged = true;
    if (FHooks.TasksChanged) FHooks.TasksChanged();
  };
  queue.OnTaskFinished = [this](const TTaskEntry& task) {
    if (FHooks.TaskFinished) FHooks.TaskFinished(task);
    StoreIfChanged();
  };
  queue.OnItemMoved = [this](const TTaskEntry&) { StoreIfChanged(); };
  queue.OnTaskStarting = [this](const TTaskEntry&) {
    FChanged = true;
    StoreIfChanged();
  };
}

void TPendingTaskStore::StoreIfChanged() {
  // A refusal by FMayStore leaves FChanged up, so the change is not lost: a later call writes it.
  if (!FChanged || (FMayStore && !FMayStore())) return;
  // Built once per batch of changes, never per progress report.
  std::string signature = BuildPendingTaskSignature(FTasks);
  if (signature == FLastSignature) {
    FChanged = false;
    return;
  }
  try {
    TTarvonWorkspaceStorage::SaveTasks(TasksToPersist(FTasks));
  } catch (const std::exception& e) {
    // The signature stays old, so the next store tries again.
    if (FHooks.StoreFailed) FHooks.StoreFailed(e.what());
    return;
  }
  FLastSignature = std::move(signature);
  FChanged = false;
  if (FHooks.Stored) FHooks.Stored();
}

}  // namespace tarvon::t3
