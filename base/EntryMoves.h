#pragma once
// The two smallest acts on one entry of a folder, each taking what it may act
// on: a move that takes a name only while it is free, and a removal of an
// entry only while it is still the one that was read. Neither follows a link.
// Any thread.

#include "ItemIdentity.h"

#include <string>

namespace tarvon {

// Moves the entry from to the name to unless something stands there (then
// false, nothing moved). On a file system that cannot refuse an existing name
// in the move itself, the name is looked at just before. Throws EError with
// the reason on any other failure.
bool MoveToFreeName(const std::string& from, const std::string& to);

// Removes the entry at path (a file, a link, or an empty folder) while it is
// still the item identity names (type, device and inode; size and time too
// for what is no folder). False, nothing removed, when it is not (gone,
// changed, replaced, or a folder that is not empty). Throws EError on any
// other failure.
bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity);

}  // namespace tarvon
