#include "tarvon3/tasks/PendingTasks.h"

#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/LeftoverJournal.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/tasks/TaskItems.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {
// A pane's connection progress stands in the list without being work: stored,
// it would come back as a queued task that no worker can run. A task
// cancelled while it ran is stored until its worker has ended: a kill
// before then leaves the temporary of the item in flight, which only the
// stored task leads the next start to. A completed task whose row tells what
// it left out stays until the person dismisses it, across a restart too.
bool IsFinishedForGood(const TTaskEntry& task) {
  return (task.Status == TTaskStatus::tsCompleted && !task.KeepUntilDismissed) ||
         (task.Status == TTaskStatus::tsCancelled && task.LeftoversCleared) ||
         task.CommandExecutable == kRemoteConnectMarker;
}

bool IsCopyKind(TTaskKind kind) {
  return kind == TTaskKind::tkCopy || kind == TTaskKind::tkMove || kind == TTaskKind::tkSync;
}

bool IsLocal(const TLocation& path) { return StartsWith(path.Text(), "/") && path.IsLocal(); }
}  // namespace

bool NeedsLeftoverRemoval(const TTaskEntry& task) {
  return !task.LeftoversCleared &&
         (IsCopyKind(task.Kind) || task.Kind == TTaskKind::tkArchive || task.Kind == TTaskKind::tkConvert ||
          task.Kind == TTaskKind::tkDownload) &&
         task.Status != TTaskStatus::tsCompleted;
}

std::string TaskJournalPath(const TTaskEntry& task) {
  const bool plain = !task.Id.empty() && task.Id.size() <= 100 &&
                     std::all_of(task.Id.begin(), task.Id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
                     });
  return JoinPath(JoinPath(DefaultWorkspaceDirectory(), "task-journals"),
                  (plain ? task.Id : Sha256HexOfBytes(task.Id)) + ".txt");
}

namespace {
// What a killed run made on servers and listed in its journal.
void RemoveJournaledLeftovers(const TTaskEntry& task) {
  const std::string journal = TaskJournalPath(task);
  std::vector<std::string> left;
  for (const std::string& name : ReadLeftoverJournal(journal)) {
    const TLocation where = TLocation::Parse(name);
    const std::optional<TLocationSchemeKind> kind = where.Scheme();
    if (!kind || !where.IsRemote()) continue;  // nothing else is ever written there
    try {
      LocationSchemeFor(*kind)->DeletePath(name);
      continue;
    } catch (const std::exception&) {
    }
    // A name that is gone already needs nothing; one the server cannot be
    // asked about now stays for the next try.
    try {
      bool listed = false;
      for (const TFileEntry& entry : ListDirectoryEntries(where.Parent()))
        listed = listed || (!entry.IsParentLink && entry.Name == where.LeafName());
      if (!listed) continue;
    } catch (const std::exception&) {
    }
    left.push_back(name);
  }
  RewriteLeftoverJournal(journal, left);
}
}  // namespace

std::vector<std::string> RemoveTaskLeftovers(const TTaskEntry& task, const timespec& changedBefore) {
  std::vector<std::string> kept;
  const auto keep = [&kept](std::vector<std::string> more) {
    kept.insert(kept.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  if (IsCopyKind(task.Kind)) RemoveJournaledLeftovers(task);
  // A URL download's sibling (base/PartFile) is named in the journal of the
  // run that made it, whatever its file system keeps.
  if (task.Kind == TTaskKind::tkDownload) {
    RemoveDeadRunsJournaledFiles();
    return kept;
  }
  try {
    if (task.Kind == TTaskKind::tkArchive) {
      const std::string target = Trim(task.TargetPath);
      if (IsLocal(TLocation::Parse(target))) RemoveInterruptedArchivePacks(target, changedBefore);
      return kept;
    }
    if (task.Kind == TTaskKind::tkConvert) {
      const std::string output = Trim(task.ExpectedOutputPath);
      if (StartsWith(output, "/"))
        RemoveDeadRunsWorkFolders(ExtractFileDir(output), kConversionWorkPrefix, kConversionMarkerName, changedBefore);
      return kept;
    }
    if (!IsCopyKind(task.Kind)) return kept;
    for (std::size_t i = static_cast<std::size_t>(std::max(task.CompletedItems, 0)); i < task.ItemPaths.size(); ++i) {
      const TLocation where = TLocation::Parse(TaskItemTargetPath(task, i));
      const std::string& target = where.Text();
      if (where.IsArchive()) {
        // A copy into an archive leaves the library's new archive beside it.
        if (IsLocal(TLocation::Parse(where.ArchiveFile())))
          keep(RemoveInterruptedArchiveUpdates(where.ArchiveFile(), changedBefore));
        continue;
      }
      if (!IsLocal(where)) continue;
      const TLocation item = TLocation::Parse(task.ItemPaths[i]);
      if (item.HasArchiveMarker()) RemoveInterruptedArchiveStages(ExtractFileDir(target), changedBefore);
      // An archive entry or a remote item has no local folder to guide the
      // search: only the item's own temporaries beside its target are looked for.
      // A copy and a move take links as links and a sync leaves them out:
      // none follows one.
      keep(RemoveInterruptedCopies(IsLocal(item) ? item.Text() : "", target, changedBefore, false));
    }
  } catch (...) {
    // A name that cannot be made into a target path has no temporaries either.
  }
  return kept;
}

std::int32_t CountFinishedItems(const TTaskEntry& task) {
  std::size_t done = static_cast<std::size_t>(std::clamp<std::int32_t>(task.CompletedItems, 0, task.TotalItems));
  if (!task.Recovered && task.Status != TTaskStatus::tsCancelled) return static_cast<std::int32_t>(done);
  try {
    while (done < task.ItemPaths.size() && ItemFinishedBeforeRestart(task, done)) ++done;
  } catch (...) {
    // A name that cannot be made into a target path was not finished.
  }
  return static_cast<std::int32_t>(done);
}

TTaskEntryArray RecoverLoadedTasks(TTaskEntryArray tasks) {
  TTaskEntryArray recovered;
  for (TTaskEntry& task : tasks) {
    task.Recovered = task.Status == TTaskStatus::tsRunning || task.Status == TTaskStatus::tsPaused ||
                     task.Status == TTaskStatus::tsQueued;
    switch (task.Status) {
      case TTaskStatus::tsRunning:
      case TTaskStatus::tsPaused:
        task.Interrupted = true;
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
        // Stored while a worker still finished its item: what arrived stays
        // counted (and what arrived after the last store is counted with the
        // start's sweep, CountFinishedItems).
        task.FinishedAtTick = 0;
        task.DetailText = kCancelledDetail;
        break;
      case TTaskStatus::tsCompleted:
        // Never run again; only a row that tells what its run left out is kept.
        if (!task.KeepUntilDismissed) continue;
        break;
      default:
        break;
    }
    recovered.push_back(std::move(task));
  }
  return recovered;
}

std::string WithRecoveredNote(const std::string& error) {
  const std::string trimmed = Trim(error);
  if (trimmed.find(kRecoveredError) != std::string::npos) return trimmed;
  return trimmed.empty() ? kRecoveredError : trimmed + " " + kRecoveredError;
}

std::string ResumedTasksText(const TTaskEntryArray& tasks) {
  TStringArray resumed;
  std::size_t waiting = 0, cancelled = 0;
  for (const TTaskEntry& task : tasks) {
    if (task.Interrupted) resumed.push_back("\"" + Trim(task.Title) + "\"");
    else if (task.Recovered) ++waiting;
    else if (task.Status == TTaskStatus::tsCancelled) ++cancelled;
  }
  const auto count = [](std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string text;
  if (!resumed.empty())
    text = "Resumed " + count(resumed.size(), "task") + " that an unexpected shutdown had stopped: " +
           Join(resumed, ", ") + ".";
  if (waiting > 0) text += std::string(text.empty() ? "" : " ") + count(waiting, "queued task") + (waiting == 1 ? " goes" : " go") + " on.";
  if (cancelled > 0)
    text += std::string(text.empty() ? "" : " ") + count(cancelled, "task") + " cancelled before the shutdown " +
            (cancelled == 1 ? "is" : "are") + " listed.";
  return text;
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
                       Join(task.CommandArguments, "\x1F"), task.ExpectedOutputPath,
                       std::to_string(task.ConflictChoices.size()), task.LeftoversCleared ? "1" : "0",
                       task.KeepUntilDismissed ? "1" : "0"},
                      "|");
    signature += '\x1D';
  }
  return signature;
}

namespace {
// Whether a kept item stands in a folder a replacement made to hold it
// (".NAME.aside-XXXXXX/NAME"), which the person deletes with it; an item
// kept under a hidden name of its own (a folder a rename set aside, a file
// an exchange of names took out) is all there is to delete.
bool InAsideFolder(const std::string& path) {
  return ExtractFileName(ExtractFileDir(path)).find(".aside-") != std::string::npos;
}
}  // namespace

std::pair<std::string, std::string> AsidesKeptMessage(const std::vector<std::string>& kept, bool serverFiles) {
  const bool one = kept.size() == 1;
  const std::string count = std::to_string(kept.size());
  std::string text;
  if (serverFiles)
    text = one ? "A delete or overwrite on a server that was stopped had set an item aside, and it could not go back "
                 "under its name: another item has taken that name since, it changed, or its folder was moved. It is "
                 "kept under a hidden name here:\n\n"
               : "A delete or overwrite on a server that was stopped had set " + count +
                     " items aside, and they could not go back under their names: other items have taken those names "
                     "since, they changed, or their folders were moved. They are kept under hidden names here:\n\n";
  else
    text = one ? "A replacement that was stopped had set an item aside, and it could not go back under its name: "
                 "another item has taken that name since, its folder was moved, or its folder does not let it be "
                 "moved or removed. It is kept here:\n\n"
               : "A replacement that was stopped had set " + count +
                     " items aside, and they could not go back under their names: other items have taken those names "
                     "since, their folders were moved, or their folders do not let them be moved or removed. They are "
                     "kept here:\n\n";
  for (const std::string& path : kept) text += path + "\n";
  if (serverFiles)
    text += one ? "\nLook at it, then rename or delete it as you need."
                : "\nLook at them, then rename or delete each as you need.";
  else if (std::all_of(kept.begin(), kept.end(), InAsideFolder))
    text += one ? "\nTake what you need from it, then delete its folder."
                : "\nTake what you need from them, then delete their folders.";
  else if (std::none_of(kept.begin(), kept.end(), InAsideFolder))
    text += one ? "\nTake what you need from it, then delete it." : "\nTake what you need from them, then delete them.";
  else
    text += "\nTake what you need from them, then delete them, and the hidden folders some of them stand in.";
  return {serverFiles ? "Files Kept Aside" : "Items Kept Aside", text};
}

}  // namespace tarvon::t3
