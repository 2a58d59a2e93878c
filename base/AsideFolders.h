#pragma once
// Where a file system cannot exchange two names, a replacement first moves the
// item it replaces into a fresh folder of its own beside it (see
// ReplaceEntryIfStillAt). A run killed before it puts the new item in place
// leaves the person's item in that hidden folder. Each such folder is written
// down, before anything goes into it, in a journal of the run that made it
// ("<data>/Tarvon/run-journals/asides-XXXXXX.lines", beside the run's mark
// "asides-XXXXXX"), and struck once removed. The next start puts back what a
// run that has ended left there, folder by folder as recorded (exact name,
// device and inode), never by the shape of a name.
#include <string>
#include <vector>

namespace tarvon {

// Puts each item that an ended run left in a recorded aside folder back under
// the name it had, when that name is free, and removes the emptied folder.
// An item whose name is taken by then stays in its folder: the list names
// each one kept so ("<folder>/<aside>/<name>"). A folder that is no longer
// the one recorded (another device or inode, or no folder), and everything
// of a run still going, is left alone. Never throws.
std::vector<std::string> RestoreDeadRunsAsides();

}  // namespace tarvon
