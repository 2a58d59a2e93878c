#pragma once
#include "base/Json.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The stored form of a task of the task list ("pendingTasks"). Reading
// accepts every older form the list has had; writing leaves out the members
// a task does not use, as the list always has.
namespace tarvon::t3 {

TTaskEntry ReadTaskEntry(const Json& object);
Json WriteTaskEntry(const TTaskEntry& task);

}  // namespace tarvon::t3
