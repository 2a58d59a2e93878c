#include "filesearch/ui/TarvonFileSearchReturnUnit.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

// The return of results against a stand-in Tarvon3 (built beside this test
// program, where the desk looks for Tarvon3 first), with the data and the
// message channels in a folder of the test's own.
class ReturnHandOver : public ::testing::Test {
protected:
  test::TTempDir FDir;
  // Built from FDir, so it has to be declared after it; members are also destroyed in reverse
  // order, which ends the environment change before the folder object goes.
  test::TScopedEnvironment FEnv{{{"LOCALAPPDATA", FDir / "appdata"}, {"XDG_RUNTIME_DIR", FDir.Path()}}};
  std::vector<pid_t> FStarted;

  void SetUp() override { ForceDirectories(FDir / "appdata"); }
  void TearDown() override {
    for (pid_t pid : FStarted) ::kill(pid, SIGTERM);
  }
  std::string Note(const std::string& name) const { return FDir / ("appdata/fake-tarvon3-" + name + ".txt"); }
  static bool WaitFor(const std::function<bool()>& condition) { return tarvon::test::WaitUntil(condition); }
  void StartListening(const std::vector<std::string>& flags) {
    FStarted.push_back(StartDetachedProcess(ResolveTarvonExecutablePath(), flags));
    ASSERT_TRUE(WaitFor([&] { return FileExists(Note("ready")); }));
    ::unlink(Note("ready").c_str());
  }
  std::vector<std::string> Inbox() const {
    return TTarvonFileSearchReturnContract::ListPendingRequestFiles();
  }
};

}  // namespace

TEST_F(ReturnHandOver, RunningTarvonGetsTheRequestFile) {
  StartListening({"--listen", "--register"});
  // The label goes in with blanks around it and is expected back trimmed, while the blank inside
  // "/data/b c.txt" must survive.
  ASSERT_TRUE(SendOrLaunchTarvonForSearchResults({"/data/a.txt", "/data/b c.txt"}, "  File Search Results ",
                                                 "/data/b c.txt"));
  ASSERT_TRUE(WaitFor([&] { return FileExists(Note("received")); }));
  const std::string data = ReadFileBytes(Note("received"));
  ASSERT_FALSE(data.empty());
  // The message data is the file name plus one closing NUL, which is cut off before the name is
  // compared.
  EXPECT_EQ(data.back(), '\0');
  const std::string file = data.substr(0, data.size() - 1);
  EXPECT_EQ(Inbox(), std::vector<std::string>{file});  // Tarvon3 deletes it once it has opened it
  const TTarvonFileSearchReturnRequest request = TTarvonFileSearchReturnContract::LoadFromFile(file);
  EXPECT_EQ(request.DisplayLabel, "File Search Results");
  EXPECT_EQ(request.Paths, (std::vector<std::string>{"/data/a.txt", "/data/b c.txt"}));
  EXPECT_EQ(request.TargetPath, "/data/b c.txt");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ExtractFileName(file).rfind("tarvon-return-", 0), 0u);
}

// An answer of 0 still counts as a successful hand-over: the request stays in the inbox and no
// second Tarvon3 is started.
TEST_F(ReturnHandOver, DecliningTarvonLeavesTheRequestForItsPoll) {
  StartListening({"--listen", "--decline"});  // not registered: found by the search over all
  ASSERT_TRUE(SendOrLaunchTarvonForSearchResult("/data/one.txt", "File Search Result"));
  ASSERT_TRUE(WaitFor([&] { return FileExists(Note("received")); }));
  ASSERT_EQ(Inbox().size(), 1u);
  const TTarvonFileSearchReturnRequest request = TTarvonFileSearchReturnContract::LoadFromFile(Inbox()[0]);
  EXPECT_EQ(request.Paths, std::vector<std::string>{"/data/one.txt"});
  EXPECT_EQ(request.TargetPath, "/data/one.txt");
  EXPECT_FALSE(FileExists(Note("started")));
}

TEST_F(ReturnHandOver, NoRunningTarvonStartsOne) {
  // A runtime-info file of a Tarvon3 that has gone does not stop the hand-over.
  TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile({999999}, TTarvonFileSearchReturnContract::BuildRuntimeInfoFileName());
  ASSERT_TRUE(SendOrLaunchTarvonForSearchResults({}, "", "/data/target.txt"));
  ASSERT_TRUE(WaitFor([&] { return FileExists(Note("started")); }));
  const std::string file = ReadFileBytes(Note("started"));
  EXPECT_EQ(Inbox(), std::vector<std::string>{file});
  EXPECT_EQ(TTarvonFileSearchReturnContract::LoadFromFile(file).TargetPath, "/data/target.txt");
}

// A target of blanks counts as none, and a label alone is nothing to return, so the call fails
// before a request file is left in the inbox.
TEST_F(ReturnHandOver, NothingToReturn) {
  EXPECT_FALSE(SendOrLaunchTarvonForSearchResults({}, "label", "  "));
  EXPECT_TRUE(Inbox().empty());
}
