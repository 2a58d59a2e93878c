#pragma once
#include "base/Json.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The stored form of a task of the task list ("pendingTasks"). Reading
// accepts every older form the list has had; writing leaves out the members
// a task does not use, as the list always has.
namespace tarvon::t3 {

// Throws EError when a member has the wrong type or the task makes no sense
// (TaskEntryProblem).
TTaskEntry ReadTaskEntry(const Json& object);
Json WriteTaskEntry(const TTaskEntry& task);

// The entries of a stored list that read as tasks, and beside them the ones
// that do not (not an object, a member of the wrong type, a task that makes
// no sense), each with a
// readable name and the reason, so that one damaged entry never stops the
// others.
struct TTaskEntriesRead {
  TTaskEntryArray Tasks;
  Json Good = Json::array();     // the readable entries as stored
  Json Damaged = Json::array();  // the others as stored
  std::vector<std::string> Notes;  // one per damaged entry
};
TTaskEntriesRead ReadTaskEntries(const Json& array);

}  // namespace tarvon::t3
