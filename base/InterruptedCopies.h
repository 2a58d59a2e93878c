#pragma once
// Acts on: only temporaries that a run which has ended marked, or named in
// its journal, as its own (RunMarks.h), each only while it is the very file
// proven so; and what replacements of such runs set aside, put back
// (AsideFolders.h).
//
// The sweep of what copies killed part-way left beside their targets.
#include <ctime>
#include <string>
#include <vector>

namespace tarvon {

// Removes the temporary siblings that a copy of source to target (by
// SafeCopyFile or SafeCopyTree), killed part-way, can have left: those of
// target beside it and, when source is a folder, in each folder below target
// that answers to a folder below source, those of the files that source
// folder holds (links followed as a copy follows them, each linked folder
// once, when followLinks). Only regular files named as those copies name
// them, and last changed before changedBefore, are touched: a file of that
// shape with another name, and the temporary of a copy that runs now, stay.
// Nothing fails; a missing source or target leaves less to look at. First
// puts back what replacements of runs that have ended set aside
// (RestoreDeadRunsAsides): returns where each item it had to keep aside is,
// for the person to be told, as the journal that named it is settled.
std::vector<std::string> RemoveInterruptedCopies(const std::string& source, const std::string& target,
                                                 const timespec& changedBefore, bool followLinks = true);

}  // namespace tarvon
