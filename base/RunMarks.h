#pragma once
#include <ctime>
#include "FolderHandle.h"

#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>

// What a run makes beside a person's files (a copy's temporary sibling, a new
// archive before it takes its name, an extraction staged beside a copy's
// target) is made under a name no one can hold already (created exclusively,
// with random characters in it) and carries the run's mark: the process that
// made it, and the boot it ran in. A sweep after a kill removes only what
// bears the mark of a run that has ended; a person's file or folder of
// any name, the shape of ours included, is never touched, and neither is what
// a run still going works on.
//
// A run still going holds a lock on what it marked (RunLocks.h): on the
// file itself, on a folder's mark, on its journal. A sweep leaves whatever
// is locked, also where the mark names a process of another boot (a run on
// another machine that shares the folder); a mark of another boot whose
// lock is free is a run's that has ended (an earlier boot, or a run killed
// on another machine), and so is a mark of this boot whose process and
// everything it started have ended.
//
// A file carries its mark in an extended attribute; on a file system that
// keeps none (FAT, ramfs, some network shares) the run's journal names it
// (JournalRunsFile). A folder carries its mark as a file inside it, which
// every file system keeps.
namespace tarvon {

// Writes the mark of this process into folder, a folder this run has just
// created under a fresh name: a new file markerName (never one that exists),
// locked by this run until it is removed (KeepRunsLock). Throws EError with
// the reason.
void MarkWorkFolder(const std::string& folder, const std::string& markerName);
// The same into the held folder (the one the run made, whatever stands at its
// name since).
void MarkWorkFolder(const TFolderRef& folder, const std::string& markerName);

// Marks the file open as fd (for writing), which this run has just created
// under a fresh name, as this process's, after it takes the run's lock on it
// (TakeRunsLock): the lock lasts while fd, or a descriptor duplicated from
// it, stays open, so the caller keeps one open for as long as the file is
// its own. Nothing fails; false when the file system keeps no extended
// attributes and the file is left unmarked (see JournalRunsFile).
bool MarkRunsFile(int fd);
// The folder of the runs' journals ("<data>/Tarvon/run-journals"), shared with
// the journals of items set aside (AsideFolders.h).
std::string RunJournalsFolder();
// Where a file cannot carry its mark, the run's journal names it instead: a
// file of this process ("<data>/Tarvon/run-journals/<pid>-<boot>.journal",
// 0600, locked by the run for as long as it is there) with one line per such
// file, its device, inode and path. Records the
// file open as fd, named (or about to be named, which is better: a kill
// cannot come between) name in the held folder folderFd. A line is one write,
// so a kill leaves whole lines. Nothing fails: where the journal cannot be
// written the file stays unmarked, as before it had one.
void JournalRunsFile(int fd, int folderFd, const std::string& name);
// A file this run is about to make under the free name name of the held
// folder (created exclusively) where it cannot be made without a name first:
// named in the run's journal before it exists, so that a kill between its
// making and its mark (or its own line, JournalRunsFile) leaves it for
// RemoveDeadRunsJournaledFiles, which removes it only while it is an empty
// regular file of this user. Strike it (StrikeRunsNewFile) once it bears its
// mark or line, or was not made. Nothing fails: where the journal cannot be
// written the file is made all the same, as before it had one.
void JournalRunsNewFile(int folderFd, const std::string& name);
void StrikeRunsNewFile(int folderFd, const std::string& name);
// Removes each file the journals of runs that have ended (whose lock is
// free, and held by the sweep while it reads and removes) name, only while
// the entry at its path is still that very file (a regular file of this
// user, same device and inode; a link too where JournalRunsItem named it),
// each file named before it was made (JournalRunsNewFile) that is still
// empty, each link they name that still reads its text (JournalRunsLink),
// and each folder they name that is still an empty folder of this user
// (MakeJournaledFolder; one named by its identity only while it is that
// folder), then the journals. A device and inode name an item only with its
// birth time, which each line records where the file system keeps one: a
// file system may give a freed number to the next item made, under the very
// name too. An item named without one goes only while it bears the mark of a
// run that has ended, or where its file system keeps no birth times and it
// still has the size and time its line records, or the run was of this boot
// on a file system that gives each number once in a boot (ramfs, tmpfs); an
// empty folder of this boot's run goes there too. A person's file of any
// name, one put where a journaled item was (whatever its number), and a live
// run's files stay.
// Never throws.
void RemoveDeadRunsJournaledFiles();
// Whether the entry name of the held folder is a regular file, owned by this
// user, that bears the mark (MarkRunsFile) of a run that has ended.
bool IsDeadRunsFile(int folderFd, const std::string& name);
// Makes the folder "<folder>/<prefix>" + six letters or digits (mode) for
// this run, its path written in the run's journal (as JournalRunsFile's)
// before it exists: a run killed before it puts its own mark into the folder
// leaves an empty folder that its journal names, which
// RemoveDeadRunsJournaledFiles removes; no folder is ever removed for the
// shape of its name. Strike it (StrikeRunsFolder) once it bears its mark or
// is gone. Returns the path; throws EError (ENoSpace when the file system is
// full), nothing left behind. Where the journal cannot be written the folder
// is made all the same: a kill then leaves it empty, never taken.
std::string MakeJournaledFolder(const std::string& folder, const std::string& prefix, mode_t mode = 0700);
// The same for the exact path (a name this run chose): false with errno set
// (EEXIST where anything stands there), nothing made or recorded.
bool MakeJournaledFolderNamed(const std::string& path, mode_t mode = 0700);
// Strikes a folder of MakeJournaledFolder (or JournalRunsFolder) from the
// run's journal. Nothing fails.
void StrikeRunsFolder(const std::string& path);
// A folder of this run's own that is about to lose its mark before it goes
// (the mark is the last thing in it, and the folder must not stand empty
// and unmarked, nobody's, if a kill comes between): named in the run's
// journal with its device, inode and birth time first, so that
// RemoveDeadRunsJournaledFiles removes it, only while it is that very
// folder and empty. Strike it (StrikeRunsFolder) once it is gone. False,
// nothing recorded, when path is no folder (a link there is not followed),
// not the folder expected (device and inode, when given), or the journal
// cannot be written.
bool JournalRunsFolder(const std::string& path, std::pair<dev_t, ino_t> expected = {});
// Puts the run's own mark into the folder path just made by
// MakeJournaledFolder (mark writes it) and strikes the folder from the
// journal; when mark throws, the folder goes again (it holds nothing else
// yet) and the exception passes on.
void MarkJournaledFolder(const std::string& path, const std::function<void()>& mark);
// A link this run is about to make at the entry name of the held folder,
// reading text, as a temporary: named in the run's journal first, so that a
// kill before it takes its real name or goes leaves it for
// RemoveDeadRunsJournaledFiles, which removes a link there only while it is
// a link of this user reading that text. Strike it (StrikeRunsLink) once it
// has taken its name or is gone. Nothing fails.
void JournalRunsLink(int folderFd, const std::string& name, const std::string& text);
void StrikeRunsLink(int folderFd, const std::string& name);
// The item (a file or link, by device and inode) that this run is about to
// bring under the entry name of the held folder only to remove it (the one
// an exchange of names takes out of its place): a kill before it is removed
// leaves it for RemoveDeadRunsJournaledFiles, which removes it only while it
// is that very item. Strike it (StrikeRunsItem) once it is gone or back.
// Nothing fails.
void JournalRunsItem(int folderFd, const std::string& name, dev_t device, ino_t inode);
// The same for a file known by its size and modification time as well: it
// is removed only while it still has them, so a write into it after this
// line (another program's, in the instant of an exchange) keeps it; and by
// its birth time, when given (BirthTimeAt), only while it has that too.
void JournalRunsItem(int folderFd, const std::string& name, dev_t device, ino_t inode, off_t size,
                     const timespec& modified, const timespec* born = nullptr);
void StrikeRunsItem(dev_t device, ino_t inode);
// Takes the mark off a file the run has finished and published under its
// real name (the open file fd, or the entry at path, a link there not
// followed), and strikes it from the run's journal: a person's file never
// carries it. Nothing fails.
void ClearRunsMark(int fd);
void ClearRunsMark(const std::string& path);
// Takes the mark off the open file fd only: its line in the run's journal
// stays until struck (StrikeRunsItem), for a file that is whole and the
// person's in all but its name, which a kill before it takes the name still
// leaves to the sweep. Nothing fails.
void TakeOffRunsMark(int fd);
// Whether the open file bears a run's mark (MarkRunsFile), whatever became of
// the run: for sweeps that tell a live writer by a lock it holds instead.
bool HasRunsMark(int fd);

// A mark standing on its own beside the files a run has the system make
// under names it cannot choose (a library's temporary): a new file
// "<folder>/<prefix>XXXXXX" (named as mkstemp names) holding the mark whole
// from the instant it has its name (MakeRunsTemporaryAt), locked by this run
// until it is removed (KeepRunsLock); its path. Throws EError with the reason.
std::string CreateRunMarkFile(const std::string& folder, const std::string& prefix);
// Whether the entry name of the held folder is a mark, written for this
// user, of a run that has ended (a link there is not followed).
bool IsDeadRunsMark(int folderFd, const std::string& name);
// Whether it is this process's own mark.
bool IsOwnRunsMark(int folderFd, const std::string& name);

// The entries of folder named prefix + six letters or digits (as mkstemp and
// mkdtemp name them), regular files or folders as asked (links never), whose
// status changed before changedBefore. Candidates for a sweep: each must
// still show its run's mark. Never throws.
std::vector<std::string> RandomlyNamedEntries(const std::string& folder, const std::string& prefix, bool folders,
                                              const timespec& changedBefore);

}  // namespace tarvon
