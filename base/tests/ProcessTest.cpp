#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/ProcessTree.h"
#include "base/RunSteps.h"
#include "base/testsupport/TestSupport.h"

#include <cstdlib>
#include <string>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;

TEST(Process, CapturesOutputsExitCodeAndStdin) {
  TProcessOptions withInput;
  withInput.StdIn = "in\n";
  TProcessResult r = RunProcess("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, withInput);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.StdOut, "in\n");
  EXPECT_EQ(r.StdErr, "err\n");
  EXPECT_THROW(RunProcess("/no/such/program", {}), EError);
  TProcessOptions shortWait;
  shortWait.TimeoutMs = 100;
  TProcessResult t = RunProcess("/bin/sleep", {"5"}, shortWait);
  EXPECT_TRUE(t.TimedOut);
  TProcessOptions withEnv;
  withEnv.Environment = {{"TARVON_X", "v"}};
  TProcessResult env = RunProcess("/bin/sh", {"-c", "echo \"$TARVON_X\""}, withEnv);
  EXPECT_EQ(env.StdOut, "v\n");
}

TEST(Process, PathLookupSkipsRelativeEntries) {
  EXPECT_EQ(FindExecutableOnPath("sh").front(), '/');
  EXPECT_EQ(FindExecutableOnPath("no-such-tool-here"), "");
}

TEST(Process, AnEndedProcessIsNotAliveEvenBeforeItIsReaped) {
  EXPECT_TRUE(ProcessIsAlive(::getpid()));
  EXPECT_FALSE(ProcessIsAlive(0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  // Wait for the end without reaping, so the child stays a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ProcessIsAlive(child));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcessIsAlive(child));
}

// A program started for this one's work ends when this one is killed, even a
// program that would run on for long.
TEST(Process, AChildEndsWithAKilledParent) {
  test::TTempDir dir;
  const std::string pidFile = dir / "child.pid";
  const pid_t parent = test::StartChild([&] {
    RunProcess("/bin/sh", {"-c", "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 1000", "sh", pidFile});
    return 0;
  });
  ASSERT_TRUE(test::StopChildWhen(parent, [&] { return FileExists(pidFile); }));
  const pid_t child = static_cast<pid_t>(std::stol(ReadFileBytes(pidFile)));
  test::KillProgram(parent);
  test::WaitUntil([&] { return !ProcessIsAlive(child); });
  const bool outlived = ProcessIsAlive(child);
  if (outlived) ::kill(child, SIGKILL);
  EXPECT_FALSE(outlived) << "the child outlived its killed parent";
}

namespace {

// How the first process of a run ends: at once, as a killed one does (no
// exit handlers), or normally (exit handlers run, its children are left to
// end a moment after it).
enum class TRunEnd { AtOnce, Normally };

void EndRun(TRunEnd end, int code) {
  if (end == TRunEnd::Normally) std::exit(code);
  ::_exit(code);
}

// A run that takes its tree lock, starts a straggler that holds it and ends
// as end says; straggler gets the straggler's id. The run is left unreaped.
pid_t StartRunWithStraggler(TRunEnd end, pid_t& straggler) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t run = test::StartChild([&] {
    if (ProcessTreeLockFd() < 0) return 1;
    const pid_t forked = ::fork();
    if (forked == 0) {
      for (;;) ::pause();
    }
    (void)!::write(pipeFds[1], &forked, sizeof forked);
    EndRun(end, 0);
    return 0;
  });
  ::close(pipeFds[1]);
  if (::read(pipeFds[0], &straggler, sizeof straggler) != static_cast<ssize_t>(sizeof straggler)) straggler = -1;
  ::close(pipeFds[0]);
  return run;
}

// A private temporary folder of the test's own, which its children inherit.
struct TPrivateTempFolder {
  test::TTempDir Dir;
  test::TScopedEnvironment Environment{{{"TMPDIR", Dir.Path()}, {"XDG_RUNTIME_DIR", ""}}};
  std::string Path() const { return Dir / ("tarvon-" + std::to_string(::getuid())); }
};

}  // namespace

// A dead run's tree has ended only once every process that took its lock
// with it has ended too, however its first process ended.
TEST(Process, ATreeEndsWithItsLastProcess) {
  for (const TRunEnd end : {TRunEnd::AtOnce, TRunEnd::Normally}) {
    SCOPED_TRACE(end == TRunEnd::AtOnce ? "ended at once" : "ended normally");
    pid_t straggler = -1;
    const pid_t run = StartRunWithStraggler(end, straggler);
    ASSERT_GT(straggler, 0);
    EXPECT_EQ(test::WaitProgram(run), 0);
    EXPECT_FALSE(ProcessTreeEnded(run));
    ::kill(straggler, SIGKILL);
    EXPECT_TRUE(ProcessTreeEnded(run, test::kHungAfterMs));
  }
}

// Ids are reused: a new run that got an ended run's id while a child of the
// ended run still holds that tree's lock leaves its lock be. The id's tree
// goes on until that child has gone, however the new run ends.
TEST(Process, AnEndedRunsStragglerKeepsItsTreeGoingPastANewRunUnderItsId) {
  for (const TRunEnd newEnd : {TRunEnd::AtOnce, TRunEnd::Normally}) {
    SCOPED_TRACE(newEnd == TRunEnd::AtOnce ? "new run ended at once" : "new run ended normally");
    pid_t straggler = -1;
    const pid_t ended = StartRunWithStraggler(TRunEnd::AtOnce, straggler);
    ASSERT_GT(straggler, 0);
    ASSERT_EQ(test::WaitProgram(ended), 0);
    const pid_t newRun = test::StartChild([&] {
      StandInForProcessTreeOf(ended);
      EndRun(newEnd, ProcessTreeLockFd() < 0 ? 1 : 0);
      return 1;
    });
    EXPECT_EQ(test::WaitProgram(newRun), 0);
    EXPECT_FALSE(ProcessTreeEnded(ended)) << "the ended run's straggler still holds its lock";
    ::kill(straggler, SIGKILL);
    EXPECT_TRUE(ProcessTreeEnded(ended, test::kHungAfterMs));
  }
}

// A private folder that can no longer be had (a link or a file in its place)
// tells nothing of the trees whose locks were there: none reads as ended.
TEST(Process, ATreeDoesNotReadAsEndedWhenThePrivateFolderCannotBeHad) {
  for (const std::string planted : {"link", "file"}) {
    SCOPED_TRACE(planted);
    const TPrivateTempFolder temp;
    pid_t straggler = -1;
    const pid_t run = StartRunWithStraggler(TRunEnd::AtOnce, straggler);
    ASSERT_GT(straggler, 0);
    ASSERT_EQ(test::WaitProgram(run), 0);
    ASSERT_EQ(::rename(temp.Path().c_str(), (temp.Dir / "moved").c_str()), 0);
    if (planted == "link") ASSERT_EQ(::symlink("moved", temp.Path().c_str()), 0);
    else test::WriteTextFile(temp.Path(), "");
    EXPECT_FALSE(ProcessTreeEnded(run));
    ::kill(straggler, SIGKILL);
  }
}

// Every process that starts looks at the ended trees' locks (and removes
// them): a tree that has ended reads as ended while another process is
// looking at it too, never as still going.
TEST(Process, AnEndedTreeHasEndedWhileAnotherProcessLooksAtIt) {
  test::TStartedChild run(test::StartChild([] { return ProcessTreeLockFd() < 0 ? 1 : 0; }));
  const pid_t ended = run.Pid();
  ASSERT_EQ(run.Wait(), 0);
  // Where another program's sweep removed the lock first, the tree reads as
  // ended all the same.
  const test::TStartedChild looker = test::LookAtProcessTree(ended);
  EXPECT_TRUE(ProcessTreeEnded(ended));
}

// Ids are reused: a new run that got an ended run's id makes its lock file
// beside the ended run's. It takes it while a look at the ended tree is
// stopped at any step (here between its check of the old file and its
// removal), and the look, let go on, leaves the new file be: once the new
// run's first process has gone, its tree still reads as going while a
// process of it holds the lock.
TEST(Process, ANewTreeUnderAnEndedOnesIdKeepsItsLockWhileALookRemovesTheOld) {
  const TPrivateTempFolder temp;
  test::TStartedChild run(test::StartChild([] { return ProcessTreeLockFd() < 0 ? 1 : 0; }));
  const pid_t ended = run.Pid();
  ASSERT_EQ(run.Wait(), 0);
  test::TStartedChild first = test::LookAtProcessTree(ended, "process tree: still its lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  test::TStartedChild newTree(test::StartChild([&] {
    ::close(ready[0]);
    StandInForProcessTreeOf(ended);
    if (ProcessTreeLockFd() < 0) return 1;
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }));
  ::close(ready[1]);
  pollfd taken {ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&taken, 1, test::kHungAfterMs), 1) << "the new tree never took its lock";
  ::close(ready[0]);
  test::ContinueChild(first.Pid());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_FALSE(ProcessTreeEnded(ended)) << "the new tree's lock file was removed";
  newTree.Kill();
  EXPECT_TRUE(ProcessTreeEnded(ended, test::kHungAfterMs));
}


namespace {

// How a start meets its process's normal end: another thread's start forks
// once the exit handlers have begun, or a later exit handler (or a static's
// destructor) starts one.
enum class TStartAtExit { AnotherThreadsStart, FromALaterExitHandler };

// A program started for the run that leaves a child of its own (it holds the
// tree's lock as handed down, and outlives the run a while); its id.
pid_t StartLeavingAChild() {
  const TProcessResult started = RunProcess("/bin/sh", {"-c", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $!"});
  return started.ExitCode == 0 ? static_cast<pid_t>(std::stol(started.StdOut)) : -1;
}

// The pipes between a run's exit handler, its starting thread and the test.
int ExitGo[2], ExitStarted[2], ExitReport[2];

void ReportStarted(pid_t started) { (void)!::write(ExitReport[1], &started, sizeof started); }

// Registered before the run's lock: runs after the lock's exit handler.
void LetTheThreadStartThenReport() {
  (void)!::write(ExitGo[1], "g", 1);
  pid_t started = -1;
  (void)!::read(ExitStarted[0], &started, sizeof started);
  ReportStarted(started);
}

void StartThenReport() { ReportStarted(StartLeavingAChild()); }

}  // namespace

// A run that ends normally while a start is under way (or starts from a
// later exit handler) hands its tree's lock on to that start's child: the
// tree has not ended while the child lives.
TEST(Process, AStartAsTheRunEndsNormallyIsOfItsTree) {
  for (const TStartAtExit how : {TStartAtExit::AnotherThreadsStart, TStartAtExit::FromALaterExitHandler}) {
    SCOPED_TRACE(how == TStartAtExit::AnotherThreadsStart ? "another thread's start" : "from a later exit handler");
    const TPrivateTempFolder temp;
    ASSERT_EQ(::pipe(ExitReport), 0);
    const pid_t run = test::StartChild([&] {
      if (how == TStartAtExit::FromALaterExitHandler) {
        std::atexit(StartThenReport);
        if (ProcessTreeLockFd() < 0) return 1;
        std::exit(0);
      }
      int atFork[2];
      if (::pipe(ExitGo) != 0 || ::pipe(ExitStarted) != 0 || ::pipe(atFork) != 0) return 1;
      std::atexit(LetTheThreadStartThenReport);
      // The start waits at its fork until the exit handlers have begun.
      SetRunStepHook([&](const char* step) {
        if (std::string(step) != "process: forking") return;
        (void)!::write(atFork[1], "f", 1);
        char go = 0;
        (void)!::read(ExitGo[0], &go, 1);
      });
      std::thread([] {
        const pid_t started = StartLeavingAChild();
        (void)!::write(ExitStarted[1], &started, sizeof started);
      }).detach();
      char atStep = 0;
      if (::read(atFork[0], &atStep, 1) != 1) return 1;
      std::exit(0);
    });
    ::close(ExitReport[1]);
    pid_t started = -1;
    const bool reported = ::read(ExitReport[0], &started, sizeof started) == static_cast<ssize_t>(sizeof started);
    ::close(ExitReport[0]);
    EXPECT_EQ(test::WaitProgram(run), 0);
    ASSERT_TRUE(reported && started > 0) << "the start made no child";
    EXPECT_FALSE(ProcessTreeEnded(run)) << "the tree read as ended while the start's child lives";
    ::kill(started, SIGKILL);
    EXPECT_TRUE(ProcessTreeEnded(run, test::kHungAfterMs));
  }
}
