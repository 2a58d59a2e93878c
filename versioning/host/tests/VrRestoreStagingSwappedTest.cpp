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
