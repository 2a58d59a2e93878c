#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/ProcessTree.h"
#include "base/testsupport/TestSupport.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ProcessIsAlive(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool outlived = ProcessIsAlive(child);
  if (outlived) ::kill(child, SIGKILL);
  EXPECT_FALSE(outlived) << "the child outlived its killed parent";
}

// A dead run's tree has ended only once every process that took its lock
// with it has ended too.
TEST(Process, ATreeEndsWithItsLastProcess) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t run = test::StartChild([&] {
    if (ProcessTreeLockFd() < 0) return 1;
    const pid_t straggler = ::fork();
    if (straggler == 0) {
      for (;;) ::pause();
    }
    (void)!::write(pipeFds[1], &straggler, sizeof straggler);
    return 0;
  });
  pid_t straggler = 0;
  ASSERT_EQ(::read(pipeFds[0], &straggler, sizeof straggler), static_cast<ssize_t>(sizeof straggler));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_EQ(test::WaitProgram(run), 0);
  EXPECT_FALSE(ProcessTreeEnded(run));
  ::kill(straggler, SIGKILL);
  EXPECT_TRUE(ProcessTreeEnded(run, 30000));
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
