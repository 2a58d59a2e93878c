#pragma once
// Where a copy, move or sync task's items go, and what a run a kill ended
// had finished of them: read by the worker that runs the task and by the
// recovery at the next start alike.
#include <cstddef>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

namespace tarvon::t3 {

// Where a copy, move or sync task puts its item at index: the item's resolved
// target when one is given (an empty one is none), else the item's name in
// the task's target folder.
std::string TaskItemTargetPath(const TTaskEntry& task, std::size_t index);
// Whether item index of a recovered copy or move was finished by the run a
// kill ended after the list was last stored: a moved item's source is gone
// and its target there (a target takes its name only when whole); a copied
// file's target is a whole copy of it (HoldsEarlierCopy). A copied folder
// cannot be judged so and counts as unfinished.
bool ItemFinishedBeforeRestart(const TTaskEntry& task, std::size_t index);
// Whether the local target holds what a run of a task made of the local
// source there: for a link, a link of its very text (never judged by what
// it leads to); for a file, a file of its size and time (IsEarlierCopy).
bool HoldsEarlierCopy(const std::string& source, const std::string& target);

}  // namespace tarvon::t3
