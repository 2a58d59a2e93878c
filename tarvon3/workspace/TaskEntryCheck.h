#pragma once
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// Whether a task, as stored or as handed to a worker, says where it reads and
// where it writes. A task read from a file may have every member of the right
// type and still make no sense: an empty or relative path would be read
// against the process's working folder (or "/"), and a kind no worker runs
// would run as some other kind. Such a task is refused by name before
// anything is read or written.
namespace tarvon::t3 {

// "" when a worker may run the task: its kind is one a worker runs, every
// item and target it gives is absolute, and a copy, move or sync has a target
// for each item; otherwise why not, as the end of a sentence ("its kind 9 is
// no task kind this program runs."). Empty members of the other kinds are
// left to the worker's own messages. Reads no disk.
std::string TaskRunProblem(const TTaskEntry& task);
// TaskRunProblem for a stored task: there, an empty item, target (for the
// kinds that have one) or conversion program is a problem too, and so is a
// source that is given but not absolute.
std::string TaskEntryProblem(const TTaskEntry& task);

}  // namespace tarvon::t3
