#pragma once
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// How the task list crosses a restart: what is stored, how a stored list comes
// back, and when it must be stored again.
namespace tarvon::t3 {

inline constexpr const char* kRecoveredDetail = "Recovered after an unexpected shutdown";
inline constexpr const char* kRecoveredError = "Recovered after an unexpected shutdown.";
inline constexpr const char* kCancelledDetail = "Cancelled before shutdown";
// The command of a task entry that only shows a pane's connection progress.
inline constexpr const char* kRemoteConnectMarker = "__remote_connect__";

// A stored list as it comes back: running and paused tasks are queued again
// (copies and moves after the items they had finished, others from the start), cancelled ones stay listed as cancelled (never purged),
// queued and failed ones are unchanged. The temporary files that the local
// copies of every unfinished item of a copy, move or sync left, and the
// unfinished archive of a pack, are removed whatever status was stored. Tasks
// that will run again are marked Recovered. A stored completed task is dropped:
// a finished copy, move or conversion run a second time could overwrite newer files.
TTaskEntryArray RecoverLoadedTasks(TTaskEntryArray tasks);

// The tasks worth storing: all but the completed, the cancelled and the
// connection-progress entries.
TTaskEntryArray TasksToPersist(const TTaskEntryArray& tasks);

// Changes whenever a stored field of an unfinished task changes (the title and
// the finish tick do not count), so the list is written only when needed.
std::string BuildPendingTaskSignature(const TTaskEntryArray& tasks);

}  // namespace tarvon::t3
