#include "base/testsupport/TestProcessFolders.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvon::test {
namespace {

constexpr const char* kVariables[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
constexpr const char* kReportVariable = "TARVON_TEST_FOLDERS_REPORT";
constexpr const char* kGateVariable = "TARVON_TEST_FOLDERS_GATE";
constexpr const char* kChildCase = "TestProcessFolders.ThisProcessHasFoldersOfItsOwn";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The child's side of the test below: it writes into each of its folders,
// shows that a forked child of its own that calls exit leaves them, reports
// what it has and then waits for the gate, so that the test sees every child
// alive at once.
void ReportAndWait(const std::string& report, const std::string& gate) {
  std::string text;
  for (const char* variable : kVariables) {
    const std::string folder = Env(variable);
    if (!folder.empty()) WriteTextFile(folder + "/written-by-child", "");
    text += std::string(variable) + "=" + folder + "\n";
  }
  const pid_t forked = ::fork();
  if (forked == 0) std::exit(0);
  int status = 0;
  ::waitpid(forked, &status, 0);
  text += "FOLDER=" + TestProcessFolder() + "\n";
  text += "DATA=" + LocalAppDataDir() + "\n";
  text += std::string("AFTER_FORKED_EXIT=") + (Exists(JoinPath(TestProcessFolder(), "data/written-by-child")) ? "kept" : "gone") + "\n";
  WriteTextFile(report, text);
  const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::flock(fd, LOCK_SH);
  ::close(fd);
}

std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> values;
  for (const std::string& line : Split(ReadTextFile(path), '\n')) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Run by ctest, the process's folders are its own and are there; run by the
// test below as its child, it reports them.
TEST(TestProcessFolders, ThisProcessHasFoldersOfItsOwn) {
  if (!Env(kReportVariable).empty()) return ReportAndWait(Env(kReportVariable), Env(kGateVariable));
  for (const char* variable : kVariables) {
    SCOPED_TRACE(variable);
    EXPECT_TRUE(DirectoryExists(Env(variable)));
  }
  EXPECT_NE(LocalAppDataDir(), JoinPath(HomeDir(), ".local/share"));
}

// Test programs started at once, as ctest starts them side by side, from an
// environment that names no data folder: each has folders of its own in the
// temporary folder, removed when it ends. One whose environment names its
// data folder keeps that one (and it stays), and gets the others of its own.
TEST(TestProcessFolders, TestProcessesStartedAtOnceEachHaveTheirOwnFolders) {
  TTempDir dir;
  const std::string gate = dir / "gate";
  WriteTextFile(gate, "");
  const int gateFd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(gateFd, 0);
  ASSERT_EQ(::flock(gateFd, LOCK_EX), 0);
  ASSERT_TRUE(ForceDirectories(dir / "given"));

  struct TChild {
    std::string GivenData;  // LOCALAPPDATA in its environment; "" for none
    std::string Report;
    TProcessResult Result;
    std::map<std::string, std::string> Told;
  };
  std::vector<TChild> children = {{"", dir / "report-1", {}, {}},
                                  {"", dir / "report-2", {}, {}},
                                  {dir / "given", dir / "report-3", {}, {}}};
  std::vector<std::thread> threads;
  for (TChild& child : children) {
    threads.emplace_back([&child, &dir, &gate] {
      TProcessOptions options;
      options.Environment = {{"LOCALAPPDATA", child.GivenData}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""},
                             {"XDG_CACHE_HOME", ""}, {"TMPDIR", dir.Path()}, {kReportVariable, child.Report},
                             {kGateVariable, gate}};
      options.MergeStdErr = true;
      options.TimeoutMs = kHungAfterMs;
      try {
        child.Result = RunProcess(ExecutablePath(), {std::string("--gtest_filter=") + kChildCase}, options);
      } catch (const std::exception& e) {
        child.Result.StdOut = e.what();
      }
    });
  }
  // Every child has reported and waits at the gate: all of them live now.
  const bool allReported = WaitUntil([&] {
    return std::all_of(children.begin(), children.end(), [](const TChild& child) { return FileExists(child.Report); });
  });
  std::vector<bool> seenWhileAlive;
  for (TChild& child : children) {
    if (FileExists(child.Report)) child.Told = ReadReport(child.Report);
    seenWhileAlive.push_back(FileExists(child.Told["DATA"] + "/written-by-child"));
  }
  ::close(gateFd);
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(allReported) << children[0].Result.StdOut << children[1].Result.StdOut << children[2].Result.StdOut;

  for (std::size_t i = 0; i < children.size(); ++i) {
    const TChild& child = children[i];
    SCOPED_TRACE("child " + std::to_string(i + 1));
    EXPECT_EQ(child.Result.ExitCode, 0) << child.Result.StdOut;
    const std::string own = child.Told.at("FOLDER");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(ExtractFileDir(own), dir.Path());
    EXPECT_EQ(child.Told.at("LOCALAPPDATA"), child.GivenData.empty() ? own + "/appdata" : child.GivenData);
    EXPECT_EQ(child.Told.at("DATA"), child.Told.at("LOCALAPPDATA"));
    EXPECT_EQ(child.Told.at("XDG_DATA_HOME"), own + "/data");
    EXPECT_EQ(child.Told.at("XDG_CONFIG_HOME"), own + "/config");
    EXPECT_EQ(child.Told.at("XDG_CACHE_HOME"), own + "/cache");
    EXPECT_TRUE(seenWhileAlive[i]);
    EXPECT_EQ(child.Told.at("AFTER_FORKED_EXIT"), "kept");
    EXPECT_FALSE(Exists(own)) << "removed when the child ended";
  }
  EXPECT_NE(children[0].Told.at("FOLDER"), children[1].Told.at("FOLDER"));
  EXPECT_TRUE(FileExists(dir / "given/written-by-child")) << "a data folder the environment names stays";
}

}  // namespace
}  // namespace tarvon::test
