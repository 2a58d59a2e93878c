#pragma once
#include <string>
#include <sys/types.h>

// A run that makes an item among a person's files (a copy's temporary, a
// working folder's mark, its journal) holds a lock on it, or on the mark
// that names it, for as long as it works on it: a sweep, on this machine or
// on another one that shares the folder (a network home), leaves an item
// whose lock is held, whatever process or boot its mark names. The system
// lets the lock go however the run ends, a kill included, so a leftover of a
// run that has ended is free to go.
//
// The locks are open-file-description locks on the whole file: tied to the
// open file, not the process (another descriptor of this very process is
// refused like another process), kept by the server of a network file
// system for every machine that mounts it, and testable without being taken.
// Where a file system keeps its locks on one machine only (a mount that asks
// for local locks) a run on another machine cannot be seen by them.
namespace tarvon {

enum class TRunsLock { Free, Held, Unknown };

// Takes the run's lock on the open file fd (opened for writing), waiting
// while a sweep looks at it. The lock lasts while fd, or any descriptor
// duplicated from it, stays open. False when the file system takes no lock.
bool TakeRunsLock(int fd);

// Whether a run holds its lock on the open file fd (opened in any mode),
// without taking anything: Unknown where the file system cannot tell.
TRunsLock ProbeRunsLock(int fd);
// The same for the entry at path (a link there not followed): Unknown when
// it cannot be opened.
TRunsLock ProbeRunsLockAt(const std::string& path);

// For a sweep that reads a mark and then removes what it names: takes a
// shared lock on the open file fd (opened for reading), which keeps a run
// from taking its own lock on that file until fd is closed. Free when the
// sweep has it; Held when a run holds the file; Unknown where the file
// system cannot tell.
TRunsLock TakeSweepersLock(int fd);

// Keeps the lock taken on fd (TakeRunsLock) after the caller closes fd, on a
// descriptor of its own, until the file is removed (LetGoOfRunsLock, or
// found removed when the next lock is kept) or the process ends. For a mark
// that outlives the code that wrote it. Nothing fails; false when no
// descriptor is left for it.
bool KeepRunsLock(int fd);
// Lets go of a lock kept by KeepRunsLock on the file device/inode, before
// the file is removed: a network file system keeps an open file it removes
// under a name of its own (".nfs..."), which would keep its folder from
// going. Nothing fails.
void LetGoOfRunsLock(dev_t device, ino_t inode);
// The same for every kept lock on a file at path or below it.
void LetGoOfRunsLocksBelow(const std::string& path);

}  // namespace tarvon
