#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/SafeFileOps.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "UrlDownloads.h"

// One background task's work, run on a thread of its own: copies and moves
// item by item, ZIP creation, one outside program for a conversion, URL
// downloads. The worker works on its own copy of the task and reports through
// the hooks it was given; it never touches the workspace.
namespace tarvon::t3 {

// What a worker reports; the controller writes it into the task entry.
struct TTaskProgressReport {
  std::string TaskId;
  TTaskStatus Status = TTaskStatus::tsRunning;
  std::int32_t CompletedItems = 0;
  std::int32_t TotalItems = 0;
  std::int32_t ProgressPercent = 0;
  std::string DetailText;
  std::string LastError;
  // A completed run left items out (DetailText names them): see
  // TTaskEntry::KeepUntilDismissed.
  bool KeepUntilDismissed = false;
};

// How a worker reaches the main thread. Report is called for every progress
// step in order and may return before the report is applied. The credential
// calls block until the main thread answered them, and answer false at once
// when the program is shutting down. All are called on the worker's thread.
struct TTaskWorkerHooks {
  std::function<void(const TTaskProgressReport& report)> Report;
  std::function<bool(const std::string& url, const std::string& domain, std::string& userName,
                     std::string& password)>
      LookupDownloadCredential;
  std::function<bool(const std::string& url, const std::string& domain, std::string& userName,
                     std::string& password)>
      PromptDownloadCredential;
};

class TBackgroundTaskWorker {
public:
  TBackgroundTaskWorker(const TTaskEntry& task, TTaskWorkerHooks hooks);

  const std::string& TaskId() const { return FTask.Id; }
  // Runs the task to its end and reports its final status; call once, on
  // the worker's thread. Never throws.
  void Execute();
  // Asks the worker to stop between items; any thread, any number of times.
  void RequestCancel() { FCancelRequested = true; }
  bool CancellationRequested() const { return FCancelRequested; }

private:
  void Report(TTaskStatus status, std::int32_t completed, const std::string& detail,
              const std::string& error = "", std::int32_t explicitPercent = -1);
  void ExecuteItems(const std::string& prefix);
  // Sync tasks (tarvon3/sync/TaskWorkerSync.cpp): an item whose target no
  // longer looks as previewed is skipped, and a failed item does not stop
  // the rest; the task fails at the end with the count and the reasons.
  void ExecuteSyncItems(const std::string& prefix);
  // Why a sync item's local target cannot be written now: a folder between
  // the target folder and the item is no real folder any more. "" otherwise.
  std::string LinkedFolderOnTheWay(const TLocation& target) const;
  // What the copy or move of item index may do with what it finds at its
  // target: replace it only where the person chose to overwrite it and the
  // task keeps that item as they saw it (an Overwrite stored without it
  // replaces nothing); a recovered task's own earlier whole copies stay.
  TCopyTargetRules TargetRules(std::size_t index) const;
  // Throws EOverwriteTargetChanged when item index is an overwrite of a
  // local target that is no longer the item the person chose to overwrite.
  void RequireChosenTarget(std::size_t index, const TLocation& source, const TLocation& target) const;
  // The same for a remote target, looked at as its kind lists it.
  void RequireChosenRemoteTarget(const TItemIdentity& chosen, const TLocation& target) const;
  bool CopyItem(const TLocation& source, const TLocation& target, const TCopyTargetRules& rules = {});
  bool MoveItem(const TLocation& source, const TLocation& target, const TCopyTargetRules& rules);
  // Counts in FTally the items of a local copy whose tags and access lists
  // the target's file system keeps none of.
  void CountAttributesNotKept(const TLocation& source, const TLocation& target);
  // The message of a failed item operation: a target that was left alone is
  // a conflict named with its file, a full disk says how much room is left.
  void KeepOperationError(const std::exception& error);
  bool ExecuteConversion();
  bool ExecuteArchive();
  bool ExecuteDownload();
  void HandleDownloadProgress(std::int64_t contentLength, std::int64_t position);

  TTaskEntry FTask;
  TTaskWorkerHooks FHooks;
  std::int32_t FTotalItems = 0;
  std::int32_t FCompletedItems = 0;
  std::string FOperationError;
  // The item a copy or move works on, and where it goes: what a target
  // found taken is told against.
  std::string FItemSource, FItemTarget;
  TTreeCopyResult FTally;  // what the local copies of the items left out
  TFolderRef FSyncRoot;    // a sync's local target folder, held while it runs
  std::int32_t FCurrentDownloadIndex = 0;
  std::string FCurrentDownloadName;
  std::uint64_t FLastDownloadProgressTick = 0;
  std::atomic<bool> FCancelRequested{false};
};

// The name a person knows an item by: the remote owner's display name, else
// the last segment of the path (the whole path when that is empty).
std::string SafeFileName(const std::string& path);
std::int32_t ClampPercent(std::int64_t value);
// "?" below 0, "0 B", "1.50 KB", "100 KB", up to TB.
std::string FormatByteCount(std::int64_t bytes);
// Runs an outside program with an argument list in workingDirectory (the
// caller's when blank) and waits for it. False with the reason in
// errorMessage when it cannot start or exits with a code other than 0.
bool RunExternalProcess(const std::string& executable, const TStringArray& arguments,
                        const std::string& workingDirectory, std::string& errorMessage);
// The path itself when nothing of that name exists, else "name (2).ext",
// "name (3).ext", ... whichever is free first.
std::string UniqueTaskDownloadPath(const std::string& desiredPath);
// For tests: runs meanwhile once, in the instant after the next copy or
// move item's look at the target the person chose to overwrite (or a sync
// item's look at its target) and before its transfer begins, as another
// program that writes there just then would.
void RunOnceAfterTheTargetCheck(std::function<void()> meanwhile);
// That instant: runs what RunOnceAfterTheTargetCheck left, if anything.
void RunAfterTheTargetCheck();
// Milliseconds of a monotonic clock.
std::uint64_t MonotonicTickMs();

// One item of a sync task, copied without following links: a local folder
// goes to a local target with its links left out, and to a remote target
// file by file (each file named by its own path below the target). A local
// source that is a link is refused (EError). With root (the held target
// folder of the sync, at or above target), a local item is written below it
// without following a link (see TFolderHandle). Everything else is the
// router's copy. Throws EError with the reason.
// What the copy left out (links a remote target cannot hold, special files)
// is added to tally when given. rules say what a target may replace (what
// the preview saw there, see TTaskEntry::SyncTargetChecks): a file where it
// saw none takes only a free name (ETargetExists otherwise). A folder
// copied to a remote target goes on past a file that fails and then throws
// EError counting what arrived and naming the first failure.
bool CopySyncItem(const TLocation& source, const TLocation& target, const TFolderRef& root = nullptr,
                  TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {});

// "Completed", with what the copies left out in brackets: linked folders
// copied once, links that a remote target cannot hold or a download leaves
// out (named where the copy named them), and the dangling links, FIFOs,
// sockets and devices skipped ("Completed (3 links left out; 2 dangling
// links and 1 FIFO skipped)", "Completed (1 link left out: "/srv/a/sub")").
std::string CompletedDetail(const TTreeCopyResult& tally);

}  // namespace tarvon::t3
