#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ItemIdentity.h"
#include "base/Process.h"
#include "Waits.h"

namespace tarvon::test {

// A fresh folder for one test, removed with its content afterwards.
class TTempDir {
public:
  TTempDir();
  // A folder inside parent (another file system, for example) instead of $TMPDIR.
  explicit TTempDir(const std::string& parent);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};

// A fresh folder on another file system than the one that holds beside, for
// moves and copies across file systems: inside /dev/shm when that is another
// one, else on a tmpfs mounted for the object's life (which needs root).
// When neither can be had, Path() is empty and Problem() says why: the test
// fails with it rather than passing without the case.
class TOtherFileSystemDir {
public:
  explicit TOtherFileSystemDir(const std::string& beside);
  // A file system of its own that holds at most size bytes (a tmpfs mounted
  // for the object's life, which needs root), for copies that fill it.
  TOtherFileSystemDir(const std::string& beside, std::uint64_t size);
  ~TOtherFileSystemDir();
  TOtherFileSystemDir(const TOtherFileSystemDir&) = delete;
  TOtherFileSystemDir& operator=(const TOtherFileSystemDir&) = delete;
  const std::string& Path() const { return FPath; }
  const std::string& Problem() const { return FProblem; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
  std::string FMountPoint;
  std::string FProblem;
};

// Fills the file system that holds file to its last byte with file (on a
// small one of TOtherFileSystemDir's, as a full disk is); false when the
// file cannot be made.
bool FillFileSystem(const std::string& file);

// A folder that nobody, root included, can write for the object's life, as
// on a disk mounted read-only: a read-only bind mount of the folder onto
// itself (which needs root). When it cannot be had, Problem() says why: the
// test fails with it rather than passing without the case.
class TReadOnlyFolder {
public:
  explicit TReadOnlyFolder(const std::string& folder);
  ~TReadOnlyFolder();
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;
  const std::string& Problem() const { return FProblem; }

private:
  std::string FFolder;
  std::string FProblem;
};

// The folder from mounted on the folder onto for the object's life (a bind
// mount, which needs root), as a disk or a share is mounted in a person's
// tree. When it cannot be had, Problem() says why: the test fails with it
// rather than passing without the case.
class TBindMount {
public:
  TBindMount(const std::string& from, const std::string& onto);
  ~TBindMount();
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;
  const std::string& Problem() const { return FProblem; }

private:
  std::string FOnto;
  std::string FProblem;
};

// Path of a built program in build/bin.
std::string ProgramPath(const std::string& name);

// Path of a test program in build/tests.
std::string TestProgramPath(const std::string& name);

// Path of a file of the source tree, given relative to its top
// ("tarvon3/tests/golden/x.json").
std::string SourcePath(const std::string& relative);

// Runs a built program with LOCALAPPDATA and XDG folders inside home, so a
// test never touches the person's own data; in workingDir when one is given.
// A run that has not ended at the ceiling of a hung program is killed
// (TimedOut).
TProcessResult RunProgram(const std::string& name, const std::vector<std::string>& arguments,
                          const std::string& home, const std::vector<std::pair<std::string, std::string>>& extraEnv = {},
                          const std::string& workingDir = "");

// RunProgram as another user (its user and group ids uid, no other groups),
// as a person who is not root meets permissions; the caller, root, makes the
// program's files theirs first (see GiveTo).
TProcessResult RunProgramAs(uid_t uid, const std::string& name, const std::vector<std::string>& arguments,
                            const std::string& home);
// Makes path, and everything below it, belong to uid (links themselves, not
// what they point to).
void GiveTo(const std::string& path, uid_t uid);

// Gives this process the environment RunProgram gives a program of home:
// for a forked child (StartChild) that runs a program's code in-process.
void UseProgramEnvironment(const std::string& home);

// Starts a built program as RunProgram does but does not wait: standard
// streams on /dev/null, the child of this process. Returns its process id.
pid_t StartProgram(const std::string& name, const std::vector<std::string>& arguments, const std::string& home);
// Sends SIGKILL to a child StartProgram started (wherever it is in its run)
// and reaps it. Returns true when the kill ended it, false when it had
// already finished by itself.
bool KillProgram(pid_t pid);
// Waits for a child StartProgram started to end by itself; its exit code
// (-1 when a signal ended it).
int WaitProgram(pid_t pid);

// Waits for an event that the child process pid brings about (a runtime
// that reports itself active), looking every poll: true once event holds;
// false at once when the child has ended without it, and the test fails
// saying so, or at the ceiling of a hung program.
bool WaitForEventOf(pid_t child, const std::function<bool()>& event,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// A child StartProgram or StartChild started, owned by the test: when the
// object goes while the child is neither waited for nor killed (an assertion
// failed on the way), it is killed and reaped then, so that no test leaves a
// process of its own running, whatever its outcome.
class TStartedChild {
public:
  explicit TStartedChild(pid_t pid) : FPid(pid) {}
  ~TStartedChild();
  TStartedChild(TStartedChild&& other) noexcept : FPid(other.FPid) { other.FPid = -1; }
  TStartedChild& operator=(TStartedChild&&) = delete;
  TStartedChild(const TStartedChild&) = delete;
  TStartedChild& operator=(const TStartedChild&) = delete;
  pid_t Pid() const { return FPid; }
  // WaitForEventOf this child (its exit code is still Wait's).
  bool WaitFor(const std::function<bool()>& event,
               std::chrono::milliseconds poll = std::chrono::milliseconds(100)) const;
  // WaitProgram and KillProgram; the child is the test's no more afterwards.
  int Wait();
  bool Kill();

private:
  pid_t FPid;
};

// Runs body in a forked child of this process (no new program: the child
// shares this one's code and memory as it was) and returns its process id.
// The child's exit code is what body returns, 70 when it throws.
pid_t StartChild(const std::function<int()>& body);
// Gives each file the mark a run leaves on what it makes (base/RunMarks.h),
// naming a forked child of this process that has ended since: the files then
// look as a killed run's temporaries look to the sweep after a restart.
// Throws std::runtime_error when the child fails.
void MarkAsLeftByEndedRun(const std::vector<std::string>& paths);
// Starts a child that asks whether the tree of the ended process pid has
// ended (ProcessTreeEnded), as a sweep in another process does, and stops
// itself (SIGSTOP) at step, by default the moment it looks at that tree's
// lock; returns once it has stopped there, or once it has ended without
// getting there (another program's sweep had removed the lock already).
// ContinueChild lets it go on; its exit code is 0 when the tree read as
// ended. The child goes with the returned object.
TStartedChild LookAtProcessTree(pid_t pid, const std::string& step = "process tree: looked");
// Polls ready() until it holds, then stops the child with SIGSTOP and waits
// until it has stopped, so the test sees the child's work frozen mid-way.
// False when the child ended first or timeoutMs (by default the ceiling of a
// hung program) passed. End the child with KillProgram, or ContinueChild and
// WaitProgram.
bool StopChildWhen(pid_t pid, const std::function<bool()>& ready, int timeoutMs = kHungAfterMs);
void ContinueChild(pid_t pid);

// The living children of the process parent (zombies left out) whose command
// name (the kernel's, at most 15 bytes) is name, or all of them when name is
// empty: process id -> state letter of its /proc stat ('R', 'S', 'T', ...).
// A test waits for these to be gone rather than for some time to pass.
std::map<pid_t, char> ChildProcesses(pid_t parent, const std::string& name = "");

// Waits (up to the ceiling of a hung program) until a download's sibling in
// folder (the ".tarvon-part-" file base/PartFile makes), other than the one
// named besides, holds at least bytes: the transfer into it is running. Its
// name; "" when none did.
std::string WaitForDownloadPart(const std::string& folder, std::int64_t bytes, const std::string& besides = "");

// Another program acting on local files while downloads run, on a thread of
// its own: for each step in order it runs Begin (when set; a server's
// transfer may start with it), waits until a new download sibling in Folder
// holds at least Bytes, runs Act on Target (when set), notes what stands at
// Target then, and runs Release (which lets the held transfer finish).
struct TDuringTransfer {
  std::string Folder, Target;
  std::int64_t Bytes = 1;
  std::function<void(const std::string&)> Act;
  std::function<void()> Begin, Release;
};
class TSecondWriter {
public:
  explicit TSecondWriter(std::vector<TDuringTransfer> steps);
  ~TSecondWriter();
  TSecondWriter(const TSecondWriter&) = delete;
  TSecondWriter& operator=(const TSecondWriter&) = delete;
  // Waits for the thread: per step, what its act left at Target, or nothing
  // where the transfer never came (a step not reached counts so too).
  std::vector<std::optional<TItemIdentity>> Finish();

private:
  std::vector<TDuringTransfer> FSteps;
  std::vector<std::optional<TItemIdentity>> FLeft;
  std::thread FThread;
};

// Sets (or, with an empty value, unsets) environment variables of this
// process for the life of the object and puts the old values back afterwards.
class TScopedEnvironment {
public:
  explicit TScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values);
  TScopedEnvironment(const std::string& name, const std::string& value) : TScopedEnvironment({{name, value}, }) {}
  ~TScopedEnvironment();
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// The message of the exception fn throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& fn);

void WriteTextFile(const std::string& path, const std::string& text);
// Something that is no file for a save to meet, made in a test's folder:
// "fifo" makes a FIFO at path; "device" makes a character device node like
// /dev/null at path (as root; any other user cannot, so it returns
// "/dev/null" itself, which that user cannot replace). Returns the path of
// the item made. A test that links to it never endangers the system's own.
std::string MakeSpecialItem(const std::string& path, const std::string& kind);
// Whether path (links not followed) is still the kind MakeSpecialItem made.
bool IsSpecialItem(const std::string& path, const std::string& kind);
// The permission bits of a file (links not followed); 0 when it is missing.
unsigned FileModeBits(const std::string& path);
std::string ReadTextFile(const std::string& path);
// Everything below a folder, sorted: "rel/" for a folder, "rel=content" for
// a file (hidden ones included, links not followed), for comparing trees.
std::vector<std::string> LocalTreeListing(const std::string& root);

// Runs the sqlite3 command-line tool on a database and returns its output,
// waiting out the locks of the programs that share the database.
// With user set, sqlite3 runs as that user (as a program run by RunProgramAs
// does), so that the files it makes beside the database (its journal, a WAL
// and its shared memory) are theirs while their program runs.
std::string Sqlite3Cli(const std::string& database, const std::string& sql, uid_t user = 0);

// Memory of this process, for tests that a transfer holds only a block:
// ResetPeakResident starts the peak (VmHWM) anew from the present size;
// ResidentKiB reads a field of /proc/self/status ("VmRSS:", "VmHWM:"), -1 when missing.
void ResetPeakResident();
long long ResidentKiB(const char* field);

}  // namespace tarvon::test
