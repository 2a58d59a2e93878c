#pragma once
// The smallest acts on one entry of a folder, each taking what it may act on:
// a move that takes a name only while it is free, and a removal of an entry
// only while it is still the one that was read or made. Neither follows a
// link. Any thread.

#include "ItemIdentity.h"

#include <string>
#include <sys/types.h>

namespace tarvon {

// Moves the entry from to the name to unless something stands there (then
// false, nothing moved): renameat2 with RENAME_NOREPLACE. On a file system
// without that flag, a file or link is linked to the name (link never
// replaces) and its old name removed, and a folder is renamed onto an empty
// folder this call has just made there exclusively, so what can be replaced
// is only that folder of its own. Throws EError with the reason on any other
// failure.
bool MoveToFreeName(const std::string& from, const std::string& to);
// The same as a system call works, relative to held folders: false with
// errno set (EEXIST where the name is taken).
bool MoveToFreeNameAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

// Puts the file or link from in place of the file or link at to only while
// to is still the item kept (as RemoveEntryIfStill compares): the two are
// exchanged in one step, the one displaced is compared with kept and, when
// it is another item (written or put there since), exchanged back: false,
// errno ESTALE, nothing changed. The item kept is removed once replaced.
// Where the file system cannot exchange, it is compared just before a
// rename over it. Throws EError with the reason on any other failure.
bool ReplaceEntryIfStill(const std::string& from, const std::string& to, const TItemIdentity& kept);

// Removes the entry at path (a file, a link, or an empty folder) while it is
// still the item identity names (type, device and inode; size and time too
// for what is no folder). False, nothing removed, when it is not (gone,
// changed, replaced, or a folder that is not empty). Throws EError on any
// other failure.
bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity);
// Removes the entry (a folder only while empty) only while it is the very
// item, by device and inode, its caller made or read: for a file whose size
// and time its maker never knew (a killed run's temporary). As a system call
// works: false with errno set (ESTALE where another item has the name now).
bool RemoveIfStillAt(int folder, const std::string& name, dev_t device, ino_t inode);
bool RemoveIfStill(const std::string& path, dev_t device, ino_t inode);

}  // namespace tarvon
