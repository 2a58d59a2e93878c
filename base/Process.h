#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvon {

struct TProcessOptions {
  std::string WorkingDir;                                   // empty: the caller's
  std::vector<std::pair<std::string, std::string>> Environment;  // set (or, with an empty value, unset) in the child
  std::string StdIn;                                        // written to the child's standard input, then closed
  bool MergeStdErr = false;                                 // standard error into StdOut
  int TimeoutMs = -1;                                       // -1: wait for ever; on time-out the child is killed
  // Asked at least every 100 ms while the child runs (on the calling
  // thread); true kills the child and the result is marked Aborted.
  std::function<bool()> Abort;
  // The same, asked with the child's process id and the bytes both its
  // outputs have brought so far: for a watch that ends a child that does
  // nothing for a while.
  std::function<bool(pid_t child, std::size_t captured)> Watch;
  // Descriptors of this process (close-on-exec, as every descriptor the suite
  // opens) that this one child inherits under the same numbers, so that it
  // can open them as "/dev/fd/N". No other child gets them.
  std::vector<int> InheritFds;
  // A descriptor of this process (open for writing) that becomes the
  // child's standard output, in place of the pipe StdOut is read from: the
  // child writes straight into it (StdOut then holds only the standard
  // error MergeStdErr brings). -1: captured as usual.
  int StdOutFd = -1;
};

struct TProcessResult {
  int ExitCode = -1;       // the exit status, or -1 when the child died by a signal
  int Signal = 0;          // the signal that ended it, 0 when it exited
  bool TimedOut = false;
  bool Aborted = false;
  std::string StdOut;
  std::string StdErr;
};

// A program this one starts works for it and ends with it, however it ends
// (a kill -9 included: the system sends the child SIGKILL), unless it is one
// that a person or the suite keeps using afterwards (an editor, a terminal,
// an opened document, a runtime run).
enum class TChildLife { EndsWithProgram, OutlivesProgram };

// Child side of a start by other means (QProcess's child modifier), between
// fork and exec: ties the child's life to the parent whose id (getpid()) and
// tree lock (ProcessTreeLockFd(), or -1) were read before the start. A parent
// that has already died ends the child at once. Async-signal-safe.
void TieChildToParent(pid_t parent, int treeLockFd) noexcept;

// Runs a program with an argument list (never through a shell) and waits for
// it, capturing its output; the program ends with this one. Throws EError
// when the program cannot be started (the message names the program and the
// system's reason).
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const TProcessOptions& options = {});

// Starts a program that is left running: a new session, standard streams on
// /dev/null, reaped by the system (the caller never waits for it). Returns the
// child's process id. Throws EError when it cannot be started.
pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workingDir = "");

// Starts a program that this process owns and must reap (StopChildProcess,
// WaitForChildProcess or ChildProcessEnded): a new session (no terminal
// signals reach it), standard input and output on /dev/null, standard error
// appended to stdErrFile (for its messages when it fails). One that ends with
// the program is tied to the program, not to the calling thread, so it may
// outlive the call that started it. Throws EError when it cannot be started.
pid_t StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& stdErrFile, TChildLife life = TChildLife::EndsWithProgram);
// Ends a child of StartChildProcess: SIGTERM, after graceMs SIGKILL, and reaps
// it; a child that has already ended is only reaped. Returns its exit code
// (-1 when a signal ended it). Ids below 1 are ignored.
int StopChildProcess(pid_t pid, int graceMs = 2000);
// Blocks until a child of StartChildProcess ends and reaps it; its exit code
// (-1 when a signal ended it). Ids below 1 give -1 at once.
int WaitForChildProcess(pid_t pid);
// Reaps the child when it has ended and returns true then (exitCode receives
// its code, -1 for a signal); false while it runs.
bool ChildProcessEnded(pid_t pid, int& exitCode);

// True while a process of that id exists and has not ended: kill(pid, 0)
// finds it (EPERM counts: it exists under another user) and it is not a
// zombie waiting to be reaped. Ids below 1 are never alive.
bool ProcessIsAlive(pid_t pid);

// The first executable file of that name in an absolute PATH entry (relative
// and empty entries are skipped), or the empty text.
std::string FindExecutableOnPath(const std::string& name);
// One of the suite's own programs: beside the running program first, then on PATH.
std::string FindOwnProgram(const std::string& name);

}  // namespace tarvon
