#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

// The partial folders of version runs in folder (".partial-<pid>-<name>").
std::vector<std::string> PartialFolders(const std::string& folder) {
  std::vector<std::string> found;
  if (DirectoryExists(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (StartsWith(entry.path().filename().string(), ".partial-")) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// Owner and group of folder itself (".") and of every entry below it.
std::map<std::string, std::string> Owners(const std::string& folder) {
  std::map<std::string, std::string> owners;
  const auto add = [&](const std::string& name, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) owners[name] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  };
  add(".", folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    add(entry.path().lexically_relative(folder).string(), entry.path().string());
  return owners;
}

// What the person made themselves (the renamed folder, their link, at its
// old name or at the version's, where the run's rename took it when it came
// just before) is theirs to remove: left out of the comparison.
std::map<std::string, std::string> Without(std::map<std::string, std::string> entries, const std::string& link) {
  std::erase_if(entries, [&](const auto& entry) {
    return StartsWith(entry.first, "moved") || StartsWith(entry.first, ".partial-") || entry.second == "-> " + link;
  });
  return entries;
}

}  // namespace

// Root makes a version of a person's folder in a store the person owns (and
// mirrors it to a folder of theirs), building the version in a partial
// folder there. At a step of the run the person renames that folder and
// puts a link at its name to a folder of root's ("elsewhere", 0700). Nothing
// is written into or given away in where the link leads; the store and the
// mirror hold what they held before, and the version fails, saying the
// partial folder was replaced while the version was made.
TEST(VrVersionStagingSwapped, NothingGoesWhereALinkPutAtTheStagingFolderLeads) {
  static constexpr const char* kReplaced = "was replaced while the version was made.";
  const struct {
    const char* Case;
    bool InMirror;     // the folder swapped is the mirror's partial folder
    const char* Step;  // the first one after that folder stands
    const char* Says;
  } rows[] = {
      {"in the store, before its marker", false, "journal: folder made", "was replaced since it was made"},
      {"in the store, once made", false, "journal: folder marked", kReplaced},
      {"in the store, once the copy is in it", false, "store: captured", kReplaced},
      {"in the store, just before it is named", false, "store: partial folder seen", kReplaced},
      {"in the mirror, before its marker", true, "journal: folder made", "was replaced since it was made"},
      {"in the mirror, once made", true, "journal: folder marked", kReplaced},
      {"in the mirror, once the copy is in it", true, "mirror: copied", kReplaced},
      {"in the mirror, just before it is named", true, "mirror: partial folder seen", kReplaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    ASSERT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);  // the way to the person's folders
    const std::string work = w.Home / "people/proj";
    const std::string mirror = w.Home / "mirror";
    File(work + "/a.txt", "a");
    File(work + "/sub/b.txt", "b");
    test::GiveTo(w.Home / "people", kPerson);
    ASSERT_TRUE(ForceDirectories(w.Store));
    ASSERT_TRUE(ForceDirectories(mirror));
    test::GiveTo(w.Store, kPerson);
    test::GiveTo(mirror, kPerson);
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/own.txt", "root's");
    File(elsewhere + "/item_001/keep.txt", "root's too");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    const std::map<std::string, std::string> away = Contents(elsewhere), awayOwners = Owners(elsewhere);
    const std::map<std::string, std::string> store = Contents(w.Store), mirrored = Contents(mirror);

    const TVrVersionCreateRequest request = row.InMirror ? MirroredRequest(work, mirror) : Request("1", {work});
    const std::string folder = row.InMirror ? mirror : w.Store;
    TSteppedRun run(w, CreateArguments(w, request), PauseAt({row.Step}));
    const bool swapped = SwapWorkFolderOnce(run, folder, PartialFolders, elsewhere);
    const TStepRun ended = run.Finish();
    ASSERT_TRUE(swapped) << "the run paused where its partial folder stood";

    EXPECT_EQ(Contents(elsewhere), away) << ended.Error;
    EXPECT_EQ(Owners(elsewhere), awayOwners) << ended.Error;
    EXPECT_EQ(Without(Contents(w.Store), elsewhere), store) << ended.Error;
    EXPECT_EQ(Without(Contents(mirror), elsewhere), mirrored) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "0\n") << ended.Error;
    EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
    EXPECT_NE(ended.Error.find(".partial-"), std::string::npos) << ended.Error;
    EXPECT_NE(ended.Error.find(row.Says), std::string::npos) << ended.Error;
    if (HasFailure()) return;
  }
}
