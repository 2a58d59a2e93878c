#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QObject>

#include "TaskWorker.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The queue of background tasks. It keeps no list of its own: tasks are the
// TTaskEntry records of the workspace's Tasks array, in start order. The
// controller starts one worker thread per queued task, up to the workspace's
// MaxParallelTasks at once, writes each worker's reports into its entry and
// offers cancel, pause, delete and purge.
//
// Everything here runs on the main thread (the thread that made the
// controller), and so does every call of OnTasksChanged and of the prompter.
// Workers hand their reports over with queued calls; a report that arrives
// after the controller is gone or BeginShutdown ran is dropped. Workers are
// never waited for: the controller's destruction and BeginShutdown ask them
// to cancel and return.
namespace tarvon::t3 {

inline constexpr std::int32_t MAX_CONVERSION_RETRIES = 3;

// Answers the questions a download task may have; called on the main thread
// while the asking worker waits.
class ITaskPrompter {
public:
  virtual ~ITaskPrompter() = default;
  // A remembered credential for the URL's domain; false when none.
  virtual bool LookupDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                        std::string& password) = 0;
  // Asks the person (userName and password come prefilled); false when
  // declined. remember: whether the person wants the credential kept.
  virtual bool PromptDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                        std::string& password, bool& remember) = 0;
};

// The detail of a task the person cancelled whose worker had done it all
// before the cancel could take effect: "Completed before the cancel could
// take effect", with what detail (the worker's "Completed (…)") adds.
std::string CompletedBeforeTheCancelText(const std::string& detail);

// "task-<tick>-<sequence>"; main thread.
std::string NextTaskId();

class TTaskQueueController : public QObject {
public:
  // workspace: not owned; must outlive the controller.
  explicit TTaskQueueController(TWorkspaceState& workspace, QObject* parent = nullptr);
  ~TTaskQueueController() override;

  // Each appends one queued task at the end of the list, fires
  // OnTasksChanged and returns the new id. conflictChoices: one per item (see
  // TTaskEntry), or none: then no item replaces what it finds at its target;
  // overwriteTargets beside them: what each overwrite may replace;
  // chosenAtNs: when the person chose (TTaskEntry::ChosenAtNs).
  std::string EnqueueFileOperation(TTaskKind kind, const TStringArray& items, const std::string& targetPath,
                                   const std::string& title, const TStringArray& resolvedTargetPaths = {},
                                   const TConflictChoiceArray& conflictChoices = {},
                                   const std::vector<TItemIdentity>& overwriteTargets = {},
                                   std::int64_t chosenAtNs = 0);
  // overwrites: the file at outputPath the person chose to overwrite, as it
  // was when they were asked; none: the output takes only a free name.
  std::string EnqueueConversion(const std::string& sourcePath, const std::string& outputPath,
                                const std::string& executablePath, const std::string& title,
                                const TStringArray& arguments, const TItemIdentity& overwrites = {});
  // overwrites: the file at zipFileName (ArchiveFileOf's, for a link) that
  // the person chose to overwrite, as it was when they chose; none: the
  // archive takes only a free name.
  std::string EnqueueArchiveCreation(const TStringArray& items, const std::string& zipFileName,
                                     const std::string& title, const TItemIdentity& overwrites = {});
  // overwriteTargets (one per URL, or empty): the file the person chose to
  // overwrite at its resolved target, as it was when they chose; Type None
  // where the target is to be a free name.
  std::string EnqueueUrlDownload(const TStringArray& urls, const std::string& targetDirectory,
                                 const std::string& title, const TStringArray& resolvedTargetPaths = {},
                                 const std::vector<TItemIdentity>& overwriteTargets = {});

  // Starts workers for queued tasks in list order while fewer than
  // MaxParallelTasks run, but none whose leftovers are still being removed.
  // A task about to start no longer counts as cleared of leftovers
  // (OnTaskStarting tells first).
  void PumpQueue();
  // Removes, on a thread of its own, the temporaries that killed runs of the
  // listed tasks can have left (RemoveTaskLeftovers), for every task that
  // needs it (NeedsLeftoverRemoval), after what ended runs set aside is put
  // back (OnAsidesKept names what cannot be); each is marked LeftoversCleared, with
  // OnTasksChanged, once its own are gone, and a task not started since
  // counts the items a killed run finished after the list was stored
  // (CountFinishedItems), so a cancel before it runs shows them. Temporaries written after this call
  // are left alone, so tasks may run meanwhile (the call waits a few milliseconds
  // for the file system's clock to pass it, to tell them apart); a task being cleaned is not
  // started until it is done. Call once the stored list is loaded.
  void RemoveLeftoversInBackground();
  // The one rule by which finished rows leave the list: a completed or
  // cancelled task leaves once its finished row has been in view for
  // maxAgeMs (PurgeCompletedTasks); a failed one, and a completed one whose
  // row tells what its run left out, stay until the person deletes them. A
  // row restored from before a restart is finished from the start (once the
  // leftovers of its killed run are gone) and counts the same way.
  // CountFinishedRowsInView, once per tick, tells whether the rows are in
  // view now: the time since the last call counts for every finished row
  // when both calls found them in view.
  void CountFinishedRowsInView(bool inView);
  void PurgeCompletedTasks(std::uint64_t maxAgeMs);
  // The time the window passes: how long a finished row is seen.
  static constexpr std::uint64_t kFinishedRowShownMs = 10000;
  // The rule for one row, as the Task Manager tells it (empty while it runs
  // or waits).
  static std::string RowLeavesText(const TTaskEntry& task);
  bool CancelTask(const std::string& taskId);
  // Paused tasks are queued again when any is paused; else queued ones pause.
  bool TogglePauseAllTasks();
  int CancelAllTasks();
  // Removes a completed, failed or cancelled task, once no worker runs it and
  // no removal of its killed run's temporaries is under way.
  bool DeleteTask(const std::string& taskId);
  // Drops the events and the prompter, asks every worker to cancel; no wait.
  void BeginShutdown();
  bool ShuttingDown() const { return FShuttingDown; }
  int ActiveWorkerCount() const { return static_cast<int>(FWorkers.size()); }
  bool IsTaskActive(const std::string& taskId) const;
  // Writes a worker's report into its task (nothing when the task is gone).
  void HandleWorkerProgress(const TTaskProgressReport& report);

  // Fired after every change of the task list made here.
  std::function<void()> OnTasksChanged;
  // A task finished (completed, failed or cancelled) with this entry.
  std::function<void(const TTaskEntry& task)> OnTaskFinished;
  // A move reported more items done: their sources are gone, so the list
  // that says so is worth storing at once.
  std::function<void(const TTaskEntry& task)> OnItemMoved;
  // A task that was cleared of leftovers is about to start (called before
  // its worker runs, without OnTasksChanged): from now on a kill can leave
  // temporaries of it, so the list that says so is worth storing first.
  std::function<void(const TTaskEntry& task)> OnTaskStarting;
  // The removal of leftovers found items that ended runs had set aside
  // (RestoreDeadRunsAsides) and could not put back because another item has
  // their name now: where each is kept ("<folder>/<aside folder>/<name>").
  // Called once at the start of a removal, and again while it goes through
  // the tasks for a run that ended meanwhile; each item is named once.
  std::function<void(const std::vector<std::string>& kept)> OnAsidesKept;
  void SetPrompter(ITaskPrompter* prompter) { FPrompter = prompter; }
  // The clock of finish ticks and purges (monotonic milliseconds); tests
  // hand in their own.
  void SetTickSource(std::function<std::uint64_t()> tick) { FTick = std::move(tick); }
  // The clock's reading, for tasks finished outside a worker.
  std::uint64_t NowTick() const { return FTick(); }
  // Tells the task list's listeners about a change made by the main window.
  void NotifyTasksChangedFromOutside() { NotifyTasksChanged(); }

private:
  std::string Enqueue(TTaskEntry task);
  void NotifyTasksChanged();
  void WorkerTerminated(const std::string& taskId);
  void LeftoversRemoved(const std::string& taskId, std::int32_t finishedItems);
  std::map<std::string, std::shared_ptr<TBackgroundTaskWorker>>::iterator FindWorker(const std::string& taskId);
  std::map<std::string, std::shared_ptr<TBackgroundTaskWorker>>::const_iterator FindWorker(
      const std::string& taskId) const;

  TWorkspaceState& FWorkspace;
  // Live workers by task id; a worker's thread holds its own reference too.
  std::map<std::string, std::shared_ptr<TBackgroundTaskWorker>> FWorkers;
  ITaskPrompter* FPrompter = nullptr;
  std::function<std::uint64_t()> FTick;
  // The last CountFinishedRowsInView: when, and whether the rows were in view.
  std::uint64_t FLastViewTick = 0;
  bool FLastInView = false;
  bool RowFinished(const TTaskEntry& task) const;
  // Shared with the worker threads (see TaskQueueController.cpp).
  std::shared_ptr<struct TTaskMailbox> FMailbox;
  // Ids of the tasks whose leftovers the background removal has yet to reach.
  std::set<std::string> FCleaning;
  bool FShuttingDown = false;
};

}  // namespace tarvon::t3
