#include "TaskWorker.h"

#include "base/AttributesNotKept.h"
#include "base/Errors.h"
#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/LeftoverJournal.h"
#include "base/LocalNames.h"
#include "base/Process.h"
#include "base/MarkedWorkFolders.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/LocalItemMove.h"
#include "tarvon3/tasks/TaskItems.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/TaskEntryCheck.h"
#include "platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::t3 {

namespace {

constexpr const char* kUserAgent = "Tarvon/1.12";

std::mutex GDownloaderMutex;
std::shared_ptr<IUrlDownloader> GDownloader;

std::mutex GAfterTheTargetCheckMutex;
std::function<void()> GAfterTheTargetCheck;

std::string DetailPrefix(TTaskKind kind) {
  switch (kind) {
    case TTaskKind::tkMove: return "Moving ";
    case TTaskKind::tkConvert: return "Converting ";
    case TTaskKind::tkDownload: return "Downloading ";
    case TTaskKind::tkArchive: return "Packing ";
    default: return "Copying ";
  }
}

}  // namespace

void RegisterUrlDownloader(std::shared_ptr<IUrlDownloader> downloader) {
  std::lock_guard<std::mutex> lock(GDownloaderMutex);
  GDownloader = std::move(downloader);
}

std::shared_ptr<IUrlDownloader> UrlDownloader() {
  std::lock_guard<std::mutex> lock(GDownloaderMutex);
  return GDownloader;
}

void RunAfterTheTargetCheck() {
  std::function<void()> meanwhile;
  {
    const std::lock_guard<std::mutex> lock(GAfterTheTargetCheckMutex);
    meanwhile = std::exchange(GAfterTheTargetCheck, nullptr);
  }
  if (meanwhile) meanwhile();
}

void RunOnceAfterTheTargetCheck(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GAfterTheTargetCheckMutex);
  GAfterTheTargetCheck = std::move(meanwhile);
}

std::uint64_t MonotonicTickMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string SafeFileName(const std::string& path) { return OperationTargetDisplayName(path); }

std::int32_t ClampPercent(std::int64_t value) {
  return static_cast<std::int32_t>(value < 0 ? 0 : value > 100 ? 100 : value);
}

std::string FormatByteCount(std::int64_t bytes) {
  return bytes < 0 ? "?" : FormatFileSizeForDisplay(bytes, TFileSizeDisplayMode::fsdmCompact);
}

bool RunExternalProcess(const std::string& executable, const TStringArray& arguments,
                        const std::string& workingDirectory, std::string& errorMessage) {
  TProcessOptions options;
  if (!Trim(workingDirectory).empty()) options.WorkingDir = workingDirectory;
  TProcessResult result;
  try {
    result = RunProcess(executable, arguments, options);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  if (result.ExitCode == 0) return true;
  char text[96];
  std::snprintf(text, sizeof text, "The conversion process exited with code %d.",
                result.ExitCode < 0 ? 128 + result.Signal : result.ExitCode);
  errorMessage = text;
  return false;
}

std::string UniqueTaskDownloadPath(const std::string& desiredPath) { return UniqueNumberedPath(desiredPath); }

namespace {
std::string CountText(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A task run again after a stop finds a file at target, inside (or at) the
// item's target itemTarget, that is not a copy of its source as the source
// is now: when the source changed after that file was put there (its
// change time is later), it is the copy a stopped run made of what the
// source held then, not another program's item, and the row says so. ""
// where that cannot be told.
std::string SourceChangedSinceText(const std::string& itemSource, const std::string& itemTarget,
                                   const std::string& target) {
  if (!TLocation::Parse(itemSource).IsLocal() || !TLocation::Parse(itemTarget).IsLocal()) return "";
  std::string source;
  if (target == itemTarget) source = itemSource;
  else if (StartsWith(target, itemTarget + "/")) source = itemSource + target.substr(itemTarget.size());
  else return "";
  struct stat from {}, to {};
  if (::lstat(source.c_str(), &from) != 0 || ::lstat(target.c_str(), &to) != 0 || !S_ISREG(from.st_mode) ||
      !S_ISREG(to.st_mode))
    return "";
  const bool later = from.st_ctim.tv_sec > to.st_ctim.tv_sec ||
                     (from.st_ctim.tv_sec == to.st_ctim.tv_sec && from.st_ctim.tv_nsec > to.st_ctim.tv_nsec);
  if (!later) return "";
  return "\"" + ShownItemName(target) + "\" changed at its source after the copy standing at the target was made (the "
         "task was stopped before it finished); both were left as they are: " + target;
}

// "2 links left out: "a", "b" and 3 more": the count, then the first names.
std::string NamedCount(std::size_t count, const std::vector<std::string>& named, const char* one, const char* many,
                       const char* what) {
  std::string note = CountText(count, one, many) + " " + what;
  for (std::size_t i = 0; i < named.size(); ++i) note += (i == 0 ? ": \"" : ", \"") + named[i] + "\"";
  if (!named.empty() && count > named.size()) note += " and " + std::to_string(count - named.size()) + " more";
  return note;
}

bool LeftAnythingOut(const TTreeCopyResult& tally) {
  return tally.LinkedFoldersLeftOut > 0 || tally.LinksLeftOut > 0 || tally.EntriesLeftOut > 0 || tally.EntriesRefused > 0 ||
         tally.Skipped.DanglingLinks > 0 || tally.Skipped.Fifos > 0 || tally.Skipped.Sockets > 0 ||
         tally.Skipped.Devices > 0 || tally.AttributesNotKept > 0;
}

}  // namespace

std::string CompletedDetail(const TTreeCopyResult& tally) {
  std::vector<std::string> notes;
  // Links that led back to folders copied already were not followed again;
  // the person learns that the copy holds each such folder once.
  if (tally.LinkedFoldersLeftOut > 0)
    notes.push_back(CountText(tally.LinkedFoldersLeftOut, "linked folder", "linked folders") + " left out");
  // A target that holds no links (a remote location) got none of them, and
  // a download none of the server's; those a copy named are named here.
  if (tally.LinksLeftOut > 0) notes.push_back(NamedCount(tally.LinksLeftOut, tally.LinksLeftOutNamed, "link", "links", "left out"));
  // An archive's entries that could not come out: a name leading out of the
  // folder (refused), one that other entries use as their folder.
  if (tally.EntriesLeftOut > 0)
    notes.push_back(NamedCount(tally.EntriesLeftOut, tally.EntriesLeftOutNamed, "archive entry", "archive entries", "left out"));
  if (tally.EntriesRefused > 0)
    notes.push_back(NamedCount(tally.EntriesRefused, tally.EntriesRefusedNamed, "archive entry", "archive entries",
                               "refused (names leading out of the folder)"));
  // Entries a copy cannot make (or, dangling, has nothing to make from) are
  // named by kind, so nobody takes the copy for whole.
  std::vector<std::string> skipped;
  if (tally.Skipped.DanglingLinks > 0)
    skipped.push_back(CountText(tally.Skipped.DanglingLinks, "dangling link", "dangling links"));
  if (tally.Skipped.Fifos > 0) skipped.push_back(CountText(tally.Skipped.Fifos, "FIFO", "FIFOs"));
  if (tally.Skipped.Sockets > 0) skipped.push_back(CountText(tally.Skipped.Sockets, "socket", "sockets"));
  if (tally.Skipped.Devices > 0) skipped.push_back(CountText(tally.Skipped.Devices, "device", "devices"));
  if (!skipped.empty()) {
    std::string text = skipped.front();
    for (std::size_t i = 1; i < skipped.size(); ++i) text += (i + 1 == skipped.size() ? " and " : ", ") + skipped[i];
    notes.push_back(text + " skipped");
  }
  // A target whose file system keeps no tags or access lists (a USB stick)
  // took the copies without them.
  if (tally.AttributesNotKept > 0)
    notes.push_back("tags and access lists of " + CountText(tally.AttributesNotKept, "item", "items") +
                    " not kept on " + tally.AttributesNotKeptOn);
  std::string detail = "Completed";
  if (!notes.empty()) detail += " (" + Join(notes, "; ") + ")";
  return detail;
}

// Worker ----------------------------------------------------------------------

TBackgroundTaskWorker::TBackgroundTaskWorker(const TTaskEntry& task, TTaskWorkerHooks hooks)
    : FTask(task), FHooks(std::move(hooks)) {
  FTotalItems = static_cast<std::int32_t>(FTask.ItemPaths.size());
  if (FTask.Kind == TTaskKind::tkConvert && FTotalItems == 0) FTotalItems = 1;
}

void TBackgroundTaskWorker::Report(TTaskStatus status, std::int32_t completed, const std::string& detail,
                                   const std::string& error, std::int32_t explicitPercent) {
  FCompletedItems = completed;
  TTaskProgressReport report;
  report.TaskId = FTask.Id;
  report.Status = status;
  report.CompletedItems = completed;
  report.TotalItems = FTotalItems;
  report.ProgressPercent = explicitPercent >= 0 ? ClampPercent(explicitPercent)
                           : FTotalItems < 1    ? 0
                                                : completed * 100 / FTotalItems;
  report.DetailText = detail;
  report.LastError = error;
  report.KeepUntilDismissed = status == TTaskStatus::tsCompleted && LeftAnythingOut(FTally);
  if (FHooks.Report) FHooks.Report(report);
}

void TBackgroundTaskWorker::Execute() {
  try {
    if (CancellationRequested()) {
      Report(TTaskStatus::tsCancelled, FCompletedItems, "Cancelled");
      return;
    }
    const std::string prefix = DetailPrefix(FTask.Kind);
    // Nothing is read or written for a task that does not say where: a
    // relative path would be taken against the process's working folder.
    if (const std::string problem = TaskRunProblem(FTask); !problem.empty())
      return Report(TTaskStatus::tsFailed, FCompletedItems, prefix, "This task cannot run: " + problem);
    // A copy, move or sync recovered after a restart starts after the items
    // it had finished: they stay counted.
    const bool byItems =
        FTask.Kind == TTaskKind::tkCopy || FTask.Kind == TTaskKind::tkMove || FTask.Kind == TTaskKind::tkSync;
    Report(TTaskStatus::tsRunning, byItems ? std::clamp<std::int32_t>(FTask.CompletedItems, 0, FTotalItems) : 0,
           "Starting");
    switch (FTask.Kind) {
      case TTaskKind::tkConvert: {
        if (CancellationRequested()) return Report(TTaskStatus::tsCancelled, FCompletedItems, "Cancelled");
        if (FTask.ItemPaths.empty())
          return Report(TTaskStatus::tsFailed, 0, "Converting", "The conversion task had no source file.");
        const std::string detail = prefix + SafeFileName(FTask.ItemPaths.front());
        Report(TTaskStatus::tsRunning, 0, detail);
        // The tool runs to its end whatever a cancel asks meanwhile: what it
        // did is the task's last word (a failure is not tried again then).
        const bool ok = ExecuteConversion();
        if (ok) return Report(TTaskStatus::tsCompleted, 1, "Completed");
        return Report(TTaskStatus::tsFailed, 0, detail,
                      FOperationError.empty() ? "The conversion failed." : FOperationError);
      }
      case TTaskKind::tkDownload: {
        // Every file arrived before a cancel could stop one: completed.
        const bool ok = ExecuteDownload();
        if (ok) return Report(TTaskStatus::tsCompleted, FTotalItems, "Completed");
        if (CancellationRequested()) return Report(TTaskStatus::tsCancelled, FCompletedItems, "Cancelled");
        return Report(TTaskStatus::tsFailed, FCompletedItems, prefix,
                      FOperationError.empty() ? "The download failed." : FOperationError);
      }
      case TTaskKind::tkArchive: {
        if (CancellationRequested()) return Report(TTaskStatus::tsCancelled, FCompletedItems, "Cancelled");
        if (FTask.ItemPaths.empty())
          return Report(TTaskStatus::tsFailed, 0, "Packing", "The archive task had no source items.");
        const std::string detail = prefix + ExtractFileName(FTask.TargetPath);
        Report(TTaskStatus::tsRunning, 0, detail);
        // The archive is written whole once begun, whatever a cancel asks
        // meanwhile. What it cannot hold (a FIFO inside a folder) is counted.
        const bool ok = ExecuteArchive();
        if (ok) return Report(TTaskStatus::tsCompleted, FTotalItems, CompletedDetail(FTally));
        return Report(TTaskStatus::tsFailed, 0, detail,
                      FOperationError.empty() ? "The archive could not be created." : FOperationError);
      }
      case TTaskKind::tkCopy:
      case TTaskKind::tkMove:
      case TTaskKind::tkSync:
        return ExecuteItems(prefix);
      default:
        return Report(TTaskStatus::tsFailed, FCompletedItems, prefix, "This task cannot run: no worker runs its kind.");
    }
  } catch (const std::exception& e) {
    Report(TTaskStatus::tsFailed, FCompletedItems, DetailPrefix(FTask.Kind), e.what());
  }
}

void TBackgroundTaskWorker::ExecuteItems(const std::string& prefix) {
  if (FTask.Kind == TTaskKind::tkSync) return ExecuteSyncItems(prefix);
  const TStringArray& items = FTask.ItemPaths;
  // A task recovered after a restart goes on after the items it had finished:
  // a finished item is never done twice (a moved source is gone anyway).
  const std::size_t first = static_cast<std::size_t>(std::clamp<std::int32_t>(FTask.CompletedItems, 0, FTotalItems));
  FCompletedItems = static_cast<std::int32_t>(first);
  // The list is stored after an item ends, so a kill in between leaves
  // finished items counted as unfinished. Such leading items are done.
  bool maybeDone = FTask.Recovered;
  // Names a run makes on servers for a while are written down first, so the
  // next run removes what a killed one left.
  const TLeftoverJournalScope journal(TaskJournalPath(FTask));
  // An item that fails does not keep the others from being tried: the task
  // fails at the end, naming each item that failed and counting those that
  // arrived. (The count reported while it runs is where a recovered run goes
  // on, so it counts the items tried.)
  std::vector<std::pair<std::string, std::string>> failures;  // item, reason
  // A cancel takes effect between items: an item that failed before it
  // (a move that ended short, saying what had left its source) is still told.
  const auto cancelled = [&] {
    Report(TTaskStatus::tsCancelled, FCompletedItems, "Cancelled",
           failures.empty() ? "" : FailedItemsText(failures, items.size()));
  };
  for (std::size_t i = first; i < items.size(); ++i) {
    if (CancellationRequested()) return cancelled();
    const std::string& item = items[i];
    const std::string target = TaskItemTargetPath(FTask, i);
    if (maybeDone && ItemFinishedBeforeRestart(FTask, i)) {
      Report(TTaskStatus::tsRunning, static_cast<std::int32_t>(i + 1), prefix + SafeFileName(item));
      continue;
    }
    maybeDone = false;
    const TLocation source = TLocation::Parse(item), destination = TLocation::Parse(target);
    bool ok = false;
    FItemSource = item;
    FItemTarget = target;
    try {
      RequireChosenTarget(i, source, destination);
      RunAfterTheTargetCheck();
      ok = FTask.Kind == TTaskKind::tkMove ? MoveItem(source, destination, TargetRules(i))
                                           : CopyItem(source, destination, TargetRules(i));
    } catch (const EOverwriteTargetChanged& e) {
      FOperationError = e.what();
    }
    if (!ok) {
      failures.emplace_back(item, FOperationError.empty() ? Reason(errno) : FOperationError);
      if (CancellationRequested() && i + 1 < items.size()) return cancelled();
    }
    Report(TTaskStatus::tsRunning, static_cast<std::int32_t>(i + 1), prefix + SafeFileName(item),
           failures.empty() ? "" : FailedItemsText(failures, items.size()));
  }
  // Every item was tried: a cancel asked for meanwhile left nothing undone,
  // and the row tells what happened.
  if (failures.empty()) return Report(TTaskStatus::tsCompleted, FTotalItems, CompletedDetail(FTally));
  Report(TTaskStatus::tsFailed, FTotalItems - static_cast<std::int32_t>(failures.size()),
         prefix + SafeFileName(failures.front().first), FailedItemsText(failures, items.size()));
}

TCopyTargetRules TBackgroundTaskWorker::TargetRules(std::size_t index) const {
  TCopyTargetRules rules;
  // A target that was free or kept beside when the task was planned and is
  // taken now was made by someone else since: it is never replaced. Nor is
  // one of an Overwrite stored without the item it was about (a list from
  // before those were kept, a name only another item of the plan was to
  // take): what stands there now is nothing the person saw.
  // Only the very item the person chose to overwrite, as they saw it, up to
  // the moment the copy takes its name.
  if (FTask.ConflictChoices.size() == FTask.ItemPaths.size() && index < FTask.ConflictChoices.size() &&
      FTask.ConflictChoices[index] == TConflictChoice::ccOverwrite &&
      FTask.OverwriteTargets.size() == FTask.ConflictChoices.size())
    rules.Chosen = FTask.OverwriteTargets[index];
  rules.Replace = rules.Chosen.Exists();
  // A folder merged into: what it holds goes only as it was when the person chose.
  rules.ChosenAtNs = FTask.ChosenAtNs;
  rules.ReplaceServerLink = rules.Replace;
  // What a killed run of this task copied whole is its own.
  rules.KeepEarlierCopies = FTask.Recovered;
  // A killed run of this task that had replaced it already left its own
  // whole copy there, which is what may be replaced now.
  if (FTask.Recovered && rules.Chosen.Exists() && rules.Chosen.Type != TItemIdentity::TType::Folder &&
      index < FTask.ItemPaths.size()) {
    const std::string target = TaskItemTargetPath(FTask, index);
    if (StartsWith(target, "/") && TLocation::Parse(target).IsLocal() &&
        TLocation::Parse(FTask.ItemPaths[index]).IsLocal() && HoldsEarlierCopy(FTask.ItemPaths[index], target))
      rules.Chosen = LocalItemIdentity(target);
  }
  return rules;
}

void TBackgroundTaskWorker::RequireChosenTarget(std::size_t index, const TLocation& source,
                                                const TLocation& target) const {
  if (index >= FTask.ConflictChoices.size() || FTask.ConflictChoices[index] != TConflictChoice::ccOverwrite ||
      FTask.OverwriteTargets.size() != FTask.ConflictChoices.size())
    return;
  const TItemIdentity& chosen = FTask.OverwriteTargets[index];
  if (!chosen.Exists()) return;  // no item chosen: the copy takes only a free name (TargetRules)
  // An archive's entry is compared under the archive's writer turn, as it is replaced.
  if (target.IsArchive()) return;
  if (!target.IsLocal()) return RequireChosenRemoteTarget(chosen, target);
  if (!StartsWith(target.Text(), "/")) return;
  const std::string& path = target.Text();
  // A killed run of this task that had replaced it already left its own copy there.
  if (FTask.Recovered && source.IsLocal() && HoldsEarlierCopy(source.Text(), path)) return;
  TItemIdentity now = LocalItemIdentity(path);
  // A folder chosen is merged into: what it holds may have changed, the folder may not.
  if (chosen.Type == TItemIdentity::TType::Folder && now.Type == chosen.Type && now.Device == chosen.Device &&
      now.Inode == chosen.Inode)
    return;
  RequireChosenOverwriteTarget(path, chosen, now);
}

void TBackgroundTaskWorker::RequireChosenRemoteTarget(const TItemIdentity& chosen, const TLocation& target) const {
  TItemIdentity now;
  try {
    now = LookAtLocation(target);
  } catch (const EError& e) {
    throw EOverwriteTargetChanged(target.DisplayText(), e.what());
  }
  // A folder is merged into, not replaced: its listed size and time follow
  // what it holds.
  TItemIdentity kept = chosen;
  if (kept.Type == TItemIdentity::TType::Folder && now.Type == kept.Type) {
    kept.Size = now.Size;
    kept.Time = now.Time;
    kept.Tag = now.Tag;
    kept.ExactTime = now.ExactTime;
  }
  RequireChosenOverwriteTarget(target.DisplayText(), kept, now);
}

void TBackgroundTaskWorker::KeepOperationError(const std::exception& error) {
  if (const auto* exists = dynamic_cast<const ETargetExists*>(&error)) {
    // An archive's entry is named as a person knows it, not by the "::zip::" text.
    const std::string& target = exists->Target;
    const TLocation where = TLocation::Parse(target);
    FOperationError = FTask.Recovered ? SourceChangedSinceText(FItemSource, FItemTarget, target) : "";
    if (FOperationError.empty()) FOperationError = AppearedAfterQueuedText(target);
    if (where.IsArchive())
      FOperationError = ReplaceAll(ReplaceAll(FOperationError, "\"" + LeafName(target) + "\"", "\"" + where.LeafName() + "\""),
                                   target, where.DisplayText());
  } else if (const auto* changed = dynamic_cast<const EOverwriteTargetChanged*>(&error);
             changed && TLocation::Parse(changed->Path).IsArchive()) {
    const TLocation where = TLocation::Parse(changed->Path);
    FOperationError = EOverwriteTargetChanged(where.DisplayText(), changed->Why).what();
    FOperationError = ReplaceAll(FOperationError, "\"" + LeafName(where.DisplayText()) + "\"", "\"" + where.LeafName() + "\"");
  } else if (const auto* full = dynamic_cast<const ENoSpace*>(&error)) {
    // The file that failed need not be the one that filled the disk: the
    // room left (once this copy's unfinished files are gone) says more.
    const auto free = platform::FreeSpaceBytes(full->Folder);
    FOperationError = full->Cause() +
                      (free ? " (" + FormatByteCount(static_cast<std::int64_t>(*free)) + " free there now)" : "") +
                      (full->Note().empty() ? "" : ". " + full->Note());
  } else {
    FOperationError = error.what();
  }
}

bool TBackgroundTaskWorker::CopyItem(const TLocation& source, const TLocation& target,
                                     const TCopyTargetRules& rules) {
  FOperationError.clear();
  try {
    if (FTask.Kind == TTaskKind::tkSync ? CopySyncItem(source, target, FSyncRoot, &FTally, rules)
                                        : CopyPathToLocation(source, target, &FTally, rules)) {
      CountAttributesNotKept(source, target);
      return true;
    }
    FOperationError = "The copy of " + source.DisplayText() + " failed.";
  } catch (const std::exception& e) {
    KeepOperationError(e);
  }
  return false;
}

namespace {
// What a folder's copy to a remote target did file by file.
struct TRemoteTreeCopy {
  std::size_t Arrived = 0, Failed = 0;
  std::string FirstFailure;
};

// Copies the files below a local folder one by one to the remote folder the
// target names, links and special files left out. Remote kinds copy a whole
// local folder into a folder rather than as one, and would follow its links.
// A file that fails does not keep the others from going.
void CopyLocalTreeToRemote(const std::string& folder, const std::string& target, const std::string& relative,
                           TTreeCopyResult& tally, const TCopyTargetRules& rules, TRemoteTreeCopy& done) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw EError("Cannot open folder " + folder + ": " + Reason(errno));
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // In the order a listing shows them, so the files go in a known order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CopyLocalTreeToRemote(path, target, rel, tally, rules, done);
    } else if (S_ISREG(st.st_mode)) {
      const std::string child = BuildVirtualChildPath(target, rel, false);
      std::string failure;
      try {
        if (child.empty()) failure = "Cannot name " + rel + " inside " + target + ".";
        else if (!CopyPathToLocation(path, child, nullptr, rules)) failure = "The copy of " + path + " failed.";
      } catch (const ETargetExists& e) {
        failure = AppearedAfterQueuedText(e.Target);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure.empty()) {
        ++done.Arrived;
      } else if (done.Failed++ == 0) {
        done.FirstFailure = failure;
      }
    } else if (S_ISLNK(st.st_mode)) {
      ++tally.LinksLeftOut;
    } else {
      tally.Skipped.Count(st.st_mode);
    }
  }
}
}  // namespace

bool CopySyncItem(const TLocation& sourceLocation, const TLocation& targetLocation, const TFolderRef& root,
                  TTreeCopyResult* tally, const TCopyTargetRules& rules) {
  TTreeCopyResult ignored;
  TTreeCopyResult& leftOut = tally ? *tally : ignored;
  const std::string& source = sourceLocation.Text();
  const std::string& target = targetLocation.Text();
  if (!sourceLocation.IsLocal() || !StartsWith(source, "/"))
    return CopyPathToLocation(sourceLocation, targetLocation, &leftOut, rules);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) throw EError("Cannot copy " + source + ": " + Reason(errno));
  const bool localTarget = targetLocation.IsLocal() && StartsWith(target, "/");
  // A link is carried as a link, never followed; nothing may stand under its
  // name (the preview saw none there).
  if (S_ISLNK(st.st_mode)) {
    if (!localTarget || !root) throw EError("Cannot sync " + source + ": " + target + " cannot hold a link.");
    CopyLinkAt({TFolderHandle::OpenChosen(ExtractFileDir(source)), ExtractFileName(source)},
               {OpenFolderBelow(root, ExtractFileDir(target), true), ExtractFileName(target)}, false);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!localTarget || !root) return CopyPathToLocation(sourceLocation, targetLocation, &leftOut, rules);
    // The source stays, so the copy is not waited onto the disk. A target
    // the preview saw free takes the copy only while it is free; one it
    // saw is replaced only as the run's check found it.
    SafeCopyFileAt(source, {OpenFolderBelow(root, ExtractFileDir(target), true), ExtractFileName(target)}, rules.Replace,
                   false, rules.Replace && rules.Chosen.Exists() ? &rules.Chosen : nullptr);
    return true;
  }
  if (localTarget) {
    TTreeCopyProgress withinTree;
    withinTree.TargetRoot = root;
    // Links inside a missing folder arrive as links, as a copy makes them.
    withinTree.Links = TTreeCopyWalk::TLinks::tlKeep;
    withinTree.Durable = false;  // the sync's source stays
    leftOut += SafeCopyTree(source, target, withinTree);
  } else {
    TRemoteTreeCopy done;
    CopyLocalTreeToRemote(source, target, "", leftOut, rules, done);
    if (done.Failed > 0)
      throw EError(std::to_string(done.Failed) + " of " + std::to_string(done.Failed + done.Arrived) + " files of " +
                   source + " were not copied to " + targetLocation.DisplayText() + " (" + std::to_string(done.Arrived) +
                   " arrived): " + done.FirstFailure);
  }
  return true;
}

void TBackgroundTaskWorker::CountAttributesNotKept(const TLocation& source, const TLocation& target) {
  if (!source.IsLocal() || !target.IsLocal() || source.HasArchiveMarker() || target.HasArchiveMarker() ||
      !StartsWith(source.Text(), "/") || !StartsWith(target.Text(), "/"))
    return;
  const TAttributesNotKept notKept = AttributesNotKept(source.Text(), ExtractFileDir(target.Text()));
  TTreeCopyResult counted;
  counted.AttributesNotKept = notKept.Items;
  counted.AttributesNotKeptOn = notKept.On;
  FTally += counted;
}

bool TBackgroundTaskWorker::MoveItem(const TLocation& source, const TLocation& target,
                                     const TCopyTargetRules& rules) {
  FOperationError.clear();
  // A ZIP file named without the marker is an archive here too.
  if (source.Normalized().HasArchiveMarker() || target.Normalized().HasArchiveMarker()) {
    FOperationError = "Move is not supported for ZIP archive paths yet. Use copy instead.";
    return false;
  }
  try {
    if (source.IsLocal() && target.IsLocal()) {
      MoveLocalItem(source.Text(), target.Text(), rules);
      return true;
    }
    if (MovePathToLocation(source, target, &FTally, rules)) return true;
    FOperationError = "The copy of " + source.DisplayText() + " failed.";
    return false;
  } catch (const std::exception& e) {
    KeepOperationError(e);
    return false;
  }
}

bool TBackgroundTaskWorker::ExecuteConversion() {
  FOperationError.clear();
  if (Trim(FTask.CommandExecutable).empty()) {
    FOperationError = "No conversion executable was configured for this task.";
    return false;
  }
  // The tools replace whatever stands at the output's name (ffmpeg -y,
  // ImageMagick), and one that fails half-way leaves half a file there: the
  // output named on the command line is written into a working folder of
  // the task's own beside it, and takes its name from there only while the
  // name is free, or in place of the very file the person chose to overwrite.
  const std::string& output = FTask.ExpectedOutputPath;
  TStringArray arguments = FTask.CommandArguments;
  std::optional<TMarkedWorkFolder> work;
  std::string staged;
  if (StartsWith(output, "/") && std::find(arguments.begin(), arguments.end(), output) != arguments.end()) {
    try {
      work.emplace(ExtractFileDir(output), kConversionWorkPrefix, kConversionMarkerName);
    } catch (const std::exception& e) {
      KeepOperationError(e);
      return false;
    }
    staged = JoinPath(work->Path(), ExtractFileName(output));
    std::replace(arguments.begin(), arguments.end(), output, staged);
  }
  if (!RunExternalProcess(FTask.CommandExecutable, arguments, ExtractFileDir(FTask.ItemPaths.front()), FOperationError))
    return false;
  if (!Trim(output).empty() && !FileExists(staged.empty() ? output : staged)) {
    FOperationError = "The conversion completed without producing the expected output file.";
    return false;
  }
  if (staged.empty()) return true;
  const bool overwrite = FTask.ConflictChoices.size() == 1 && FTask.OverwriteTargets.size() == 1 &&
                         FTask.ConflictChoices.front() == TConflictChoice::ccOverwrite;
  try {
    if (overwrite) {
      if (!ReplaceEntryIfStill(staged, output, FTask.OverwriteTargets.front())) {
        if (errno != ESTALE) throw EError("Cannot write " + output + ": " + Reason());
        RequireChosenOverwriteTarget(output, FTask.OverwriteTargets.front(), LocalItemIdentity(output));
        throw EOverwriteTargetChanged(output, "it changed");
      }
    } else if (!MoveToFreeNameAt(AT_FDCWD, staged, AT_FDCWD, output)) {
      if (errno == EEXIST) throw EError(AppearedAfterQueuedText(output));
      throw EError("Cannot write " + output + ": " + Reason());
    }
  } catch (const std::exception& e) {
    KeepOperationError(e);
    return false;
  }
  return true;
}

bool TBackgroundTaskWorker::ExecuteArchive() {
  FOperationError.clear();
  if (FTask.ItemPaths.empty()) {
    FOperationError = "No files or folders were provided for archive creation.";
    return false;
  }
  if (Trim(FTask.TargetPath).empty()) {
    FOperationError = "No target ZIP file was provided.";
    return false;
  }
  // Only the very file the person chose to overwrite is replaced; an archive
  // of that name made after the task was queued stays.
  const bool overwrite = FTask.ConflictChoices.size() == 1 && FTask.OverwriteTargets.size() == 1 &&
                         FTask.ConflictChoices.front() == TConflictChoice::ccOverwrite;
  try {
    if (CreateZipFromPaths(FTask.ItemPaths, FTask.TargetPath, overwrite ? FTask.OverwriteTargets.front() : TItemIdentity{},
                           &FTally))
      return true;
    FOperationError = "The ZIP archive could not be created.";
  } catch (const std::exception& e) {
    KeepOperationError(e);
  }
  return false;
}

void TBackgroundTaskWorker::HandleDownloadProgress(std::int64_t contentLength, std::int64_t position) {
  if (CancellationRequested() || (contentLength == 0 && position == 0)) return;
  const std::uint64_t now = MonotonicTickMs();
  if (!(position < 1 || position == contentLength || now - FLastDownloadProgressTick > 149)) return;
  FLastDownloadProgressTick = now;
  const std::int32_t filePercent = contentLength < 1 ? 0 : ClampPercent(position * 100 / contentLength);
  const std::int32_t taskPercent =
      FTotalItems < 1 ? filePercent : ClampPercent((FCurrentDownloadIndex * 100 + filePercent) / FTotalItems);
  std::string detail;
  if (contentLength > 0)
    detail = "Downloading " + FCurrentDownloadName + " (" + FormatByteCount(position) + " / " +
             FormatByteCount(contentLength) + ")";
  else if (position == 0)
    detail = "Downloading " + FCurrentDownloadName;
  else
    detail = "Downloading " + FCurrentDownloadName + " (" + FormatByteCount(position) + ")";
  Report(TTaskStatus::tsRunning, FCurrentDownloadIndex, detail, "", taskPercent);
}

bool TBackgroundTaskWorker::ExecuteDownload() {
  FOperationError.clear();
  if (Trim(FTask.TargetPath).empty()) {
    FOperationError = "No target directory was provided for the download task.";
    return false;
  }
  ForceDirectories(FTask.TargetPath);
  const TStringArray& urls = FTask.ItemPaths;
  if (urls.empty()) return true;
  std::shared_ptr<IUrlDownloader> downloader = UrlDownloader();
  if (!downloader) {
    FOperationError = "URL downloads are not available in this build.";
    return false;
  }
  const bool resolved = FTask.ResolvedTargetPaths.size() == urls.size();
  TDownloadCallbacks callbacks;
  callbacks.OnProgress = [this](std::int64_t length, std::int64_t position) { HandleDownloadProgress(length, position); };
  callbacks.ShouldCancel = [this] { return CancellationRequested(); };
  // A URL that fails (its target taken or changed meanwhile, a server's
  // refusal) does not keep the others from being tried: the task fails at
  // the end naming each.
  std::vector<std::pair<std::string, std::string>> failures;  // file, reason
  try {
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (CancellationRequested()) return false;
      const std::string& url = urls[i];
      FCurrentDownloadIndex = static_cast<std::int32_t>(i);
      FCurrentDownloadName = downloader->GuessDownloadFileName(url);
      FLastDownloadProgressTick = 0;
      const std::int32_t total = FTotalItems < 1 ? static_cast<std::int32_t>(urls.size()) : FTotalItems;
      Report(TTaskStatus::tsRunning, static_cast<std::int32_t>(i), "Downloading " + FCurrentDownloadName, "",
             ClampPercent(static_cast<std::int64_t>(i) * 100 / std::max(total, 1)));
      const std::string domain = downloader->DownloadDomainFromUrl(url);
      TDownloadCredential credential;
      if (FHooks.LookupDownloadCredential &&
          !FHooks.LookupDownloadCredential(url, domain, credential.UserName, credential.Password))
        credential = {};
      const std::string file = resolved ? Trim(FTask.ResolvedTargetPaths[i]) : "";
      // A resolved target replaces only the file the person chose to
      // overwrite, as it was when they chose; any other must be free.
      const bool chosen = FTask.ConflictChoices.size() == urls.size() &&
                          FTask.OverwriteTargets.size() == urls.size() &&
                          FTask.ConflictChoices[i] == TConflictChoice::ccOverwrite;
      const TItemIdentity replaces = chosen ? FTask.OverwriteTargets[i] : TItemIdentity{};
      auto attempt = [&](const TDownloadCredential& c) {
        if (!file.empty()) return downloader->DownloadToFile(url, file, kUserAgent, c, replaces, callbacks);
        return downloader->DownloadToDirectory(url, FTask.TargetPath, kUserAgent, UniqueTaskDownloadPath, c,
                                               callbacks);
      };
      TDownloadResult result = attempt(credential);
      if (!result.Ok && result.FailureKind == TDownloadFailureKind::dfkAuthRequired && FHooks.PromptDownloadCredential &&
          FHooks.PromptDownloadCredential(url, domain, credential.UserName, credential.Password))
        result = attempt(credential);
      if (!result.Ok) {
        if (CancellationRequested()) return false;
        failures.emplace_back(file.empty() ? FCurrentDownloadName : file, !result.ErrorMessage.empty() ? result.ErrorMessage
                                   : result.FailureKind == TDownloadFailureKind::dfkAuthRequired
                                       ? "The download requires credentials."
                                       : "The download failed.");
      }
      Report(TTaskStatus::tsRunning, static_cast<std::int32_t>(i + 1),
             result.Ok ? "Downloaded " + ExtractFileName(result.DownloadedPath) : "Downloading " + FCurrentDownloadName,
             failures.empty() ? "" : FailedItemsText(failures, urls.size()),
             ClampPercent(static_cast<std::int64_t>(i + 1) * 100 / std::max(total, 1)));
    }
  } catch (const std::exception& e) {
    if (!CancellationRequested()) FOperationError = e.what();
    return false;
  }
  if (failures.empty()) return true;
  FOperationError = FailedItemsText(failures, urls.size());
  FCompletedItems = static_cast<std::int32_t>(urls.size() - failures.size());
  return false;
}

}  // namespace tarvon::t3
