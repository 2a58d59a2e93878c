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
#include <functional>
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

// An item set aside elsewhere than in a local folder (a server file renamed
// to a fresh name of the run's own before its delete) is written in the same
// journal: kind names who reads it back, fields are that kind's own words.
// Record before the item is moved (throws EError when the journal cannot be
// written: then nothing may be moved; returns the record's id), Restate when
// the run has looked at the item where it now stands (the last statement
// counts), Drop once it is deleted or back under its name (never throws).
std::string RecordOtherAside(const std::string& kind, const std::vector<std::string>& fields);
void RestateOtherAside(const std::string& id, const std::string& kind, const std::vector<std::string>& fields);
void DropOtherAside(const std::string& id);
// Hands each record of kind that a run that has ended left to restore, which
// returns true when the record is spent (the item back, gone, or kept and
// named) and false to keep it for the next start. Records of other kinds, and
// everything of a run still going, are left alone. Never throws; restore
// must not throw either.
void RestoreDeadRunsOtherAsides(const std::string& kind,
                                const std::function<bool(const std::vector<std::string>& fields)>& restore);
// The same with every such record at once, so that records of one place
// (a server folder) are settled together: restore answers for each record,
// in the order given, whether it is spent.
void RestoreDeadRunsOtherAsidesTogether(
    const std::string& kind,
    const std::function<std::vector<bool>(const std::vector<std::vector<std::string>>& fields)>& restore);

}  // namespace tarvon
