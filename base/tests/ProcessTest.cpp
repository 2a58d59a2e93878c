#include "base/Errors.h"
#include "base/Process.h"

#include <gtest/gtest.h>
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
