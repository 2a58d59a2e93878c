#pragma once
// The move of one local item for a copy-or-move task: a rename where source
// and target share a file system, else a whole copy and then the delete of
// what is still as read at the source.
#include <string>

#include "base/SafeFileOps.h"

namespace tarvon::t3 {

// Moves one local file, folder or link to target (which names the item to
// create). A move within one file system is a rename, across file systems
// (or into a folder that exists) the item is copied, links as links and hard
// links kept, and its source deleted only after the copy is complete. Never
// replaces an existing entry unless rules.Replace is true (a folder found
// there is merged into); with rules.KeepEarlierCopies a target file that
// is a whole earlier copy of the source counts as moved. Throws EError with
// the reason: a folder moved into itself, ETargetExists for a target that
// is not to be replaced.
void MoveLocalItem(const std::string& source, const std::string& target, const TCopyTargetRules& rules);

}  // namespace tarvon::t3
