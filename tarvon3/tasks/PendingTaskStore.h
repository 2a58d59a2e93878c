#pragma once
#include <functional>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// Keeps the stored pending-task list in step with a task queue, the one way
// every owner of a queue (the main window, the task benchmark) stores it.
// Progress is stored at most once per batch of changes (the owner's timer
// tick calls StoreIfChanged), never per report: a copy of many items would
// rewrite the file at every step. A task's start, its end and each item a
// move ends are stored at once, so after a kill the stored list never says
// less than the disk holds (a started task has temporaries to remove, a
// finished one must not run again, a moved item is gone from its source).
//
// Main thread only, like the queue.
namespace tarvon::t3 {

class TTaskQueueController;

class TPendingTaskStore {
public:
  struct THooks {
    std::function<void()> TasksChanged;                   // after each change of the list
    std::function<void(const TTaskEntry&)> TaskFinished;  // before the finished task is stored
    std::function<void(const std::string&)> StoreFailed;  // the reason; tried again at the next store
    std::function<void()> Stored;                         // after each write of the list
  };

  // tasks: the workspace's list, not owned. mayStore: asked before each
  // store (false while another window owns the workspace); none means always.
  explicit TPendingTaskStore(const TTaskEntryArray& tasks, std::function<bool()> mayStore = {});

  // Installs the queue's OnTasksChanged, OnTaskFinished, OnItemMoved and
  // OnTaskStarting (the queue's own hooks are the store's from then on).
  void Attach(TTaskQueueController& queue, THooks hooks);

  // The list changed in a way the queue does not report (loaded, closing).
  void MarkChanged() { FChanged = true; }
  // Writes the list when it changed since it was last written (as its
  // signature tells); a failure goes to StoreFailed and is tried again.
  void StoreIfChanged();

private:
  const TTaskEntryArray& FTasks;
  std::function<bool()> FMayStore;
  THooks FHooks;
  bool FChanged = true;
  std::string FLastSignature;
};

}  // namespace tarvon::t3
