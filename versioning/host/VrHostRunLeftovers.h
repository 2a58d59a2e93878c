#pragma once
#include <string>
#include "base/FolderHandle.h"
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvon::vr {

// Work folders and files that a run removes itself unless it is killed. Their
// names carry the owner's process id ("<prefix><pid>-<rest>"), so a later run
// can tell a dead run's leftover from one that a live run is still filling:
// only the leftovers of runs that are gone are ever removed. A name whose
// owner cannot be read (written by an older build) is left alone. A process
// id names a process of this machine only: a run's own marker carries its
// lock (base/RunLocks.h) for as long as it is there, and a sweep leaves what
// a locked marker names, whatever its id says (a run on another machine
// that shares the store).

// "<prefix><this process's id>-": how this run begins the names it owns.
std::string VrOwnedName(const std::string& prefix, const std::string& rest);
// The owner of "<prefix><pid>-<rest>" (rest not empty), or 0 for any other name.
pid_t VrOwnerOfName(const std::string& name, const std::string& prefix);
// The rest of an owned name ("" for any other name).
std::string VrRestOfOwnedName(const std::string& name, const std::string& prefix);
// True for an owned name whose owner and every program it started for its
// work have ended (waiting a moment for those that are ending).
bool VrIsDeadRunsName(const std::string& name, const std::string& prefix);
// VrIsDeadRunsName for the entry name of folder, which no run holds locked.
bool VrIsDeadRunsEntry(const std::string& folder, const std::string& name, const std::string& prefix);

// A working folder that a run makes among a person's files (a restore's
// staging, beside or inside its target) holds a marker file that names the
// run: "vr-run", the owner's process id, the owner's user id and the
// folder's own name, one a line, locked by its run. A sweep removes only
// folders whose marker is a plain file of this user naming that folder and
// the id in its name, and no run holds locked: a person may give a folder
// any name, and one named like a dead run's work is theirs.
inline constexpr const char* kVrRunMarkerName = ".vr-run";
// Makes "<prefix><this process's id>-XXXXXX" in parent (0700) with this
// run's marker in it; returns its path. The folder is named in the run's
// journal until its marker is in (MakeJournaledFolder), so one a kill left
// empty goes by that journal (RemoveDeadRunsJournaledFiles), never by the
// shape of its name. Its marker goes in through the folder opened without
// following a link, and only while it is a folder of this user: anything
// else at its name by then (a person may rename it and put a link there)
// fails with EError("Cannot write <folder>/.vr-run: the folder was replaced
// since it was made"), nothing written. Throws EError("Cannot create a
// temporary folder in <parent>: <reason>").
std::string VrMakeRunFolder(const std::string& parent, const std::string& prefix);
// How a failure names the work during which a run's folder was replaced:
// "<folder> was replaced while the restore ran." for a restore's staging,
// "<folder> was replaced while the version was made." for a version's.
inline constexpr const char* kVrWhileRestoring = "while the restore ran";
inline constexpr const char* kVrWhileVersioning = "while the version was made";
// The run folder this run just made at folder (VrMakeRunFolder,
// VrMakeMarkedFolder), held by its handle so that every later act in it goes
// into that very folder, whatever is put at its name since (it lies among a
// person's entries, or in a store they own, and they may rename it): opened
// without following a link, and only while it is a folder of this user that
// holds this run's own marker. Throws EError("<folder> was replaced <while>.")
// otherwise.
TFolderRef VrHoldRunFolder(const std::string& folder, const char* during = kVrWhileRestoring);
// The same for the run folder name just made in the held folder parent.
TFolderRef VrHoldRunFolder(const TFolderRef& parent, const std::string& name, const char* during = kVrWhileRestoring);
// Throws EError("<held's path> was replaced <while>.") unless the held folder
// still stands at its path (the same device and inode there, no link): where
// a step must name it by path (a move between it and a person's folder, the
// rename that gives a version its name), it goes only into the folder the
// run made.
void VrCheckRunFolderStands(const TFolderRef& held, const char* during = kVrWhileRestoring);
// VrMakeRunFolder at the exact path this run chose (its own name, see
// VrOwnedName): false with errno set (EEXIST where anything stands there),
// nothing made. Throws EError when the marker cannot be written (the folder
// is gone again, or replaced as above).
bool VrMakeMarkedFolder(const std::string& path, mode_t mode);
// Writes the marker of owner's run, of user, into folder (which
// VrMakeRunFolder names for owner), locked when owner is this process.
// Throws EError.
void VrWriteRunMarker(const std::string& folder, pid_t owner, uid_t user = ::geteuid());
// Creates the file path (never one that exists) holding text, whole or not
// at all where the file system allows (a kill never leaves a torn marker
// that no sweep would recognise again); locked: the run's lock on it,
// taken before it is written and kept until it is removed (KeepRunsLock).
// Throws EError.
void VrWriteWholeNewFile(const std::string& path, const std::string& text, bool locked = false);
// The text of the file at path when it is a small plain file of this user
// (a link there is not followed, a FIFO never waited on), else "".
std::string VrReadOwnSmallFile(const std::string& path);
// The same for the entry name of the held folder folderFd; found, when
// given, gets what the file read was (its device and inode), so that it is
// removed only while it is still that file. A marker is a few dozen bytes;
// a file that lists more (a pending-upload file's object keys) gives its
// own bound, most.
std::string VrReadOwnSmallFileAt(int folderFd, const std::string& name, struct stat* found = nullptr,
                                 off_t most = 4096);
// A pending file read as a run's (seen: what VrReadOwnSmallFileAt found at
// name in the held store) may be replaced by the time it goes: a person who
// owns the store may rename it and put a file of theirs at its name. It goes
// only while it is the very file read; anything else there stays and is
// named on standard error (VrPendingFileKept).
void VrRemoveReadPendingFile(const TFolderRef& store, const std::string& name, const struct stat& seen);
// Says on standard error that the file at path was left as it is: it is
// not the pending file that a version run wrote there.
void VrPendingFileKept(const std::string& path);
// True when folder is named "<prefix><pid>-<rest>" and holds that run's marker.
bool VrIsRunFolder(const std::string& folder, const std::string& prefix);
// VrIsRunFolder, its marker locked by no run, and its run (with everything
// it started) has ended.
bool VrIsDeadRunsFolder(const std::string& folder, const std::string& prefix);
// The folder name of the held folder parent (never through a link), held,
// when VrIsDeadRunsFolder holds for it as read through that very handle:
// what a sweep then removes is the folder it proved a dead run's. Null
// otherwise.
TFolderRef VrHoldDeadRunsFolder(const TFolderRef& parent, const std::string& name, const std::string& prefix);
// Removes, below folder, every folder "<prefix><pid>-..." that holds the
// marker of its run (VrIsDeadRunsFolder) whose run has ended, after the
// folders dead runs' journals name (RemoveDeadRunsJournaledFiles). Never throws.
void VrSweepDeadRunsFolders(const std::string& folder, const std::string& prefix);

// SafeRemoveTree for what the worker made or replaced itself (a version
// folder, a staged restore, the old copy a restore replaced): a read-only
// folder in it (a copy of a read-only source folder) first gets write
// access for its owner, so a run that is not root can remove it. Throws EError.
void VrRemoveTree(const std::string& path);
// VrRemoveTree for the entry name of the held folder (a run's work folder,
// which lies among a person's entries), reached through its handle
// (SafeRemoveTreeAt), whatever stands at the folder's name since. Throws EError.
void VrRemoveTreeAt(const TFolderRef& folder, const std::string& name);

// Removes the folder held, which stood at name in parent when it was
// proven the run's, with everything in it: what it holds through its handle
// (lastEntry, when it is there, last of all, so that a removal cut short
// still bears the sign that proved it), then the emptied folder from parent
// only while it is that very folder. False when something else stands at
// name by then: that stays as it is (the folder itself is emptied where it
// now is). Throws EError.
bool VrRemoveHeldFolder(const TFolderRef& parent, const std::string& name, const TFolderRef& held,
                        const std::string& lastEntry = "");

// Removes the run folder held (one VrMakeRunFolder made, VrHoldRunFolder,
// VrHoldDeadRunsFolder), its marker last: what it holds goes through the
// handle (SafeRemoveTreeAt), whatever stands at its name, and the emptied
// folder goes from its parent only while it is that very folder (a link or
// a person's folder put at its name since stays as it is; moved away, it is
// emptied where it is and keeps its marker). One that cannot be removed
// entirely (an entry this user may not delete) keeps its marker, so that it
// stays the run's, left out of versions and found again by later sweeps,
// never a nameless folder among a person's entries. Throws EError.
void VrRemoveRunFolder(const TFolderRef& held);

// Removes, below folder, every entry named "<prefix><pid>-..." that no run
// holds locked, whose owner has ended, with everything it started. Never
// throws; a missing folder is nothing to do.
void VrSweepDeadRunsEntries(const std::string& folder, const std::string& prefix);

}  // namespace tarvon::vr
