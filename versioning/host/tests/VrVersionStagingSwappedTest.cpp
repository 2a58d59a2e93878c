#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"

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

// The finished version folders in the store (links and other entries aside).
std::vector<std::string> VersionFolders(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (TVrHostLocalStorage::IsSnapshotFolderName(entry.path().filename()) && !entry.is_symlink() &&
        entry.is_directory())
      found.push_back(entry.path());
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
// folder there. At a step of the run the person renames that folder (or the
// finished version, before the mirror copies it) and puts a link at its name
// to a folder of root's ("elsewhere", 0700). Nothing is written into, given
// away in or copied from where the link leads; the store and the mirror hold
// what they held before, and the version fails, naming the folder replaced.
TEST(VrVersionStagingSwapped, NothingGoesWhereALinkPutAtTheStagingFolderLeads) {
  static constexpr const char* kReplaced = "was replaced while the version was made.";
  static constexpr const char* kBeforeMarker = "/.vr-run: the folder was replaced since it was made";
  enum class TSwapped { StorePartial, MirrorPartial, StoreVersion };
  const struct {
    const char* Case;
    TSwapped Swapped;
    const char* Step;  // the first one after that folder stands
    const char* Says;  // after the folder's path
  } rows[] = {
      {"in the store, before its marker", TSwapped::StorePartial, "journal: folder made", kBeforeMarker},
      {"in the store, once made", TSwapped::StorePartial, "journal: folder marked", kReplaced},
      {"in the store, once the copy is in it", TSwapped::StorePartial, "store: captured", kReplaced},
      {"in the store, just before it is named", TSwapped::StorePartial, "store: partial folder seen", kReplaced},
      {"in the mirror, before its marker", TSwapped::MirrorPartial, "journal: folder made", kBeforeMarker},
      {"in the mirror, once made", TSwapped::MirrorPartial, "journal: folder marked", kReplaced},
      {"in the mirror, once the copy is in it", TSwapped::MirrorPartial, "mirror: copied", kReplaced},
      {"in the mirror, just before it is named", TSwapped::MirrorPartial, "mirror: partial folder seen", kReplaced},
      {"the version in the store, before the mirror copies it", TSwapped::StoreVersion, "mirror: swept", kReplaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    const std::string mirror = w.Home / "mirror";
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/own.txt", "root's");
    File(elsewhere + "/item_001/keep.txt", "root's too");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    const std::map<std::string, std::string> away = Contents(elsewhere), awayOwners = Owners(elsewhere);
    const std::map<std::string, std::string> store = Contents(w.Store), mirrored = Contents(mirror);

    const bool inStore = row.Swapped != TSwapped::MirrorPartial;
    const TVrVersionCreateRequest request =
        row.Swapped == TSwapped::StorePartial ? Request("1", {work}) : MirroredRequest(work, mirror);
    TSteppedRun run(w, CreateArguments(w, request), PauseAt({row.Step}));
    const std::string swapped = SwapWorkFolderOnce(run, inStore ? w.Store : mirror,
                                                   row.Swapped == TSwapped::StoreVersion ? VersionFolders : PartialFolders,
                                                   elsewhere);
    const TStepRun ended = run.Finish();
    ASSERT_FALSE(swapped.empty()) << "the run paused where the folder stood";

    EXPECT_EQ(Contents(elsewhere), away) << ended.Error;
    EXPECT_EQ(Owners(elsewhere), awayOwners) << ended.Error;
    EXPECT_EQ(Without(Contents(w.Store), elsewhere), store) << ended.Error;
    EXPECT_EQ(Without(Contents(mirror), elsewhere), mirrored) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "0\n") << ended.Error;
    EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
    EXPECT_NE(ended.Error.find(swapped + (row.Says == kReplaced ? " " : "") + row.Says), std::string::npos)
        << ended.Error;
    if (HasFailure()) return;
  }
}

// Root's version run, mirrored into a store and a mirror the person owns, is
// killed once the version (or its mirror copy) has its name, before the
// database records it. The person moves that folder away and makes a folder
// of their own, with a file, at its name. The next run sweeps the killed
// run's leftovers: the person's folder stays whole and is named on standard
// error; only what the killed run made and left at its name goes (the
// store's version, given to the person by then, when the person moved only
// the mirror copy).
TEST(VrVersionStagingSwapped, TheSweepOfAKilledVersionLeavesTheFolderAPersonPutAtItsName) {
  const struct {
    const char* Case;
    const char* KilledAt;
    bool InMirror;  // the person replaces the mirror's copy, else the store's version
    bool Replace;   // false: the person touches nothing
  } rows[] = {
      {"the store's version replaced", "store: named", false, true},
      {"the mirror's copy replaced", "mirror: named", true, true},
      {"nothing replaced", "mirror: named", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string mirror = w.Home / "mirror";
    const std::vector<std::string> arguments = CreateArguments(w, MirroredRequest(work, mirror));
    ASSERT_TRUE(RunKilledAt(w, arguments, AtStep(row.KilledAt)).Killed);
    const std::string where = row.InMirror ? mirror : w.Store;
    const std::vector<std::string> named = VersionFolders(where);
    ASSERT_EQ(named.size(), 1u);
    const std::string at = named[0], name = ExtractFileName(at);
    if (row.Replace)
      AsPerson([&] {
        Check(::rename(at.c_str(), (where + "/moved").c_str()) == 0, "rename");
        Check(::mkdir(at.c_str(), 0755) == 0, "mkdir");
        test::WriteTextFile(at + "/mine.txt", "the person's");
      });

    TProcessResult r = test::RunProgram("VorrelWorker", arguments, w.Home.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "1\n");
    if (row.Replace) {
      ASSERT_TRUE(FileExists(at + "/mine.txt")) << "the person's folder at the version's name was removed";
      EXPECT_EQ(Contents(at), (std::map<std::string, std::string>{{"mine.txt", "the person's"}}));
      EXPECT_NE(r.StdErr.find(at + " was left as it is"), std::string::npos) << r.StdErr;
      // The run's own folder, moved away by the person, is theirs to remove.
      EXPECT_TRUE(DirectoryExists(where + "/moved"));
    } else {
      EXPECT_EQ(r.StdErr.find("was left as it is"), std::string::npos) << r.StdErr;
    }
    // What the killed run left at its name in the other place is swept.
    if (row.InMirror) {
      EXPECT_FALSE(PathExists(w.Store + "/" + name));
    }
    if (!row.Replace) {
      EXPECT_FALSE(PathExists(mirror + "/" + name));
    }
    if (HasFailure()) return;
  }
}

// Root's version run in a store the person owns writes its pending file
// ".pending-<pid>-<name>" there until the database records the version. The
// person renames it away and puts a file of their own at its name: before
// the run's end (the version recorded), before its failure, or while the
// next run's sweep settles a killed run's. The person's file stays and is
// named on standard error; root's own stays where the person moved it.
// Where nothing was put there, the run's own goes (root's run, and the
// person's own run in their store).
TEST(VrVersionStagingSwapped, APendingFileAPersonPutAtARunsNameStays) {
  const struct {
    const char* Case;
    std::string KilledAt;  // a run killed there first ("" none)
    std::string SwapAt;
    std::string FailAt;  // "" none
    int ExitCode;
    const char* Versions;
    uid_t User;  // whose run it is (0: root's)
  } rows[] = {
      {"at the run's end", "", "store: pending marker written", "", 0, "1\n", 0},
      {"at the run's failure", "", "store: pending marker written", "store: partial folder seen", 1, "0\n", 0},
      {"at the sweep of a killed run", "store: named", "store sweep: pending file read", "", 0, "1\n", 0},
      // Nothing put there: the run's own goes, root's run's and the person's own.
      {"nothing put there", "", "", "", 0, "1\n", 0},
      {"nothing put there, the person's own run", "", "", "", 0, "1\n", kPerson},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::vector<std::string> arguments = CreateArguments(w, Request("1", {work}));
    if (!row.KilledAt.empty()) ASSERT_TRUE(RunKilledAt(w, arguments, AtStep(row.KilledAt)).Killed);

    if (row.User != 0) test::GiveTo(w.Home.Path(), row.User);
    TSteppedRun run(
        w, arguments,
        [&](const char* step) {
          return step == row.FailAt ? TStepAct::Fail : step == row.SwapAt ? TStepAct::Pause : TStepAct::Go;
        },
        row.User);
    std::string marker;
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
      for (const std::string& name : w.StoreEntries())
        if (StartsWith(name, ".pending-") && marker.empty()) marker = w.Store + "/" + name;
      ASSERT_FALSE(marker.empty()) << "paused at " << step;
      AsPerson([&] {
        Check(::rename(marker.c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
        test::WriteTextFile(marker, "the person's");
      });
    }
    const TStepRun ended = run.Finish();
    EXPECT_EQ(ended.ExitCode, row.ExitCode) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), row.Versions);
    if (row.SwapAt.empty()) {
      for (const std::string& name : w.StoreEntries()) EXPECT_FALSE(StartsWith(name, ".pending-")) << name;
      EXPECT_EQ(ended.StdErr.find("was left as it is"), std::string::npos) << ended.StdErr;
      if (HasFailure()) return;
      continue;
    }
    ASSERT_FALSE(marker.empty()) << "the run paused where its pending file stood";

    EXPECT_TRUE(FileExists(marker) && test::ReadTextFile(marker) == "the person's")
        << "the person's file at the pending file's name was removed";
    EXPECT_NE(ended.StdErr.find(marker + " was left as it is"), std::string::npos) << ended.StdErr;
    EXPECT_TRUE(FileExists(w.Store + "/moved"));
    if (HasFailure()) return;
  }
}

// Root's mirrored version run in a store and a mirror the person owns fails
// to mirror (the person put a folder at the version's name in the mirror
// first). Meanwhile the person has moved the stored version (given to them)
// away and made a folder of their own, with a file, at its name in the
// store. The failed version's discard leaves that folder whole and names it
// on standard error; where the person replaced nothing, the run's own
// stored version goes, with its pending file.
TEST(VrVersionStagingSwapped, AFailedMirrorLeavesTheFolderAPersonPutAtTheVersionsName) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "the stored version replaced" : "nothing replaced");
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string mirror = w.Home / "mirror";
    TSteppedRun run(w, CreateArguments(w, MirroredRequest(work, mirror)), PauseAt({"mirror: swept"}));
    std::string at;
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
      const std::vector<std::string> named = VersionFolders(w.Store);
      ASSERT_EQ(named.size(), 1u);
      at = named[0];
      AsPerson([&] {
        Check(::mkdir((mirror + "/" + ExtractFileName(at)).c_str(), 0755) == 0, "mkdir in the mirror");
        if (!replace) return;
        Check(::rename(at.c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
        Check(::mkdir(at.c_str(), 0755) == 0, "mkdir");
        test::WriteTextFile(at + "/mine.txt", "the person's");
      });
    }
    const TStepRun ended = run.Finish();
    ASSERT_FALSE(at.empty()) << "the run paused once its version was stored";

    EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "0\n");
    if (replace) {
      ASSERT_TRUE(FileExists(at + "/mine.txt")) << "the person's folder at the version's name was removed";
      EXPECT_EQ(Contents(at), (std::map<std::string, std::string>{{"mine.txt", "the person's"}}));
      EXPECT_NE(ended.StdErr.find(at + " was left as it is"), std::string::npos) << ended.StdErr;
    } else {
      EXPECT_FALSE(PathExists(at));
      for (const std::string& name : w.StoreEntries()) EXPECT_FALSE(StartsWith(name, ".pending-")) << name;
      EXPECT_EQ(ended.StdErr.find("was left as it is"), std::string::npos) << ended.StdErr;
    }
    if (HasFailure()) return;
  }
}

// Root's mirrored version run in a store and a mirror the person owns is
// stored and mirrored, and then cannot be recorded (the database write
// fails). Meanwhile the person has moved the stored version (given to
// them), or the mirror's copy, away and made a folder of their own, with a
// file, at its name. The version's discard leaves that folder whole and
// names it on standard error, and removes the run's own folder on the other
// side; where the person replaced nothing, both go, with the pending file.
TEST(VrVersionStagingSwapped, AVersionThatCannotBeRecordedLeavesTheFolderAPersonPutAtItsName) {
  enum class TReplaced { Nothing, StoreVersion, MirrorCopy };
  for (const TReplaced replaced : {TReplaced::StoreVersion, TReplaced::MirrorCopy, TReplaced::Nothing}) {
    SCOPED_TRACE(replaced == TReplaced::StoreVersion ? "the stored version replaced"
                 : replaced == TReplaced::MirrorCopy ? "the mirror's copy replaced"
                                                     : "nothing replaced");
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string mirror = w.Home / "mirror";
    TSteppedRun run(w, CreateArguments(w, MirroredRequest(work, mirror)), [](const char* step) {
      const std::string name = step;
      return name == "mirror: named" ? TStepAct::Pause : name == "version: recording" ? TStepAct::Fail : TStepAct::Go;
    });
    std::string stored, copy;
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
      const std::vector<std::string> named = VersionFolders(w.Store);
      ASSERT_EQ(named.size(), 1u);
      stored = named[0];
      copy = mirror + "/" + ExtractFileName(stored);
      const std::string at = replaced == TReplaced::MirrorCopy ? copy : stored;
      AsPerson([&] {
        if (replaced == TReplaced::Nothing) return;
        Check(::rename(at.c_str(), (ExtractFileDir(at) + "/moved").c_str()) == 0, "rename");
        Check(::mkdir(at.c_str(), 0755) == 0, "mkdir");
        test::WriteTextFile(at + "/mine.txt", "the person's");
      });
    }
    const TStepRun ended = run.Finish();
    ASSERT_FALSE(stored.empty()) << "the run paused once its version was mirrored";

    EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
    EXPECT_NE(ended.Error.find("at version: recording"), std::string::npos) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "0\n");
    for (const std::string& name : w.StoreEntries()) EXPECT_FALSE(StartsWith(name, ".pending-")) << name;
    for (const std::string& folder : {stored, copy}) {
      SCOPED_TRACE(folder);
      const bool persons = (folder == stored) == (replaced == TReplaced::StoreVersion) && replaced != TReplaced::Nothing;
      if (persons) {
        ASSERT_TRUE(FileExists(folder + "/mine.txt")) << "the person's folder at the version's name was removed";
        EXPECT_EQ(Contents(folder), (std::map<std::string, std::string>{{"mine.txt", "the person's"}}));
        EXPECT_NE(ended.StdErr.find(folder + " was left as it is"), std::string::npos) << ended.StdErr;
      } else {
        EXPECT_FALSE(PathExists(folder)) << "the run's own folder stays";
      }
    }
    if (replaced == TReplaced::Nothing) EXPECT_EQ(ended.StdErr.find("was left as it is"), std::string::npos) << ended.StdErr;
    if (HasFailure()) return;
  }
}

// Root's version run in a store the person owns is killed once its partial
// folder stands; the next run's sweep comes to that folder, proves it the
// killed run's (its marker) and removes it. Just then the person renames it
// away and puts at its name a folder of their own, or a link to one of
// root's: what the sweep removes is the folder it proved the run's, read and
// emptied through the very handle it read the marker by; the person's folder
// and what the link leads to stay whole.
TEST(VrVersionStagingSwapped, TheSweepRemovesOnlyTheKilledRunsPartialFolderItHeld) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder of root's" : "a folder of the person's");
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/a.txt", "root's");
    const std::vector<std::string> arguments = CreateArguments(w, Request("1", {work}));
    ASSERT_TRUE(RunKilledAt(w, arguments, AtStep("store: captured")).Killed);
    const std::vector<std::string> partial = PartialFolders(w.Store);
    ASSERT_EQ(partial.size(), 1u);

    TSteppedRun next(w, arguments, PauseAt({"run folder: removing"}));
    ASSERT_EQ(next.Paused(), "run folder: removing");
    AsPerson([&] {
      Check(::rename(partial[0].c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
      if (link) {
        Check(::symlink(elsewhere.c_str(), partial[0].c_str()) == 0, "symlink");
      } else {
        Check(::mkdir(partial[0].c_str(), 0755) == 0, "mkdir");
        test::WriteTextFile(partial[0] + "/a.txt", "the person's");
      }
    });
    next.Resume();
    ASSERT_EQ(next.Finish().ExitCode, 0);
    EXPECT_EQ(Contents(elsewhere), (std::map<std::string, std::string>{{"a.txt", "root's"}}));
    if (link) continue;
    ASSERT_TRUE(DirectoryExists(partial[0])) << "the person's folder was removed";
    EXPECT_EQ(Contents(partial[0]), (std::map<std::string, std::string>{{"a.txt", "the person's"}}));
  }
}
