#include "VrWorkerFixture.h"
#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {
// Root restores the whole version over the person's folder work: the
// restore fails and work stays as it was. The run, for what it says.
TRestoreRun RestoreFailsLeaving(TWorker& w, std::int64_t versionId, const std::string& work) {
  const std::map<std::string, std::string> before = Contents(work);
  TRestoreRun restored = RestoreOverOriginals(w, versionId);
  EXPECT_EQ(Contents(work), before) << restored.Result;
  EXPECT_TRUE(StartsWith(restored.Result, "failed:")) << restored.Result << restored.Ended.StdErr;
  return restored;
}
}  // namespace

// Root makes a version of a person's folder (or file) in a store the person
// owns, so the version is given to them. The person moves an entry of the
// version away and puts at its name (in the store, or in a folder of theirs
// put in place of the version's copy in their folder mirror) a link to a third party's 0700 folder (or file), then root restores
// the version over the person's folder. Nothing is read where the link
// leads: the restore fails, naming the link's path, and the person's folder
// stays as it was.
TEST(RestoreSourceLinked, ARestoreReadsNothingThroughALinkThePersonPutInTheirGivenVersion) {
  enum class TWhere { Store, StoreFile, Mirror, MirrorFile };
  const struct {
    const char* Case;
    TWhere Where;
    const char* Linked;  // below the version folder
    const char* Says;
  } rows[] = {
      {"the folder target's item in the store", TWhere::Store, "item_001", "is not a folder of the version"},
      {"a file target in the store", TWhere::StoreFile, "item_001/a.txt", "is not a file of the version"},
      {"the folder target's item in the mirror, the store's moved away", TWhere::Mirror, "item_001",
       "is not a folder of the version"},
      {"a file of the folder target in the mirror, the store's moved away", TWhere::MirrorFile, "item_001/proj/a.txt",
       "is not a file of the version"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string mirror = w.Home / "mirror";
    // A third party's folder the person cannot enter, holding files readable by all.
    const std::string elsewhere = w.Home / "elsewhere";
    File(elsewhere + "/proj/a.txt", "root's secret");
    File(elsewhere + "/a.txt", "root's secret");
    ASSERT_EQ(::chmod((elsewhere + "/proj/a.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((elsewhere + "/a.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);

    const bool mirrored = row.Where == TWhere::Mirror || row.Where == TWhere::MirrorFile;
    const TVrVersionCreateRequest request = mirrored ? MirroredRequest(work, mirror)
                                            : row.Where == TWhere::StoreFile ? Request("1", {work + "/a.txt"})
                                                                             : Request("1", {work});
    TVrVersionCreateResponse version = w.Create(request);
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string stored = OnlyVersionFolder(w.Store);
    ASSERT_FALSE(stored.empty());
    const std::string inMirror = mirror + "/" + ExtractFileName(stored);
    const std::string linked = (mirrored ? inMirror : stored) + "/" + row.Linked;
    const std::string linkTo = ExtractFileName(linked) == "a.txt" ? elsewhere + "/a.txt" : elsewhere;
    AsPerson([&] {
      if (mirrored) {
        // The mirror's copy is root's: the person puts a folder of their own
        // at its name.
        const std::string away = stored + "/" + row.Linked;
        Check(::rename(away.c_str(), (w.Store + "/moved").c_str()) == 0, "rename in the store");
        Check(::rename(inMirror.c_str(), (mirror + "/moved").c_str()) == 0, "rename in the mirror");
        Check(ForceDirectories(ExtractFileDir(linked)), "folders in the mirror");
      } else {
        Check(::rename(linked.c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
      }
      Check(::symlink(linkTo.c_str(), linked.c_str()) == 0, "symlink");
      File(work + "/a.txt", "a written since");
    });

    const TRestoreRun restored = RestoreFailsLeaving(w, version.Snapshot.Id, work);
    const std::string& result = restored.Result;
    EXPECT_NE(result.find(linked + " " + row.Says), std::string::npos) << result;
    if (HasFailure()) return;
  }
}

// Root restores a version the person owns, from the store or (the store's
// moved into the person's mirror in place of root's copy) from the folder
// mirror. The person has put a link to a third party's file (in a 0700
// folder) at one of the version's lists, or a folder there. Root reads
// nothing where the link leads: the restore fails, naming the path in the store (or mirror), quoting no line
// of that file, and the person's folder stays as it was.
TEST(RestoreSourceLinked, ARestoreReadsNoListOfTheVersionThroughALinkThePersonPutThere) {
  enum class TPut { Link, Folder };
  const struct {
    const char* Case;
    bool Mirrored;
    const char* List;
    TPut Put;
  } rows[] = {
      {"a link at the store's file manifest", false, ".vr_snapshot_files.txt", TPut::Link},
      {"a link at the store's entry list", false, ".vr_snapshot_entries.txt", TPut::Link},
      {"a folder at the store's file manifest", false, ".vr_snapshot_files.txt", TPut::Folder},
      {"a link at the mirror's file manifest", true, ".vr_snapshot_files.txt", TPut::Link},
      {"a link at the mirror's entry list", true, ".vr_snapshot_entries.txt", TPut::Link},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string mirror = w.Home / "mirror";
    // A third party's file, readable by all, in a folder the person cannot enter.
    const std::string elsewhere = w.Home / "elsewhere";
    const std::string secret = "item_001/proj/../../SECRET-LINE-ONE\n";
    File(elsewhere + "/secret.txt", secret);
    ASSERT_EQ(::chmod((elsewhere + "/secret.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);

    TVrVersionCreateResponse version = w.Create(row.Mirrored ? MirroredRequest(work, mirror) : Request("1", {work}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string stored = OnlyVersionFolder(w.Store);
    ASSERT_FALSE(stored.empty());
    const std::string inMirror = mirror + "/" + ExtractFileName(stored);
    const std::string folder = row.Mirrored ? inMirror : stored;
    const std::string put = folder + "/" + row.List;
    AsPerson([&] {
      if (row.Mirrored) {
        // The mirror's copy is root's: the person puts their version in its place.
        Check(::rename(inMirror.c_str(), (mirror + "/moved").c_str()) == 0, "rename in the mirror");
        Check(::rename(stored.c_str(), inMirror.c_str()) == 0, "rename into the mirror");
      }
      Check(::rename(put.c_str(), (w.Home / "people/moved").c_str()) == 0, "rename");
      if (row.Put == TPut::Folder)
        Check(::mkdir(put.c_str(), 0755) == 0, "mkdir");
      else
        Check(::symlink((elsewhere + "/secret.txt").c_str(), put.c_str()) == 0, "symlink");
      File(work + "/a.txt", "a written since");
    });

    const TRestoreRun restored = RestoreFailsLeaving(w, version.Snapshot.Id, work);
    const std::string& result = restored.Result;
    EXPECT_NE(result.find(put + " is not a file of the version"), std::string::npos) << result;
    EXPECT_EQ((result + restored.Ended.StdErr + restored.Ended.StdOut).find("SECRET-LINE-ONE"), std::string::npos) << result;
    if (HasFailure()) return;
  }
}

// Root makes a version of a person's folder (or file) in a store the person
// owns, so the version and its entry list are given to them. The person puts
// a link at the target's place and rewrites the list's line of the target to
// say it was that very link, then root restores the version over the
// original places. Where the link leads to a third party's folder (or file)
// the restore fails, naming the link, and what it leads to stays as it was;
// where it leads to one of the person's own, the restore goes there, as it
// does for a link the person had when the version was made.
TEST(RestoreSourceLinked, ARestoreFollowsAPersonsLinkOnlyToWhatThePersonOwns) {
  const struct {
    const char* Case;
    bool File;
    bool ToThirdParty;
  } rows[] = {
      {"a folder target, the link to a third party's folder", false, true},
      {"a file target, the link to a third party's file", true, true},
      {"a folder target, the link to a folder of the person's", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string target = row.File ? work + "/a.txt" : work;
    // The third party's folder is root's, 0700; the person's own is in their folder.
    const std::string leadsTo = row.ToThirdParty ? w.Home / "elsewhere/proj" : w.Home / "people/other";
    File(leadsTo + "/theirs.txt", "theirs");
    File(leadsTo + "/a.txt", "theirs too");
    if (row.ToThirdParty)
      ASSERT_EQ(::chmod((w.Home / "elsewhere").c_str(), 0700), 0);
    else
      test::GiveTo(leadsTo, kPerson);
    const std::string linkTo = row.File ? leadsTo + "/a.txt" : leadsTo;
    const std::map<std::string, std::string> before = Contents(leadsTo);

    TVrVersionCreateResponse version = w.Create(Request("1", {target}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string list = OnlyVersionFolder(w.Store) + "/.vr_snapshot_entries.txt";
    AsPerson([&] {
      Check(::rename(target.c_str(), (w.Home / "people/moved").c_str()) == 0, "rename");
      Check(::symlink(linkTo.c_str(), target.c_str()) == 0, "symlink");
      std::string text;
      for (const std::string& line : Split(test::ReadTextFile(list), '\n')) {
        const std::size_t plain = line.find(" - ");
        text += StartsWith(line, "t ") && plain != std::string::npos
                    ? line.substr(0, plain) + " " + Base64Encode(linkTo) + " " + line.substr(plain + 3)
                    : line;
        if (!line.empty()) text += "\n";
      }
      File(list + ".new", text);
      Check(::rename((list + ".new").c_str(), list.c_str()) == 0, "rename the list");
    });

    const TRestoreRun restored = RestoreOverOriginals(w, version.Snapshot.Id);
    if (row.ToThirdParty) {
      EXPECT_EQ(Contents(leadsTo), before) << "what the link leads to was replaced: " << restored.Result;
      EXPECT_TRUE(StartsWith(restored.Result, "failed:")) << restored.Result;
      EXPECT_NE(restored.Result.find(target + ": it is a link to " + linkTo), std::string::npos) << restored.Result;
      EXPECT_EQ(fs::read_symlink(target).string(), linkTo);
    } else {
      EXPECT_TRUE(StartsWith(restored.Result, "restored:")) << restored.Result << restored.Ended.StdErr;
      EXPECT_EQ(Contents(leadsTo), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    }
    if (HasFailure()) return;
  }
}

// Root makes a version of a person's folder people/proj/a/proj in a store the
// person owns. The person replaces the folder "a" on the way with a link (to
// a third party's folder holding a "proj", or to one of their own) and
// removes from the version's entry list the record of the folder that held
// the target. Root restores the version over the original place: through
// the link to the third party's folder it fails, naming the link, and that
// folder stays as it was; through the link to the person's own it restores.
TEST(RestoreSourceLinked, ARestoreGoesThroughAPersonsLinkOnItsWayOnlyToWhatThePersonOwns) {
  for (const bool toThirdParty : {true, false}) {
    SCOPED_TRACE(toThirdParty ? "a link to a third party's folder" : "a link to a folder of the person's");
    TWorker w;
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a/proj/a.txt", "a"}});
    const std::string target = work + "/a/proj";
    const std::string leadsTo = toThirdParty ? w.Home / "elsewhere" : w.Home / "people/other";
    File(leadsTo + "/proj/theirs.txt", "theirs");
    if (toThirdParty)
      ASSERT_EQ(::chmod(leadsTo.c_str(), 0711), 0);
    else
      test::GiveTo(leadsTo, kPerson);
    const std::map<std::string, std::string> before = Contents(leadsTo);

    TVrVersionCreateResponse version = w.Create(Request("1", {target}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string list = OnlyVersionFolder(w.Store) + "/.vr_snapshot_entries.txt";
    AsPerson([&] {
      Check(::rename((work + "/a").c_str(), (work + "/a-old").c_str()) == 0, "rename");
      Check(::symlink(leadsTo.c_str(), (work + "/a").c_str()) == 0, "symlink");
      std::string text;
      for (const std::string& line : Split(test::ReadTextFile(list), '\n')) {
        const std::size_t parent = line.find(" @");
        text += StartsWith(line, "t ") && parent != std::string::npos
                    ? line.substr(0, parent) + line.substr(line.find(' ', parent + 2))
                    : line;
        if (!line.empty()) text += "\n";
      }
      File(list + ".new", text);
      Check(::rename((list + ".new").c_str(), list.c_str()) == 0, "rename the list");
    });

    const TRestoreRun restored = RestoreOverOriginals(w, version.Snapshot.Id);
    if (toThirdParty) {
      EXPECT_EQ(Contents(leadsTo), before) << "the third party's folder was replaced: " << restored.Result;
      EXPECT_TRUE(StartsWith(restored.Result, "failed:")) << restored.Result;
      EXPECT_NE(restored.Result.find(target + ": the link " + work + "/a on its way is another user's"),
                std::string::npos)
          << restored.Result;
    } else {
      EXPECT_TRUE(StartsWith(restored.Result, "restored:")) << restored.Result << restored.Ended.StdErr;
      EXPECT_EQ(Contents(leadsTo), (std::map<std::string, std::string>{{"proj", "/"}, {"proj/a.txt", "a"}}));
    }
    if (HasFailure()) return;
  }
}

// A person versions and restores their own folder through a link root put
// at its place (to a folder of the person's): the restore goes where the
// link leads, as for a link of their own, and the link stays.
TEST(RestoreSourceLinked, APersonsRestoreFollowsRootsLinkAtTheTargetsPlace) {
  TWorker w;
  const std::string work = PersonsFolderStoreAndMirror(w, {{"real/a.txt", "a"}});
  test::GiveTo(w.Home.Path(), kPerson);
  const std::string target = work + "/t";
  ASSERT_EQ(::symlink((work + "/real").c_str(), target.c_str()), 0) << Reason();
  const std::vector<std::string> create = CreateArguments(w, Request("1", {target}));
  test::GiveTo(w.Home / "create.json", kPerson);
  const TProcessResult made = test::RunProgramAs(kPerson, "VorrelWorker", create, w.Home.Path());
  ASSERT_EQ(made.ExitCode, 0) << made.StdErr;
  const TVrVersionCreateResponse version = TVrHostContract::LoadVersionCreateResponseFromFile(create[4]);
  ASSERT_TRUE(version.Success) << version.Message;
  AsPerson([&] { File(work + "/real/a.txt", "a written since"); });

  const std::vector<std::string> restore = RestoreArguments(w, version.Snapshot.Id);
  test::GiveTo(w.Home.Path(), kPerson);
  ASSERT_EQ(::lchown(target.c_str(), 0, 0), 0) << Reason();  // root's link still
  const TProcessResult restored = test::RunProgramAs(kPerson, "VorrelWorker", restore, w.Home.Path());
  const std::vector<std::string> statuses = Statuses(TVrHostContract::LoadRestoreResponseFromFile(restore[4]));
  ASSERT_EQ(statuses.size(), 1u) << restored.StdErr;
  EXPECT_TRUE(StartsWith(statuses[0], "restored:")) << statuses[0] << restored.StdErr;
  EXPECT_EQ(test::ReadTextFile(work + "/real/a.txt"), "a");
  EXPECT_EQ(fs::read_symlink(target).string(), work + "/real");
}

// Root makes a version of a person's folder people/proj/a/proj in a store the
// person owns, and restores it over the original place (swapped beside it,
// or, inPlace, where it stands: the folder is then the root of a mount of its
// own). The way to it passes the checks; then, before the restore looks at
// what it will replace, the person swaps the folder "a" on the way for a link
// to a third party's folder (root's, 0711) holding a "proj" of its own. The
// restore fails, naming the target, and changes nothing: the third party's
// folder keeps its file, the person's folder is as they left it.
static void ALinkSwappedOnTheWayAfterItsCheckLeadsNowhere(bool inPlace) {
  TWorker w;
  const std::string work = PersonsFolderStoreAndMirror(w, {{"a/proj/a.txt", "a"}});
  const std::string target = work + "/a/proj";
  TDocsFolder mounted(w, inPlace, "people/proj/a/proj");
  if (inPlace) {
    File(target + "/a.txt", "a");
    test::GiveTo(target, kPerson);
  }
  const std::string elsewhere = w.Home / "elsewhere";
  File(elsewhere + "/proj/theirs.txt", "theirs");
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0711), 0);
  TVrVersionCreateResponse version = w.Create(Request("1", {target}));
  ASSERT_TRUE(version.Success) << version.Message;
  AsPerson([&] { File(target + "/a.txt", "a written since"); });
  const std::map<std::string, std::string> theirs = Contents(elsewhere);
  const std::map<std::string, std::string> persons = Contents(work + "/a");

  const std::vector<std::string> arguments = RestoreArguments(w, version.Snapshot.Id);
  TSteppedRun run(w, arguments, PauseAt({"restore: way checked"}));
  ASSERT_EQ(run.Paused(), "restore: way checked");
  AsPerson([&] {
    Check(::rename((work + "/a").c_str(), (work + "/a-old").c_str()) == 0, "rename");
    Check(::symlink(elsewhere.c_str(), (work + "/a").c_str()) == 0, "symlink");
  });
  mounted.Path = work + "/a-old/proj";  // where a mount is now, to unmount it
  run.Resume();
  const TStepRun ended = run.Finish();
  ASSERT_EQ(ended.ExitCode, 0) << ended.Error;
  const std::vector<std::string> statuses = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4]));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(Contents(elsewhere), theirs) << "the third party's folder was replaced or restored into: " << statuses[0];
  EXPECT_EQ(Contents(work + "/a-old"), persons);
  EXPECT_TRUE(StartsWith(statuses[0], "failed:Cannot restore " + target + ":")) << statuses[0];
}

TEST(RestoreSourceLinked, ALinkSwappedOnTheWayAfterItsCheckLeadsTheRestoreNowhere) {
  ALinkSwappedOnTheWayAfterItsCheckLeadsNowhere(false);
}

TEST(RestoreSourceLinked, ALinkSwappedOnTheWayLeadsARestoreInPlaceNowhere) {
  ALinkSwappedOnTheWayAfterItsCheckLeadsNowhere(true);
}
