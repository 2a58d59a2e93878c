#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/LockFile.h"
#include "base/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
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

// Waits for what the running program brings about; its end ends the wait.
bool WaitFor(const QProcess& process, const std::function<bool()>& condition) {
  return test::WaitForEventOf(static_cast<pid_t>(process.processId()), condition, std::chrono::milliseconds(20));
}
// Starts Tarvon3 twice on the workspace of dir, one after the other, each
// once the running instance's file names it (the first then holds the
// workspace, the second waits beside it).
void StartTwoWindows(const test::TTempDir& dir, QProcess& first, QProcess& second) {
  const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
  for (QProcess* process : {&first, &second}) {
    process->setProcessEnvironment(Environment(dir));
    process->setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
    process->start();
    ASSERT_TRUE(process->waitForStarted());
    ASSERT_TRUE(WaitFor(*process, [&] {
      return FileExists(runtimeInfo) && ReadJsonFile(runtimeInfo).value("processId", 0LL) == process->processId();
    }));
  }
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
  ASSERT_TRUE(WaitFor(process, [&] { return FileExists(runtimeInfo); })) << process.readAllStandardError().toStdString();
  EXPECT_EQ(ReadJsonFile(runtimeInfo)["processId"], process.processId());
  EXPECT_TRUE(WaitFor(process, [&] { return !FileExists(request); }));  // the request it was started with is taken

  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(test::kHungAfterMs));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_FALSE(FileExists(runtimeInfo));
  const Json root = ReadJsonFile(dir / "workspace/bookmarks.json");
  EXPECT_TRUE(root.contains("windowPlacement"));
  EXPECT_EQ(root["paneLocations"][0]["path"], dir / "target");
}

// A logout ends Tarvon3 with SIGTERM; a workspace file that cannot be read
// (invalid JSON, a link to a FIFO) refuses the close's saves. Nobody is there
// to read a box: the program ends, and what it could not keep waits for the
// next start in a file of its own beside the workspace.
TEST(Tarvon3Program, ATerminationWithAnUnreadableWorkspaceEndsAndLeavesWhatItLostForTheNextStart) {
  struct TRow {
    const char* Name;
    std::string Refused;
  };
  for (const TRow& row : {TRow{"invalid JSON", "Invalid JSON: parse error at line 1, column 43."},
                          TRow{"a link to a FIFO", "which is not a regular file"}}) {
    SCOPED_TRACE(row.Name);
    test::TTempDir dir;
    const std::string file = dir / "workspace/bookmarks.json";
    ForceDirectories(dir / "workspace");
    if (std::string(row.Name) == "invalid JSON") {
      test::WriteTextFile(file, "{\"paneLocations\": {\"pane_left\": \"/tmp\", \"c\x99lor\"\xf5 123}}, "
                                "\"windowPlacement\": {");
    } else {
      ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
      ASSERT_EQ(::symlink((dir / "fifo").c_str(), file.c_str()), 0);
    }
    const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
    QProcess process;
    process.setProcessEnvironment(Environment(dir));
    process.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor(process, [&] { return FileExists(runtimeInfo); })) << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(test::kHungAfterMs));
    EXPECT_EQ(process.exitCode(), 0);
    const std::string notes = test::ReadTextFile(dir / "workspace/last-close-notes.jsonl");
    EXPECT_NE(notes.find("window placement save failed: "), std::string::npos) << notes;
    EXPECT_NE(notes.find(row.Refused), std::string::npos) << notes;
    EXPECT_NE(notes.find("The window's size and place are not kept for its next start."), std::string::npos) << notes;
  }
}

TEST(Tarvon3Program, ASecondInstanceLeavesTheFirstOnesTasksAlone) {
  test::TTempDir dir;
  const std::string file = dir / "workspace/bookmarks.json";
  const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
  // A failed task: stored again as it is, and never run by itself.
  test::WriteTextFile(file, R"({"pendingTasks": [{"id": "copy-1", "status": 4, "itemPaths": ["/a"], "targetPath": "/b"}]})");
  auto start = [&](QProcess& process) {
    process.setProcessEnvironment(Environment(dir));
    process.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor(process, [&] {
      return FileExists(runtimeInfo) && ReadJsonFile(runtimeInfo).value("processId", 0LL) == process.processId();
    }));
  };
  auto stop = [](QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(test::kHungAfterMs));
    EXPECT_EQ(process.exitCode(), 0);
  };
  QProcess first, second;
  start(first);
  // The first instance owns the workspace: it stores the loaded list in full.
  ASSERT_TRUE(WaitFor(first, [&] { return ReadJsonFile(file)["pendingTasks"][0].contains("detailText"); }));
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

// Whether the first instance is killed or closed, the second one, which
// waited beside it, takes the workspace over: it goes on with the copy the
// first one stored as under way and keeps the stored list from then on.
TEST(Tarvon3Program, ASecondInstanceTakesOverTheWorkspaceWhenTheFirstEnds) {
  for (const int ending : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(ending);
    test::TTempDir dir;
    const std::string file = dir / "workspace/bookmarks.json";
    test::WriteTextFile(dir / "src/a.txt", "a");
    ForceDirectories(dir / "dst");
    test::WriteTextFile(file, R"({"pendingTasks": []})");
    QProcess first, second;
    StartTwoWindows(dir, first, second);
    if (::testing::Test::HasFatalFailure()) return;
    // The second one is held still while the first ends and its list is
    // made what the first would leave with a copy under way.
    const auto pid = [](const QProcess& process) { return static_cast<pid_t>(process.processId()); };
    ::kill(pid(second), SIGSTOP);
    ::kill(pid(first), ending);
    ASSERT_TRUE(first.waitForFinished(test::kHungAfterMs));
    Json root = ReadJsonFile(file);
    root["pendingTasks"] = Json::array({{{"id", "copy-1"}, {"kind", 0}, {"status", 1}, {"sourcePath", dir / "src"},
                                         {"itemPaths", {dir / "src/a.txt"}}, {"targetPath", dir / "dst"}}});
    WriteJsonFile(file, root);
    ::kill(pid(second), SIGCONT);
    EXPECT_TRUE(WaitFor(second, [&] { return FileExists(dir / "dst/a.txt") && ReadJsonFile(file)["pendingTasks"].empty(); }))
        << ReadJsonFile(file)["pendingTasks"].dump();
    EXPECT_EQ(test::ReadTextFile(dir / "dst/a.txt"), "a");
    ::kill(pid(second), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(test::kHungAfterMs));
    EXPECT_EQ(second.exitCode(), 0);
  }
}

// Two windows, the first holding the workspace; its folder is moved away and
// made anew with the file put back (a settings folder restored from a
// backup). The second window takes nothing while the first lives: the copy
// stored as under way in the new folder stays unrun, where the second said
// the first had ended and ran it beside the first. Once the first is
// killed, the second takes the workspace and runs it.
TEST(Tarvon3Program, AWorkspaceFolderReplacedUnderItsWindowMakesNoSecondOwner) {
  test::TTempDir dir;
  const std::string workspace = dir / "workspace";
  const std::string file = workspace + "/bookmarks.json";
  test::WriteTextFile(dir / "src/a.txt", "a");
  ForceDirectories(dir / "dst");
  test::WriteTextFile(file, R"({"bookmarks": []})");
  QProcess first, second;
  StartTwoWindows(dir, first, second);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(::rename(workspace.c_str(), (dir / "workspace.old").c_str()), 0);
  ASSERT_EQ(::mkdir(workspace.c_str(), 0700), 0);
  Json root = ReadJsonFile(dir / "workspace.old/bookmarks.json");
  root["pendingTasks"] = Json::array({{{"id", "copy-1"}, {"kind", 0}, {"status", 1}, {"sourcePath", dir / "src"},
                                       {"itemPaths", {dir / "src/a.txt"}}, {"targetPath", dir / "dst"}}});
  WriteJsonFile(file, root);
  // The first window's tick takes the new folder's lock file.
  ASSERT_TRUE(WaitFor(first, [&] { return TLockFile::Probe(workspace + "/.tarvon3.lock") == TLockFile::TProbe::Held; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // two ticks of the second window's timer
  EXPECT_FALSE(FileExists(dir / "dst/a.txt"));
  EXPECT_EQ(ReadJsonFile(file)["pendingTasks"].size(), 1u);
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(test::kHungAfterMs));
  EXPECT_TRUE(WaitFor(second, [&] { return FileExists(dir / "dst/a.txt") && ReadJsonFile(file)["pendingTasks"].empty(); }))
      << ReadJsonFile(file).dump();
  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  ASSERT_TRUE(second.waitForFinished(test::kHungAfterMs));
  EXPECT_EQ(second.exitCode(), 0);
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
    process.setProgram(QString::fromStdString(test::TestProgramPath("tarvon3_workspace_save_loop")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(WaitFor(process, [&] { return FileExists(file); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    process.kill();
    ASSERT_TRUE(process.waitForFinished(test::kHungAfterMs));
    SCOPED_TRACE(delayMs);
    t3::TBookmarkEntryArray bookmarks;
    ASSERT_NO_THROW(bookmarks = t3::TTarvonWorkspaceStorage::LoadBookmarks());
    EXPECT_TRUE(bookmarks.size() == 20 || bookmarks.size() == 20000) << bookmarks.size();
  }
  // The killed saves' temporaries, however young, are gone once Tarvon3 has
  // started on the workspace: no living program writes them any more.
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "workspace"))
      if (entry.path().filename().string().rfind(".bookmarks.json.", 0) == 0) found.push_back(entry.path().string());
    return found;
  };
  const std::size_t leftBehind = temporaries().size();
  QProcess tarvon;
  tarvon.setProcessEnvironment(Environment(dir));
  tarvon.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
  tarvon.start();
  ASSERT_TRUE(tarvon.waitForStarted());
  const std::string runtimeInfo = dir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json";
  ASSERT_TRUE(WaitFor(tarvon, [&] { return FileExists(runtimeInfo); })) << tarvon.readAllStandardError().toStdString();
  EXPECT_EQ(temporaries(), std::vector<std::string>{}) << leftBehind << " left by the kills";
  ::kill(static_cast<pid_t>(tarvon.processId()), SIGTERM);
  ASSERT_TRUE(tarvon.waitForFinished(test::kHungAfterMs));
}

namespace {
// The names below root (none when it is missing), and those of them that are
// an unfinished copy's or pack's temporary files.
std::vector<std::string> Names(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    names.push_back(it->path().string());
  return names;
}
std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& path : Names(root)) {
    const std::string name = ExtractFileName(path);
    if (name.find(".part-") != std::string::npos || ExtractFileExt(name) == ".tmpzip") found.push_back(path);
  }
  return found;
}
}  // namespace

TEST(Tarvon3Program, AMoveAndACopyKilledAtRandomPointsFinishWholeAfterRestarts) {
  test::TTempDir dir;
  test::TOtherFileSystemDir other(dir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  test::TScopedEnvironment env({{"TARVON_WORKSPACE_DIR", dir / "workspace"}});

  // Many small items to move (one named by bytes that are not UTF-8), a folder
  // among them, and one large file to copy, all to another file system.
  std::map<std::string, std::string> moved;  // name below the target -> content
  t3::TTaskEntry move;
  move.Id = "move-1";
  move.Kind = t3::TTaskKind::tkMove;
  move.TargetPath = other / "moved";
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + (i == 150 ? "-caf\xe9" : "") + ".txt";
    moved[name] = std::string(100 + i, static_cast<char>('a' + i % 26));
    test::WriteTextFile(dir / ("src/" + name), moved[name]);
    move.ItemPaths.push_back(dir / ("src/" + name));
    if (i == 100) {
      for (const char* inner : {"tree/a.txt", "tree/sub/b.txt"}) {
        moved[inner] = inner;
        test::WriteTextFile(dir / (std::string("src/") + inner), inner);
      }
      move.ItemPaths.push_back(dir / "src/tree");
    }
  }
  move.TotalItems = static_cast<std::int32_t>(move.ItemPaths.size());
  {
    std::string block(1 << 20, '\0');
    FILE* out = std::fopen((dir / "big.bin").c_str(), "wb");
    for (int i = 0; i < 96; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
  }
  const std::string bigSum = Sha256HexOfFile(dir / "big.bin");
  t3::TTaskEntry copy;
  copy.Id = "copy-1";
  copy.Kind = t3::TTaskKind::tkCopy;
  copy.TargetPath = other / "copied";
  copy.ItemPaths = {dir / "big.bin"};
  copy.TotalItems = 1;
  t3::TTarvonWorkspaceStorage::SaveTasks({copy, move});

  auto start = [&](QProcess& process) {
    process.setProcessEnvironment(Environment(dir));
    process.setProgram(QString::fromStdString(test::ProgramPath("Tarvon3")));
    process.start();
    return process.waitForStarted();
  };
  auto movedCount = [&] { return Names(other / "moved").size(); };
  auto kill = [](QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(test::kHungAfterMs);
  };
  // First kill: while the large file is being written under its temporary name.
  {
    QProcess process;
    ASSERT_TRUE(start(process));
    const bool seen = test::WaitForEventOf(static_cast<pid_t>(process.processId()),
                                           [&] { return !Temporaries(other / "copied").empty(); },
                                           std::chrono::milliseconds(1));
    kill(process);
    ASSERT_TRUE(seen) << "the copy never ran";
  }
  // Then at points along the move.
  for (std::size_t threshold : {60u, 140u, 220u}) {
    QProcess process;
    ASSERT_TRUE(start(process));
    EXPECT_TRUE(WaitFor(process, [&] { return movedCount() >= threshold; })) << threshold;
    kill(process);
  }
  // The last run finishes both tasks.
  QProcess process;
  ASSERT_TRUE(start(process));
  const std::string file = dir / "workspace/bookmarks.json";
  const bool finished = WaitFor(process,
      [&] {
        const Json tasks = ReadJsonFile(file).value("pendingTasks", Json::array());
        return tasks.empty() || tasks[0].value("status", 0) == static_cast<int>(t3::TTaskStatus::tsFailed) ||
               tasks.back().value("status", 0) == static_cast<int>(t3::TTaskStatus::tsFailed);
      });
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(test::kHungAfterMs));
  ASSERT_TRUE(finished);
  for (const Json& task : ReadJsonFile(file).value("pendingTasks", Json::array()))
    ADD_FAILURE() << task.value("id", "") << " ended with: " << task.value("lastError", "");

  EXPECT_EQ(Names(dir / "src"), std::vector<std::string>{});
  std::vector<std::string> expected;
  for (const auto& [name, content] : moved) expected.push_back(name + "=" + content);
  expected.push_back("tree/");
  expected.push_back("tree/sub/");
  std::sort(expected.begin(), expected.end());
  const std::vector<std::string> arrived = test::LocalTreeListing(other / "moved");
  EXPECT_TRUE(arrived == expected) << arrived.size() << " entries at the target, " << expected.size() << " expected";
  EXPECT_EQ(Sha256HexOfFile(other / "copied/big.bin"), bigSum);
  EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
  EXPECT_EQ(Temporaries(other.Path()), std::vector<std::string>{});
}
