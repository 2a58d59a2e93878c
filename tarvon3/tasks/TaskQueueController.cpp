#include "TaskQueueController.h"

#include "base/AsideFolders.h"
#include "base/FileTimes.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "tarvon3/tasks/PendingTasks.h"

#include <chrono>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>

#include <QMetaObject>
#include <QPointer>

namespace tarvon::t3 {

// The worker threads' way to the main thread. A worker posts only while it
// holds the lock and the controller is still there, so a posted call can
// never name a destroyed controller (Qt drops calls still queued for an
// object when it is destroyed). Once Closed is set, nothing is posted and no
// worker waits for an answer.
struct TTaskMailbox {
  std::mutex Lock;
  TTaskQueueController* Controller = nullptr;
  bool Closed = false;

  template <class F>
  bool Post(F&& fn) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Closed || !Controller) return false;
    QMetaObject::invokeMethod(Controller, std::forward<F>(fn), Qt::QueuedConnection);
    return true;
  }
  bool IsClosed() {
    std::lock_guard<std::mutex> guard(Lock);
    return Closed;
  }
  void Close() {
    std::lock_guard<std::mutex> guard(Lock);
    Closed = true;
    Controller = nullptr;
  }
};

namespace {

std::uint64_t GTaskIdSequence = 0;

bool IsFinished(TTaskStatus status) {
  return status == TTaskStatus::tsCompleted || status == TTaskStatus::tsFailed || status == TTaskStatus::tsCancelled;
}

// Runs fn on the main thread and waits for its answer; false at once when the
// mailbox is or becomes closed.
bool AskMainThread(const std::shared_ptr<TTaskMailbox>& mailbox, std::function<bool()> fn) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  if (!mailbox->Post([answer, fn = std::move(fn)] {
        bool value = false;
        try {
          value = fn();
        } catch (...) {
          value = false;
        }
        answer->set_value(value);
      }))
    return false;
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (mailbox->IsClosed()) return false;
  return result.get();
}

}  // namespace

std::string CompletedBeforeTheCancelText(const std::string& detail) {
  static const std::string kCompleted = "Completed";
  const std::string tail = StartsWith(detail, kCompleted) ? detail.substr(kCompleted.size()) : "";
  return kCompleted + " before the cancel could take effect" + tail;
}

std::string NextTaskId() {
  ++GTaskIdSequence;
  return "task-" + std::to_string(MonotonicTickMs()) + "-" + std::to_string(GTaskIdSequence);
}

TTaskQueueController::TTaskQueueController(TWorkspaceState& workspace, QObject* parent)
    : QObject(parent), FWorkspace(workspace), FTick(MonotonicTickMs), FMailbox(std::make_shared<TTaskMailbox>()) {
  FMailbox->Controller = this;
}

TTaskQueueController::~TTaskQueueController() {
  FMailbox->Close();
  for (auto& [id, worker] : FWorkers) worker->RequestCancel();
}

// Enqueue --------------------------------------------------------------------

std::string TTaskQueueController::Enqueue(TTaskEntry task) {
  task.Id = NextTaskId();
  task.Status = TTaskStatus::tsQueued;
  task.ProgressPercent = 0;
  task.DetailText = "Waiting for a worker";
  task.LeftoversCleared = true;  // nothing of it ran yet
  FWorkspace.Tasks.push_back(task);
  NotifyTasksChanged();
  return task.Id;
}

std::string TTaskQueueController::EnqueueFileOperation(TTaskKind kind, const TStringArray& items,
                                                       const std::string& targetPath, const std::string& title,
                                                       const TStringArray& resolvedTargetPaths,
                                                       const TConflictChoiceArray& conflictChoices,
                                                       const std::vector<TItemIdentity>& overwriteTargets,
                                                       std::int64_t chosenAtNs) {
  TTaskEntry task;
  task.Kind = kind;
  task.Title = title;
  task.SourcePath = items.empty() ? "" : items.front();
  task.TargetPath = targetPath;
  task.ItemPaths = items;
  task.ResolvedTargetPaths = resolvedTargetPaths;
  task.ConflictChoices = conflictChoices;
  task.OverwriteTargets = overwriteTargets;
  task.ChosenAtNs = chosenAtNs;
  task.TotalItems = static_cast<std::int32_t>(items.size());
  return Enqueue(std::move(task));
}

std::string TTaskQueueController::EnqueueConversion(const std::string& sourcePath, const std::string& outputPath,
                                                    const std::string& executablePath, const std::string& title,
                                                    const TStringArray& arguments, const TItemIdentity& overwrites) {
  TTaskEntry task;
  task.Kind = TTaskKind::tkConvert;
  if (overwrites.Exists()) {
    task.ConflictChoices = {TConflictChoice::ccOverwrite};
    task.OverwriteTargets = {overwrites};
  }
  task.Title = title;
  task.SourcePath = sourcePath;
  task.TargetPath = outputPath;
  task.ItemPaths = {sourcePath};
  task.CommandExecutable = executablePath;
  task.CommandArguments = arguments;
  task.TotalItems = 1;
  task.ExpectedOutputPath = outputPath;
  return Enqueue(std::move(task));
}

std::string TTaskQueueController::EnqueueArchiveCreation(const TStringArray& items, const std::string& zipFileName,
                                                         const std::string& title, const TItemIdentity& overwrites) {
  TTaskEntry task;
  task.Kind = TTaskKind::tkArchive;
  if (overwrites.Exists()) {
    task.ConflictChoices = {TConflictChoice::ccOverwrite};
    task.OverwriteTargets = {overwrites};
  }
  task.Title = title;
  task.SourcePath = items.empty() ? "" : items.front();
  task.TargetPath = zipFileName;
  task.ItemPaths = items;
  task.TotalItems = static_cast<std::int32_t>(items.size());
  task.ExpectedOutputPath = zipFileName;
  return Enqueue(std::move(task));
}

std::string TTaskQueueController::EnqueueUrlDownload(const TStringArray& urls, const std::string& targetDirectory,
                                                     const std::string& title,
                                                     const TStringArray& resolvedTargetPaths,
                                                     const std::vector<TItemIdentity>& overwriteTargets) {
  TTaskEntry task;
  task.Kind = TTaskKind::tkDownload;
  if (overwriteTargets.size() == urls.size())
    for (const TItemIdentity& chosen : overwriteTargets) {
      task.ConflictChoices.push_back(chosen.Exists() ? TConflictChoice::ccOverwrite : TConflictChoice::ccNoConflict);
      task.OverwriteTargets.push_back(chosen);
    }
  task.Title = title;
  task.SourcePath = urls.empty() ? "" : urls.front();
  task.TargetPath = targetDirectory;
  task.ItemPaths = urls;
  task.ResolvedTargetPaths = resolvedTargetPaths;
  task.TotalItems = static_cast<std::int32_t>(urls.size());
  return Enqueue(std::move(task));
}

// Workers --------------------------------------------------------------------

auto TTaskQueueController::FindWorker(const std::string& taskId) -> decltype(FWorkers)::iterator {
  for (auto it = FWorkers.begin(); it != FWorkers.end(); ++it)
    if (EqualsIgnoreCase(it->first, taskId)) return it;
  return FWorkers.end();
}

auto TTaskQueueController::FindWorker(const std::string& taskId) const -> decltype(FWorkers)::const_iterator {
  for (auto it = FWorkers.begin(); it != FWorkers.end(); ++it)
    if (EqualsIgnoreCase(it->first, taskId)) return it;
  return FWorkers.end();
}

bool TTaskQueueController::IsTaskActive(const std::string& taskId) const { return FindWorker(taskId) != FWorkers.end(); }

void TTaskQueueController::PumpQueue() {
  if (FShuttingDown) return;
  // By index: starting a worker never changes the list, but stay safe if a
  // handler ever does.
  for (std::size_t i = 0; i < FWorkspace.Tasks.size(); ++i) {
    if (ActiveWorkerCount() >= FWorkspace.MaxParallelTasks) break;
    TTaskEntry& task = FWorkspace.Tasks[i];
    if (task.Status != TTaskStatus::tsQueued || IsTaskActive(task.Id) || FCleaning.count(task.Id)) continue;
    if (task.LeftoversCleared) {
      task.LeftoversCleared = false;
      if (OnTaskStarting) OnTaskStarting(task);
    }
    std::shared_ptr<TTaskMailbox> mailbox = FMailbox;
    TTaskWorkerHooks hooks;
    hooks.Report = [mailbox](const TTaskProgressReport& report) {
      mailbox->Post([mailbox, report] {
        if (mailbox->Controller) mailbox->Controller->HandleWorkerProgress(report);
      });
    };
    hooks.LookupDownloadCredential = [mailbox](const std::string& url, const std::string& domain, std::string& user,
                                               std::string& password) {
      auto exchange = std::make_shared<std::pair<std::string, std::string>>(user, password);
      const bool ok = AskMainThread(mailbox, [mailbox, url, domain, exchange] {
        TTaskQueueController* controller = mailbox->Controller;
        return controller && controller->FPrompter &&
               controller->FPrompter->LookupDownloadCredential(url, domain, exchange->first, exchange->second);
      });
      if (ok) std::tie(user, password) = *exchange;
      return ok;
    };
    hooks.PromptDownloadCredential = [mailbox](const std::string& url, const std::string& domain, std::string& user,
                                               std::string& password) {
      auto exchange = std::make_shared<std::pair<std::string, std::string>>(user, password);
      const bool ok = AskMainThread(mailbox, [mailbox, url, domain, exchange] {
        TTaskQueueController* controller = mailbox->Controller;
        bool remember = false;
        return controller && controller->FPrompter &&
               controller->FPrompter->PromptDownloadCredential(url, domain, exchange->first, exchange->second,
                                                               remember);
      });
      if (ok) std::tie(user, password) = *exchange;
      return ok;
    };
    auto worker = std::make_shared<TBackgroundTaskWorker>(task, std::move(hooks));
    FWorkers[task.Id] = worker;
    const std::string id = task.Id;
    // Detached: nothing waits for a worker; the process may end while one runs.
    std::thread([worker, mailbox, id] {
      worker->Execute();
      mailbox->Post([mailbox, id] {
        if (mailbox->Controller) mailbox->Controller->WorkerTerminated(id);
      });
    }).detach();
  }
}

void TTaskQueueController::RemoveLeftoversInBackground() {
  if (FShuttingDown) return;
  TTaskEntryArray tasks;
  for (const TTaskEntry& task : FWorkspace.Tasks)
    if (NeedsLeftoverRemoval(task) && !IsTaskActive(task.Id) && FCleaning.insert(task.Id).second) tasks.push_back(task);
  std::shared_ptr<TTaskMailbox> mailbox = FMailbox;
  // What cannot go back is named to the person: its record is settled, so
  // nobody else will.
  const auto tellKept = [mailbox](std::vector<std::string> kept) {
    if (kept.empty()) return;
    mailbox->Post([mailbox, kept = std::move(kept)] {
      if (mailbox->Controller && mailbox->Controller->OnAsidesKept) mailbox->Controller->OnAsidesKept(kept);
    });
  };
  // What a killed replacement set aside goes back first, before anything
  // looks at the name it had (a pane's rename over a file leaves it too,
  // outside any task).
  const auto restoreAsides = [tellKept] {
    tellKept(RestoreDeadRunsAsides());
    RunStep("sweep: asides restored");
  };
  if (tasks.empty()) {
    std::thread(restoreAsides).detach();
    return;
  }
  // Files changed from now on are not leftovers of a run before it: the
  // limit is a moment every later change is stamped no earlier than, and no
  // worker starts before it, as this waits for it (a few milliseconds).
  const timespec before = ChangeMomentNowTime();
  std::thread([mailbox, restoreAsides, tellKept, tasks = std::move(tasks), before] {
    restoreAsides();
    for (const TTaskEntry& task : tasks) {
      if (mailbox->IsClosed()) return;
      // Each task's removal puts back again what a run that ended since set
      // aside (another window of the person's, killed meanwhile).
      tellKept(RemoveTaskLeftovers(task, before));
      const std::int32_t finished = CountFinishedItems(task);
      const std::string id = task.Id;
      mailbox->Post([mailbox, id, finished] {
        if (mailbox->Controller) mailbox->Controller->LeftoversRemoved(id, finished);
      });
    }
  }).detach();
}

void TTaskQueueController::LeftoversRemoved(const std::string& taskId, std::int32_t finishedItems) {
  FCleaning.erase(taskId);
  const int index = FWorkspace.FindTask(taskId);
  if (index < 0 || FShuttingDown) return;
  TTaskEntry& task = FWorkspace.Tasks[static_cast<std::size_t>(index)];
  task.LeftoversCleared = true;
  // No worker ran it since the count was taken (a task being cleaned is not
  // started), so the count stands, also for a task cancelled meanwhile.
  if (!IsTaskActive(task.Id) && finishedItems > task.CompletedItems) {
    task.CompletedItems = finishedItems;
    task.ProgressPercent = task.TotalItems > 0 ? ClampPercent(finishedItems * 100LL / task.TotalItems) : 0;
  }
  NotifyTasksChanged();
}

void TTaskQueueController::WorkerTerminated(const std::string& taskId) {
  auto it = FindWorker(taskId);
  if (it != FWorkers.end()) FWorkers.erase(it);
  // A worker that ends after a cancel leaves nothing behind: what it had
  // under way finished or was removed.
  const int index = FWorkspace.FindTask(taskId);
  if (index < 0 || FShuttingDown) return;
  TTaskEntry& task = FWorkspace.Tasks[static_cast<std::size_t>(index)];
  if (task.Status != TTaskStatus::tsCancelled || (task.LeftoversCleared && task.FinishedAtTick != 0)) return;
  // A worker that failed after the cancel sent no cancelled report of its own.
  if (task.FinishedAtTick == 0) task.FinishedAtTick = FTick();
  task.LeftoversCleared = true;
  NotifyTasksChanged();
}

void TTaskQueueController::HandleWorkerProgress(const TTaskProgressReport& report) {
  if (FShuttingDown) return;
  const int index = FWorkspace.FindTask(report.TaskId);
  if (index < 0) return;
  TTaskEntry& task = FWorkspace.Tasks[static_cast<std::size_t>(index)];
  TTaskStatus status = report.Status;
  std::string detail = report.DetailText;
  std::string error = report.LastError;
  // Cancelled by the person while it ran: the worker's last word says what
  // the cancel came to. Work that ended before the cancel could take effect
  // (the last item, a pack or a conversion, which run to their end) ended
  // as it ended, completed or failed, and the row says so.
  const bool cancelAsked = task.Status == TTaskStatus::tsCancelled;
  if (cancelAsked && status == TTaskStatus::tsCompleted) {
    detail = CompletedBeforeTheCancelText(detail);
  } else if (cancelAsked && status != TTaskStatus::tsFailed) {
    if (status == TTaskStatus::tsCancelled) {
      if (Trim(detail).empty()) detail = "Cancelled";
    } else {
      detail = Trim(task.DetailText).empty() ? kCancellingDetail : task.DetailText;
    }
    // The worker's last word keeps what failed before the cancel took
    // effect (a move that ended short says what left its source).
    if (status != TTaskStatus::tsCancelled) error.clear();
    status = TTaskStatus::tsCancelled;
  }
  // A failed conversion is tried again, unless the person cancelled it.
  if (status == TTaskStatus::tsFailed && task.Kind == TTaskKind::tkConvert && !cancelAsked &&
      task.RetryCount < MAX_CONVERSION_RETRIES) {
    TTaskEntry retry = task;
    retry.RetryCount = task.RetryCount + 1;
    retry.Id = NextTaskId();
    retry.Status = TTaskStatus::tsQueued;
    retry.ProgressPercent = 0;
    retry.CompletedItems = 0;
    retry.FinishedAtTick = 0;
    retry.LastError = error;
    retry.DetailText = "Retrying after failure (" + std::to_string(retry.RetryCount) + "/" +
                       std::to_string(MAX_CONVERSION_RETRIES) + ")";
    FWorkspace.Tasks.erase(FWorkspace.Tasks.begin() + index);
    FWorkspace.Tasks.push_back(std::move(retry));
    NotifyTasksChanged();
    return;
  }
  const bool itemMoved = task.Kind == TTaskKind::tkMove && report.CompletedItems > task.CompletedItems;
  task.Status = status;
  task.CompletedItems = report.CompletedItems;
  task.TotalItems = report.TotalItems;
  task.ProgressPercent = report.ProgressPercent;
  task.DetailText = detail;
  // A run that a stop had cut short says so on its row while it runs and
  // once it ended, as the start listed it.
  task.LastError = task.Interrupted ? WithRecoveredNote(error) : error;
  task.KeepUntilDismissed = status == TTaskStatus::tsCompleted && report.KeepUntilDismissed;
  if (status == TTaskStatus::tsFailed && task.Kind == TTaskKind::tkConvert && task.RetryCount > 0)
    task.DetailText = "Failed after " + std::to_string(task.RetryCount) + " retries";
  // A task cancelled while it runs has finished only once its worker says so:
  // the item under way still arrives and is counted, and the purge must not
  // take the entry away before that.
  const bool ended = status == TTaskStatus::tsCompleted ||
                     (status == TTaskStatus::tsCancelled && report.Status == TTaskStatus::tsCancelled);
  task.FinishedAtTick = ended ? FTick() : 0;
  const TTaskEntry finished = task;
  NotifyTasksChanged();
  if (itemMoved && OnItemMoved) OnItemMoved(finished);
  if (IsFinished(status) && OnTaskFinished) OnTaskFinished(finished);
}

// Person's actions ----------------------------------------------------------------

bool TTaskQueueController::CancelTask(const std::string& taskId) {
  const int index = FWorkspace.FindTask(taskId);
  if (index < 0) return false;
  TTaskEntry& task = FWorkspace.Tasks[static_cast<std::size_t>(index)];
  if (IsFinished(task.Status)) return false;
  task.Status = TTaskStatus::tsCancelled;
  task.LastError.clear();
  auto worker = FindWorker(task.Id);
  if (worker != FWorkers.end()) {
    task.DetailText = kCancellingDetail;
    worker->second->RequestCancel();
  } else {
    task.DetailText = "Cancelled";
    task.FinishedAtTick = FTick();
    // No run of it is under way, so once no sweep of a killed run's
    // temporaries is either, it is stored no more.
    if (!FCleaning.count(task.Id)) task.LeftoversCleared = true;
  }
  NotifyTasksChanged();
  return true;
}

int TTaskQueueController::CancelAllTasks() {
  int count = 0;
  std::function<void()> event = std::move(OnTasksChanged);
  OnTasksChanged = nullptr;
  TStringArray ids;
  for (const TTaskEntry& task : FWorkspace.Tasks)
    if (!IsFinished(task.Status)) ids.push_back(task.Id);
  for (const std::string& id : ids)
    if (CancelTask(id)) ++count;
  OnTasksChanged = std::move(event);
  if (count > 0) NotifyTasksChanged();
  return count;
}

bool TTaskQueueController::TogglePauseAllTasks() {
  bool anyPaused = false;
  for (const TTaskEntry& task : FWorkspace.Tasks)
    if (task.Status == TTaskStatus::tsPaused) anyPaused = true;
  bool changed = false;
  for (TTaskEntry& task : FWorkspace.Tasks) {
    if (anyPaused && task.Status == TTaskStatus::tsPaused) {
      task.Status = TTaskStatus::tsQueued;
      task.DetailText = "Waiting for a worker";
    } else if (!anyPaused && task.Status == TTaskStatus::tsQueued) {
      task.Status = TTaskStatus::tsPaused;
      task.DetailText = "Paused before start";
    } else {
      continue;
    }
    task.LastError.clear();
    changed = true;
  }
  if (changed) NotifyTasksChanged();
  return changed;
}

bool TTaskQueueController::DeleteTask(const std::string& taskId) {
  const int index = FWorkspace.FindTask(taskId);
  if (index < 0 || !IsFinished(FWorkspace.Tasks[static_cast<std::size_t>(index)].Status)) return false;
  // A cancelled task whose worker still finishes its item, or whose killed
  // run's temporaries are still being removed, stays: its stored row is what
  // leads the next start to what a kill before then would leave.
  if (IsTaskActive(taskId) || FCleaning.count(taskId)) return false;
  FWorkspace.Tasks.erase(FWorkspace.Tasks.begin() + index);
  NotifyTasksChanged();
  return true;
}

bool TTaskQueueController::RowFinished(const TTaskEntry& task) const {
  if (task.KeepUntilDismissed) return false;
  if (task.Status == TTaskStatus::tsCompleted) return task.FinishedAtTick != 0;
  if (task.Status != TTaskStatus::tsCancelled) return false;
  // A cancelled run is over once its worker said so; one restored from
  // before a restart once its killed run's temporaries are gone (the stored
  // row led the sweep to them).
  return task.FinishedAtTick != 0 ||
         (task.LeftoversCleared && !IsTaskActive(task.Id) && !FCleaning.count(task.Id));
}

std::string TTaskQueueController::RowLeavesText(const TTaskEntry& task) {
  if (task.KeepUntilDismissed) return "Stays until you delete it: its details tell what was left out.";
  if (task.Status == TTaskStatus::tsFailed) return "Stays until you delete it.";
  if (task.Status == TTaskStatus::tsCompleted || task.Status == TTaskStatus::tsCancelled)
    return "Leaves the list once it has been shown here for " + std::to_string(kFinishedRowShownMs / 1000) +
           " seconds (the window in front).";
  return "";
}

void TTaskQueueController::CountFinishedRowsInView(bool inView) {
  const std::uint64_t now = FTick();
  const std::uint64_t since = inView && FLastInView && now >= FLastViewTick ? now - FLastViewTick : 0;
  FLastViewTick = now;
  FLastInView = inView;
  if (since == 0) return;
  for (TTaskEntry& task : FWorkspace.Tasks)
    if (RowFinished(task)) task.FinishedInViewMs += since;
}

void TTaskQueueController::PurgeCompletedTasks(std::uint64_t maxAgeMs) {
  const auto before = FWorkspace.Tasks.size();
  std::erase_if(FWorkspace.Tasks,
                [&](const TTaskEntry& task) { return RowFinished(task) && task.FinishedInViewMs >= maxAgeMs; });
  if (FWorkspace.Tasks.size() != before) NotifyTasksChanged();
}

void TTaskQueueController::BeginShutdown() {
  OnTasksChanged = nullptr;
  OnTaskFinished = nullptr;
  OnItemMoved = nullptr;
  OnTaskStarting = nullptr;
  FPrompter = nullptr;
  FShuttingDown = true;
  FMailbox->Close();
  for (auto& [id, worker] : FWorkers) worker->RequestCancel();
}

void TTaskQueueController::NotifyTasksChanged() {
  if (OnTasksChanged) OnTasksChanged();
}

}  // namespace tarvon::t3
