#pragma once
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// How the task list crosses a restart: what is stored, how a stored list comes
// back, and when it must be stored again.
namespace tarvon::t3 {

inline constexpr const char* kRecoveredDetail = "Recovered after an unexpected shutdown";
inline constexpr const char* kRecoveredError = "Recovered after an unexpected shutdown.";
inline constexpr const char* kCancelledDetail = "Cancelled before shutdown";
// The detail of a task cancelled while its worker still finishes the item
// under way: until the worker ends, what arrives is still being counted.
inline constexpr const char* kCancellingDetail = "Cancelling...";
inline bool IsCancelling(const TTaskEntry& task) {
  return task.Status == TTaskStatus::tsCancelled && task.DetailText == kCancellingDetail;
}
// The command of a task entry that only shows a pane's connection progress.
inline constexpr const char* kRemoteConnectMarker = "__remote_connect__";

// A stored list as it comes back: running and paused tasks are queued again
// (copies and moves after the items they had finished, others from the start), cancelled ones stay listed as cancelled (never purged, their items done still counted),
// queued and failed ones are unchanged. Tasks that will run again are marked
// Recovered, those a stop cut short (running, paused) Interrupted. A stored completed task is dropped (a finished copy, move or
// conversion run a second time could overwrite newer files), but for one
// kept until dismissed, which comes back completed as it was. Touches no file:
// the temporaries of killed runs go with RemoveTaskLeftovers.
TTaskEntryArray RecoverLoadedTasks(TTaskEntryArray tasks);

// A conversion's tool writes its output into a working folder of the task's
// own beside the output (this prefix and six random characters, marked as
// the run's: base/RunMarks.h), and the result takes its name from there.
inline constexpr const char* kConversionWorkPrefix = ".tarvon-convert-";
inline constexpr const char* kConversionMarkerName = "owner";

// Whether a run of the task may have left temporaries that nobody removed
// yet: a copy, move, sync, pack, conversion or download that ran since they
// were last removed.
bool NeedsLeftoverRemoval(const TTaskEntry& task);
// Removes the temporaries that a killed run of the task can have left, and
// nothing else: for each local item from the first one not stored as done
// on (the stored count may lag, and a task killed before it was ever stored
// as running counts none), those named after the item's target beside it
// and, below a folder item's target, those named after the files of the
// answering source folder (see RemoveInterruptedCopies); for a pack, its
// unfinished archive; for a conversion, its working folder; for a download, the siblings that runs which have
// ended named in their journals. Only files last changed before changedBefore go, so a
// copy that runs meanwhile keeps its own. Any thread; never throws. Walks the
// source folders of folder items: call it off the main thread.
// Also the names the task's journal (TaskJournalPath) lists on servers,
// through their kind's delete: each that is gone afterwards (or was already)
// is struck; the journal goes once it lists none.
// Before it looks at a local target it puts back what replacements of runs
// that have ended set aside (RestoreDeadRunsAsides), runs that ended after an
// earlier look too: returns where each item it had to keep aside is, for the
// person to be told (nobody else will be: its record is settled).
std::vector<std::string> RemoveTaskLeftovers(const TTaskEntry& task, const timespec& changedBefore);
// The task's journal of names it makes on servers (LeftoverJournal.h), in
// the workspace folder; an id that could name another path is hashed.
std::string TaskJournalPath(const TTaskEntry& task);

// What the window tells the person of items that killed replacements set
// aside and could not put back (RestoreDeadRunsAsides' list, or
// RecoverInterruptedReplacements' of the pane's renames): caption, text.
// serverFiles: the list is RestoreDeadRunsServerAsides', server files a
// stopped delete or overwrite kept under a hidden name beside their own.
std::pair<std::string, std::string> AsidesKeptMessage(const std::vector<std::string>& kept, bool serverFiles = false);
// How many items a recovered (or cancelled) copy or move has finished: the
// stored count and the items after it that a killed run finished before the
// list was stored again (ItemFinishedBeforeRestart). The stored count for
// any other task.
// Any thread; looks at the disk.
std::int32_t CountFinishedItems(const TTaskEntry& task);

// What the start tells of the stored tasks it goes on with: those a stop cut
// short and resumed, those waiting, those cancelled before the stop
// ("Resumed 1 task that an unexpected shutdown had stopped: \"Pack 1
// item(s) to p.zip\". 2 queued tasks go on."); "" when there are none.
std::string ResumedTasksText(const TTaskEntryArray& tasks);
// The row's last word of a task a stop had cut short: its error, with the
// note that it was resumed (kRecoveredError) after it.
std::string WithRecoveredNote(const std::string& error);

// The tasks worth storing: all but the completed (unless kept until
// dismissed), the cancelled (once no worker of theirs runs any more) and the
// connection-progress entries.
TTaskEntryArray TasksToPersist(const TTaskEntryArray& tasks);

// Changes whenever a stored field of an unfinished task changes (the title and
// the finish tick do not count), so the list is written only when needed.
std::string BuildPendingTaskSignature(const TTaskEntryArray& tasks);

}  // namespace tarvon::t3
