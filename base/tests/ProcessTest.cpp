#include "base/Errors.h"
#include "base/Process.h"

#include <gtest/gtest.h>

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
