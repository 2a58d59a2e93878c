#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace tarvon;

namespace {
QProcessEnvironment Environment(const test::TTempDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(dir.Path()));
  env.insert("LOCALAPPDATA", QString::fromStdString(dir / "appdata"));
  env.insert("TARVON_WORKSPACE_DIR", QString::fromStdString(dir / "workspace"));
  env.insert("TMPDIR", QString::fromStdString(dir.Path()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  return env;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}
}  // namespace

TEST(Tarvon3Program, RunsPublishesItsProcessIdAndClosesOnTermination) {
  test::TTempDir dir;
  const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
  ForceDirectories(dir / "target");
  const std::string request = dir / "tarvon-return-start.json";
  test::WriteTextFile(request, DumpJson({{"targetPath", dir / "target"}}));

  QProcess process;
  process.setProcessEnvironment(Environment(dir));
  process.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
  process.setArguments({"--filesearch-return", QString::fromStdString(request)});
  process.start();
  ASSERT_TRUE(process.waitForStarted());
  ASSERT_TRUE(WaitFor([&] { return FileExists(runtimeInfo); })) << process.readAllStandardError().toStdString();
  EXPECT_EQ(ReadJsonFile(runtimeInfo)["processId"], process.processId());
  EXPECT_TRUE(WaitFor([&] { return !FileExists(request); }));  // the request it was started with is taken

  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(15000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_FALSE(FileExists(runtimeInfo));
  const Json root = ReadJsonFile(dir / "workspace/bookmarks.json");
  EXPECT_TRUE(root.contains("windowPlacement"));
  EXPECT_EQ(root["paneLocations"][0]["path"], dir / "target");
}

TEST(Tarvon3Program, ASecondInstanceLeavesTheFirstOnesTasksAlone) {
  test::TTempDir dir;
  const std::string file = dir / "workspace/bookmarks.json";
  const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
  // A failed task: stored again as it is, and never run by itself.
  test::WriteTextFile(file, R"({"pendingTasks": [{"id": "copy-1", "status": 4, "itemPaths": ["/a"]}]})");
  auto start = [&](QProcess& process) {
    process.setProcessEnvironment(Environment(dir));
    process.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor([&] {
      return FileExists(runtimeInfo) && ReadJsonFile(runtimeInfo).value("processId", 0LL) == process.processId();
    }));
  };
  auto stop = [](QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
  };
  QProcess first, second;
  start(first);
  // The first instance owns the workspace: it stores the loaded list in full.
  ASSERT_TRUE(WaitFor([&] { return ReadJsonFile(file)["pendingTasks"][0].contains("detailText"); }));
  // A change the second instance could only overwrite, never make.
  Json root = ReadJsonFile(file);
  root["pendingTasks"][0]["progressPercent"] = 50;
  WriteJsonFile(file, root);
  const Json before = root["pendingTasks"];
  start(second);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // two ticks of its timer
  stop(second);
  EXPECT_EQ(ReadJsonFile(file)["pendingTasks"], before);
  stop(first);
  EXPECT_EQ(ReadJsonFile(file)["pendingTasks"], before);
}

TEST(Tarvon3Program, AKillDuringASaveLeavesAReadableFile) {
  test::TTempDir dir;
  test::TScopedEnvironment env({{"TARVON_WORKSPACE_DIR", dir / "workspace"}});
  const std::string file = dir / "workspace/bookmarks.json";
  // Each save spends much of its time parsing and building; several kills make it
  // likely that some land while the new file is being written.
  for (int delayMs : {120, 170, 230, 290, 350, 410}) {
    QProcess process;
    process.setProcessEnvironment(Environment(dir));
    process.setProgram(QString::fromStdString(std::string(TARVON_TEST_BIN_DIR) + "/tarvon3_workspace_save_loop"));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return FileExists(file); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    process.kill();
    ASSERT_TRUE(process.waitForFinished(5000));
    SCOPED_TRACE(delayMs);
    t3::TBookmarkEntryArray bookmarks;
    ASSERT_NO_THROW(bookmarks = t3::TTarvonWorkspaceStorage::LoadBookmarks());
    EXPECT_TRUE(bookmarks.size() == 20 || bookmarks.size() == 20000) << bookmarks.size();
  }
}
