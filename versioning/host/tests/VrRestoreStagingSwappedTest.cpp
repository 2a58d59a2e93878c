#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

// Root restores a person's folder, building the version's copy in a staging
// folder among the person's entries (beside the folder, or inside it where
// it cannot be replaced beside itself). At a step of the run the person
// renames that staging folder and puts a link at its name to a folder of
// root's ("elsewhere", which holds an entry of the restored folder's name).
// Nothing is written into, moved out of or read as the run's from where the
// link leads; the person's folder stays as it was, and the result says the
// staging folder was replaced while the restore ran.
TEST(RestoreStagingSwapped, NothingGoesWhereALinkPutAtTheStagingFolderLeads) {
  const struct {
    const char* Case;
    bool InPlace;
    const char* Step;  // the first one after the staging folder stands
  } rows[] = {
      {"beside the folder, once made", false, "journal: folder marked"},
      {"beside the folder, once the copy is in it", false, "restore: staged"},
      {"inside the folder, once made", true, "journal: folder marked"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);  // the way to the person's folder
    const TDocsFolder disk(w, row.InPlace, "people");
    const std::string folder = row.InPlace ? disk.Path : disk.Path + "/proj";
    const std::string stagingParent = row.InPlace ? folder : disk.Path;
    File(folder + "/a.txt", "a v1");
    File(folder + "/sub/b.txt", "b v1");
    test::GiveTo(disk.Path, kPerson);
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/own.txt", "root's");
    File(elsewhere + "/" + ExtractFileName(folder) + "/secret.txt", "root's secret");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    const std::map<std::string, std::string> away = Contents(elsewhere);

    TVrVersionCreateResponse version = w.Create(Request("1", {folder}));
    ASSERT_TRUE(version.Success) << version.Message;
    AsPerson([&] {
      File(folder + "/a.txt", "a v2");
      File(folder + "/new.txt", "written since");
    });
    const std::map<std::string, std::string> before = Contents(folder);

    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    TSteppedRun run(w, arguments, PauseAt({row.Step}));
    const bool swapped = !SwapWorkFolderOnce(run, stagingParent, RestoreWorkFolders, elsewhere).empty();
    ASSERT_EQ(run.Finish().ExitCode, 0);
    ASSERT_TRUE(swapped) << "the run paused where its staging folder stood";
    const TVrRestoreResponse restored = TVrHostContract::LoadRestoreResponseFromFile(arguments[4]);
    ASSERT_EQ(Statuses(restored).size(), 1u);
    const std::string result = Statuses(restored)[0];

    EXPECT_EQ(Contents(elsewhere), away) << result;
    std::map<std::string, std::string> now = Contents(folder);
    // What the person made themselves (the renamed folder, the link) is theirs to remove.
    std::erase_if(now, [](const auto& entry) {
      return StartsWith(entry.first, "moved") || StartsWith(entry.first, ".vr-");
    });
    std::map<std::string, std::string> expected = before;
    std::erase_if(expected, [](const auto& entry) { return StartsWith(entry.first, ".vr-"); });
    EXPECT_EQ(now, expected) << result;
    EXPECT_TRUE(StartsWith(result, "failed:")) << result;
    EXPECT_NE(result.find("was replaced while the restore ran"), std::string::npos) << result;
    if (HasFailure()) return;
  }
}

// Once the restored copy has taken the place of the folder it replaces, the
// old folder lies in the staging folder (beside the place, or inside the
// folder where it is replaced where it stands). At a step from then on the
// person renames that staging folder and puts a link at its name to a folder
// elsewhere, and a program writes a file into the old folder where it now is.
// The old folder still goes only by the restore's last look, reached through
// the staging folder it holds: what the look saw goes and is named (the file
// too, where it was written before the look), a file written after it stays
// where the old folder now is, and nothing where the link leads is touched.
TEST(RestoreStagingSwapped, AnOldFolderInAStagingFolderMovedAfterTheSwapGoesOnlyByTheLastLook) {
  const struct {
    const char* Case;
    bool VersionIsFolder;
    bool InPlace;
    const char* Step;
    const char* Old;    // where the old folder is in the staging folder then
    bool AfterTheLook;  // the step comes after the last look at the old folder
    bool LinkLeadsToOne;  // where the link leads, a folder of the old folder's name stands
  } rows[] = {
      {"a file over a folder, once swapped", false, false, "restore: swapped", "F", true, true},
      {"a file over a folder, once swapped, the link leading to none", false, false, "restore: swapped", "F", true,
       false},
      {"a file over a folder, its removal recorded", false, false, "restore: removal recorded", "F", true, true},
      {"a folder over a folder, once swapped", true, false, "restore: swapped", "F", false, true},
      {"a folder over a folder, carried again", true, false, "restore: carried again", "F", true, true},
      {"a folder over a folder, carried again, the link leading to none", true, false, "restore: carried again", "F",
       true, false},
      {"a folder over a folder where it stands, once placed", true, true, "restore: placed", ".previous", false, true},
      {"a folder over a folder where it stands, its removal recorded", true, true, "restore: removal recorded",
       ".vr-spent", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const TDocsFolder disk(w, row.InPlace, "F");
    const std::string place = disk.Path, parent = row.InPlace ? place : w.Home.Path();
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/" + (row.LinkLeadsToOne ? std::string(row.Old) + "/d0/a.txt" : "other.txt"), "elsewhere's");
    const std::map<std::string, std::string> away = Contents(elsewhere);
    if (row.VersionIsFolder) {
      File(place + "/v.txt", "the version's");
    } else {
      ASSERT_FALSE(row.InPlace);
      ::rmdir(place.c_str());
      File(place, "the version's");
    }
    const TVrVersionCreateResponse version = w.Create(Request("1", {place}));
    ASSERT_TRUE(version.Success) << version.Message;
    if (!row.VersionIsFolder) ASSERT_EQ(::unlink(place.c_str()), 0);
    for (const std::string name : {"d0/a.txt", "d0/b.txt", "top.txt"}) File(place + "/" + name, name);

    const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
    TSteppedRun run(w, arguments, PauseAt({row.Step}));
    ASSERT_EQ(run.Paused(), row.Step);
    const std::vector<std::string> work = RestoreWorkFolders(parent);
    ASSERT_EQ(work.size(), 1u);
    // Renamed within its file system (the disk, where it is replaced where it stands).
    const std::string moved = parent + "/moved", old = moved + "/" + row.Old;
    ASSERT_EQ(::rename(work[0].c_str(), moved.c_str()), 0) << Reason();
    ASSERT_EQ(::symlink(elsewhere.c_str(), work[0].c_str()), 0) << Reason();
    ASSERT_TRUE(DirectoryExists(old + "/d0"));
    File(old + "/d0/written after.txt", "written after the last look");  // or just before it
    run.Resume();
    ASSERT_EQ(run.Finish().ExitCode, 0);
    const std::vector<std::string> statuses = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4]));
    ASSERT_EQ(statuses.size(), 1u);
    const std::string& result = statuses[0];
    EXPECT_TRUE(StartsWith(result, "restored:")) << result;
    EXPECT_EQ(Contents(elsewhere), away) << result;
    // What went is named: the entries the version does not hold.
    for (const std::string name : {"d0/a.txt", "d0/b.txt", "top.txt"})
      EXPECT_FALSE(PathExists(old + "/" + name)) << name << ": " << result;
    EXPECT_NE(result.find("top.txt"), std::string::npos) << result;
    if (row.AfterTheLook) {
      ASSERT_TRUE(FileExists(old + "/d0/written after.txt")) << result;
      EXPECT_EQ(test::ReadTextFile(old + "/d0/written after.txt"), "written after the last look") << result;
      EXPECT_NE(result.find("kept in " + work[0] + "/" + row.Old + ": d0/written after.txt"), std::string::npos)
          << result;
    } else {
      EXPECT_FALSE(PathExists(old + "/d0")) << result;
      EXPECT_NE(result.find("d0"), std::string::npos) << result;
    }
    ::unlink(work[0].c_str());
    if (HasFailure()) return;
  }
}
