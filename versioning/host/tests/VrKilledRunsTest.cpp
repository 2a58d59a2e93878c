#include "VrWorkerFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

constexpr int kKills = 20;

// A tree big enough that a kill can land in every step of a run.
void MakeTree(const std::string& root, const std::string& text) {
  const std::string block(8192, 'x');
  for (int folder = 0; folder < 20; ++folder)
    for (int file = 0; file < 15; ++file)
      File(root + "/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt", text + block);
}

std::map<std::string, std::string> UserFiles(const std::string& folder) {
  std::map<std::string, std::string> entries = Contents(folder);
  std::erase_if(entries, [](const auto& entry) { return entry.first.find(".vr-restore-") != std::string::npos; });
  return entries;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DirectoryExists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs one command of the worker to completion as its clients do, and
// returns how long it took, so that kills can be spread over a whole run.
std::chrono::microseconds TimedRun(TWorker& w, const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  TProcessResult r = test::RunProgram("VorrelWorker", arguments, w.Home.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Starts the command kKills times, killing each run at a random moment
// within about one whole run; after each kill, check() sees what was left.
void KillRepeatedly(TWorker& w, const std::vector<std::string>& arguments, std::chrono::microseconds runTime,
                    const std::function<void()>& beforeEach, const std::function<void(int)>& check) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, runTime.count() * 5 / 4);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    beforeEach();
    const pid_t pid = test::StartProgram("VorrelWorker", arguments, w.Home.Path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    test::KillProgram(pid);
    check(kill);
  }
}

// The worker's arguments for a whole-version restore over the original
// places (overwrite), its request file written.
std::vector<std::string> RestoreArguments(TWorker& w, std::int64_t versionId) {
  TVrRestoreRequest request;
  request.SnapshotId = versionId;
  request.ConflictPolicy = TVrRestoreConflictPolicy::vrcpOverwrite;
  request.Scope = TVrRestoreScope::vrrsSnapshot;
  request.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
  const std::string requestFile = w.Home / "restore.json";
  TVrHostContract::SaveRestoreRequestToFile(request, requestFile);
  return {"restore-execute", "--request", requestFile, "--response", w.Home / "restore-response.json", "--db", w.Db};
}

}  // namespace

TEST(KilledRuns, VersionCreateLeavesNothingTheNextRunKeeps) {
  TWorker w;
  const std::string work = w.Home / "work";
  const std::string mirror = w.Home / "mirror";
  MakeTree(work, "v1");
  const std::map<std::string, std::string> userFiles = UserFiles(work);
  TVrVersionCreateRequest request = Request("1", {work});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  request.RemoteMirrorRoot = mirror;
  const std::string requestFile = w.Home / "create.json";
  TVrHostContract::SaveVersionCreateRequestToFile(request, requestFile);
  const std::vector<std::string> arguments = {"version-create", "--request", requestFile,
                                              "--response", w.Home / "create-response.json", "--db", w.Db};

  const auto runTime = TimedRun(w, arguments);
  KillRepeatedly(w, arguments, runTime, [] {}, [&](int) { EXPECT_EQ(UserFiles(work), userFiles); });
  TimedRun(w, arguments);

  std::set<std::string> recorded;
  for (const std::string& line : Split(w.Sql("SELECT storage_path FROM vr_version"), '\n'))
    if (!line.empty()) recorded.insert(line);
  EXPECT_GE(recorded.size(), 2u);
  EXPECT_EQ(Names(w.Store), recorded) << "no partial folder, marker or unrecorded version is left in the store";
  EXPECT_EQ(Names(mirror), recorded) << "nor in the mirror";
  EXPECT_EQ(w.Sql("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(UserFiles(work), userFiles);
}

TEST(KilledRuns, RestoreLeavesEitherTheOldOrTheRestoredFolderAndNoLeftover) {
  TWorker w;
  const std::string project = w.Home / "place/project";
  MakeTree(project, "v1");
  File(project + "/.git/HEAD", "ref: main");
  File(project + "/.git/objects/ab/cdef", "object");
  TVrVersionCreateResponse version = w.Create(Request("1", {project}));
  ASSERT_TRUE(version.Success) << version.Message;

  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
  auto change = [&project] {
    File(project + "/d3/f4.txt", "changed");
    File(project + "/added.txt", "added");
    File(project + "/.git/HEAD", "ref: next");
  };
  change();
  const auto runTime = TimedRun(w, arguments);
  const std::map<std::string, std::string> restored = UserFiles(w.Home / "place");
  ASSERT_EQ(restored.at("project/d3/f4.txt"), "v1" + std::string(8192, 'x'));
  ASSERT_EQ(restored.at("project/.git/HEAD"), "ref: next") << "Git internals are kept";
  ASSERT_EQ(restored.count("project/added.txt"), 0u);

  std::map<std::string, std::string> changed;
  KillRepeatedly(
      w, arguments, runTime,
      [&] {
        change();
        changed = UserFiles(w.Home / "place");
      },
      [&](int) {
        const std::map<std::string, std::string> now = UserFiles(w.Home / "place");
        EXPECT_TRUE(now == changed || now == restored) << "a folder half old, half restored";
      });
  TimedRun(w, arguments);
  EXPECT_EQ(Names(w.Home / "place"), std::set<std::string>{"project"}) << "no temporary folder survives";
  EXPECT_EQ(UserFiles(w.Home / "place"), restored);
  EXPECT_EQ(w.Sql("PRAGMA integrity_check"), "ok\n");
}

// A folder that is a mount point is restored where it stands, entry by entry:
// a run killed part-way leaves its work inside the folder (with its marker),
// and the next run puts back what it moved before it starts its own. However
// many runs are killed, one that finishes leaves the restored folder and no
// work folder of any run.
TEST(KilledRuns, AnInPlaceRestoreLeavesNoWorkBehindTheNextRun) {
  TWorker w;
  const TDocsFolder folder(w, true, "disk");
  const std::string& disk = folder.Path;
  MakeTree(disk, "v1");
  TVrVersionCreateResponse version = w.Create(Request("1", {disk}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> versioned = Contents(disk);

  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
  const auto change = [&disk] {
    File(disk + "/d3/f4.txt", "changed");
    File(disk + "/added.txt", "added");
  };
  change();
  const auto runTime = TimedRun(w, arguments);
  ASSERT_EQ(Contents(disk), versioned);

  KillRepeatedly(w, arguments, runTime, change, [](int) {});
  TimedRun(w, arguments);
  EXPECT_EQ(Contents(disk), versioned) << "restored, and no work folder of any run is left";
}
