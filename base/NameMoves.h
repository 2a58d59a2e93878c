#pragma once
// Renames and removals by name that act only on what their caller may act on.
//
// MoveToFreeName acts on nothing that stands at its target: the item takes
// the name only while no entry has it (renameat2 with RENAME_NOREPLACE). On
// a file system without that flag, a file or link is linked to the name
// (link never replaces) and its old name removed, and a folder is renamed
// onto an empty folder this call has just made there exclusively, so what
// can be replaced is only that folder of its own.
//
// RemoveIfStill acts on the identity its caller kept: the entry is removed
// only while it is the file (device and inode, a link not followed) the
// caller made or read (a folder only while empty); another item that took
// the name meanwhile stays.
//
// Both work like system calls: false with errno set (EEXIST where the name
// is taken, ESTALE where the entry is another item now). Any thread.

#include <string>
#include <sys/types.h>

namespace tarvon {

bool MoveToFreeNameAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);
bool MoveToFreeName(const std::string& from, const std::string& to);

bool RemoveIfStillAt(int folder, const std::string& name, dev_t device, ino_t inode);
bool RemoveIfStill(const std::string& path, dev_t device, ino_t inode);

}  // namespace tarvon
