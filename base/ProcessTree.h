#pragma once
#include <sys/types.h>

namespace tarvon {

// The programs a process starts to work for it end with it (Process.h), but
// the system ends them a moment after the process itself, and a write under
// way then still completes. A later run that removes a dead run's leftovers
// must wait for every one of them, or a child finishing its write leaves a
// file behind the sweep. So a process holds, from before its first such
// start, an advisory lock that those children inherit: the lock is free once
// the process and every child holding it have ended.
//
// The lock is a file "proc-<pid>-<random>.lock" in the private temporary
// folder, under a name never made before. A process that ends normally
// removes its own once no child holds it; those of trees that have ended go
// when another process takes its lock or asks about them. Ids are reused: a
// process that got an ended run's id makes its own file beside the ended
// run's, and the id's tree reads as going while either is held.

// The descriptor of this process's tree lock, taken on first use, or -1
// when it cannot be made (a start goes on without it then). The descriptor is
// close-on-exec: a start that passes it on clears the flag in the child
// (async-signal-safe: fcntl only). Thread-safe.
int ProcessTreeLockFd();

// This process's tree lock for one start, held from before its child is
// forked until after: a process that ends normally meanwhile (another thread
// calls exit) leaves its lock as it is, for a later look, instead of letting
// go of it under the start. Fd() is ProcessTreeLockFd()'s. Thread-safe.
class TTreeLockForStart {
public:
  TTreeLockForStart();
  ~TTreeLockForStart();
  TTreeLockForStart(const TTreeLockForStart&) = delete;
  TTreeLockForStart& operator=(const TTreeLockForStart&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

// True once the process pid and every child that held its tree lock have
// ended; waits up to waitMs for children that are ending (a killed run's
// children get their signal a moment after it). Another process asking
// about the same tree at the same moment (a look, not a hold) is no part of
// it. The ended tree's lock file is removed. Never throws; ids below 1 count
// as ended; a private folder that cannot be had or read answers false.
bool ProcessTreeEnded(pid_t pid, int waitMs = 0);

// For tests: this process names its tree lock after pid from now on, as a
// process that got an ended run's id does (0: after its own id again). Set it
// before the process first takes its lock.
void StandInForProcessTreeOf(pid_t pid);

}  // namespace tarvon
