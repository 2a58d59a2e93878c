#include "VrRestoreFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/RunMarks.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostRestoreInPlace.h"
#include "versioning/host/VrHostRestoreStaging.h"
#include "versioning/host/VrHostRestoreRecord.h"
#include "versioning/host/VrHostRunLeftovers.h"
#include "versioning/host/VrHostAutoVersionRuntime.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>
#include <map>
#include <csignal>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

using P = TVrRestoreConflictPolicy;

constexpr uid_t kNobody = 65534;

// Runs a worker command as uid, as a person who is not root meets
// permissions; the worker's files under home must be theirs already.
template <class TRequest, class TResponse>
TResponse AskAs(uid_t uid, TWorker& w, const std::string& command, const TRequest& request,
                void (*save)(const TRequest&, const std::string&), TResponse (*load)(const std::string&)) {
  const std::string requestFile = w.Home / (command + "-request.json");
  const std::string responseFile = w.Home / (command + "-response.json");
  save(request, requestFile);
  test::GiveTo(requestFile, uid);
  TProcessResult r = test::RunProgramAs(
      uid, "VorrelWorker", {command, "--request", requestFile, "--response", responseFile, "--db", w.Db}, w.Home.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return load(responseFile);
}

}  // namespace

// Root may write anywhere; a person may not write into a read-only folder of
// their own, nor move it into another folder, without first giving
// themselves the right. Neither the restored copy nor the old tree it
// replaces may stay behind hidden beside the target.
TEST(RestoreCommands, AnInPlaceRestoreOverAReadOnlyFolderByItsOwnerLeavesNothingBehind) {
  struct TCase {
    const char* Name;
    std::vector<const char*> ReadOnly;  // folders below work, deepest first
  };
  for (const TCase& c : std::vector<TCase>{{"a read-only folder inside", {"/docs/ro"}},
                                           {"the folder itself read-only too", {"/docs/ro", "/docs"}}}) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    const std::string work = w.Home / "work";
    File(work + "/docs/a.txt", "a v1");
    File(work + "/docs/ro/inside.txt", "inside v1");
    // What a killed run of this user left: a staging folder with read-only folders in it.
    const std::string leftover = work + "/.vr-restore-2147483632-Ab3dEf";
    File(leftover + "/docs/ro/old.txt", "old");
    VrWriteRunMarker(leftover, 2147483632, kNobody);
    ::chmod((leftover + "/docs/ro").c_str(), 0555);
    ::chmod((leftover + "/docs").c_str(), 0555);
    for (const char* folder : c.ReadOnly) ::chmod((work + folder).c_str(), 0555);
    test::GiveTo(w.Home.Path(), kNobody);
    const auto runAsNobody = [&](const std::string& command, const auto& request, auto save, auto load) {
      return AskAs(kNobody, w, command, request, save, load);
    };
    TVrVersionCreateResponse version =
        runAsNobody("version-create", Request("1", {work + "/docs"}), &TVrHostContract::SaveVersionCreateRequestToFile,
                    &TVrHostContract::LoadVersionCreateResponseFromFile);
    ASSERT_TRUE(version.Success) << version.Message;
    EXPECT_EQ(test::FileModeBits(w.Store + "/" + version.Snapshot.StoragePath + "/item_001/docs/ro"), 0555u);
    const std::map<std::string, std::string> versioned = Attributes(work + "/docs");
    const std::map<std::string, std::string> contents = Contents(work + "/docs");

    // Changed since, by root (which a read-only folder does not stop).
    File(work + "/docs/a.txt", "a v2");
    File(work + "/docs/ro/added.txt", "added");
    test::GiveTo(work + "/docs", kNobody);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("restore " + std::to_string(round));
      TVrRestoreResponse restored =
          runAsNobody("restore-execute", RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite),
                      &TVrHostContract::SaveRestoreRequestToFile, &TVrHostContract::LoadRestoreResponseFromFile);
      ASSERT_TRUE(restored.Success) << restored.Message << " " << restored.Results.at(0).Message;
      EXPECT_EQ(Contents(work + "/docs"), contents);
      EXPECT_EQ(Attributes(work + "/docs"), versioned);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"docs"}) << "no staging folder, old tree or leftover beside it";
    }
  }
}

// The database and the store on a backup disk mounted read-only: whatever
// only reads them works, a write is refused by SQLite and changes nothing.
TEST(RestoreCommands, AReadOnlyDatabaseIsListedAndRestoredFrom) {
  TRestoreFixture f;
  test::TReadOnlyFolder backupDisk(f.W.Home / "data");
  ASSERT_EQ(backupDisk.Problem(), "");
  const TVrHistoryListResponse histories = f.W.Histories();
  ASSERT_TRUE(histories.Success) << histories.Message;
  ASSERT_EQ(histories.VersionSets.size(), 1u);
  EXPECT_EQ(f.W.Versions(histories.VersionSets[0].Id).Snapshots.size(), 1u);
  EXPECT_TRUE(f.W.Details(f.Version.Snapshot.Id).Success);
  const TVrRestoreResponse restored = f.W.Restore(RestoreRequest(f.Version.Snapshot.Id, P::vrcpRename, f.W.Home / "out"));
  EXPECT_TRUE(restored.Success) << restored.Message;
  EXPECT_EQ(test::ReadTextFile(f.W.Home / "out/docs/sub/b.txt"), "b v1");
  EXPECT_EQ(test::ReadTextFile(f.W.Home / "out/report.docx"), "report v1");

  std::string response;
  TProcessResult write = f.W.Run("version-create", Request("2", {f.Work + "/report.docx"}),
                                 &TVrHostContract::SaveVersionCreateRequestToFile, response);
  EXPECT_EQ(write.ExitCode, 1);
  EXPECT_NE(write.StdErr.find("readonly database"), std::string::npos) << write.StdErr;
}

namespace {

// The folder's inode and whether it is the root of a mount, to see it was
// restored where it stands.
std::pair<ino_t, bool> Identity(const std::string& folder) {
  struct statx stx {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) != 0) return {0, false};
  return {stx.stx_ino, (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
}

std::vector<std::string> StagingLeftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (StartsWith(entry.path().filename().string(), ".vr-")) names.push_back(entry.path().filename());
  return names;
}

}  // namespace

// A tracked home folder: the person owns it but not the folder it is in, so
// nothing can be made or renamed beside it. The restore stages inside it and
// replaces its entries one by one; when one of them cannot be replaced (a
// folder root owns inside it), every entry already moved goes back.
TEST(RestoreCommands, AFolderWhoseParentThePersonCannotWriteIsRestoredInsideItself) {
  TWorker w;
  const std::string work = w.Home / "work";
  const std::string docs = work + "/docs";
  File(docs + "/a.txt", "a v1");
  File(docs + "/gone.txt", "deleted after the version");
  File(docs + "/ro/inside.txt", "inside v1");
  File(docs + "/z-roots/owned.txt", "root's");
  ForceDirectories(docs + "/empty");
  ::chmod((docs + "/ro").c_str(), 0555);
  test::GiveTo(w.Home.Path(), kNobody);
  ASSERT_EQ(::chown(work.c_str(), 0, 0), 0);
  ::chmod(work.c_str(), 0755);
  const auto rootOwns = [&](const std::string& path) {
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((path + "/owned.txt").c_str(), 0, 0), 0);
  };
  rootOwns(docs + "/z-roots");
  TVrVersionCreateResponse version =
      AskAs(kNobody, w, "version-create", Request("1", {docs}), &TVrHostContract::SaveVersionCreateRequestToFile,
            &TVrHostContract::LoadVersionCreateResponseFromFile);
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> versioned = Contents(docs);

  File(docs + "/a.txt", "a v2");
  File(docs + "/added.txt", "added after the version");
  ::unlink((docs + "/gone.txt").c_str());
  test::GiveTo(docs, kNobody);
  rootOwns(docs + "/z-roots");
  const std::map<std::string, std::string> changed = Contents(docs);
  const auto inode = Identity(docs);
  const TVrRestoreRequest request = RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite);

  TVrRestoreResponse refused = AskAs(kNobody, w, "restore-execute", request, &TVrHostContract::SaveRestoreRequestToFile,
                                     &TVrHostContract::LoadRestoreResponseFromFile);
  ASSERT_EQ(refused.Results.size(), 1u);
  EXPECT_EQ(refused.FailedCount, 1);
  EXPECT_TRUE(StartsWith(refused.Results[0].Message, "Destination directory could not be replaced: " + docs + " ("))
      << refused.Results[0].Message;
  EXPECT_EQ(Contents(docs), changed) << "every entry moved before the failure is back";
  EXPECT_EQ(StagingLeftovers(docs), std::vector<std::string>{});
  EXPECT_EQ(test::FileModeBits(docs + "/ro"), 0555u);

  test::GiveTo(docs + "/z-roots", kNobody);
  TVrRestoreResponse restored = AskAs(kNobody, w, "restore-execute", request,
                                      &TVrHostContract::SaveRestoreRequestToFile,
                                      &TVrHostContract::LoadRestoreResponseFromFile);
  ASSERT_TRUE(restored.Success) << Statuses(restored).at(0);
  EXPECT_EQ(Contents(docs), versioned);
  EXPECT_EQ(Identity(docs), inode) << "restored where it stands";
  EXPECT_EQ(StagingLeftovers(docs), std::vector<std::string>{});
  EXPECT_EQ(test::FileModeBits(docs + "/ro"), 0555u);
  EXPECT_EQ(StagingLeftovers(work), std::vector<std::string>{});
}

// A person who is not root restores over a folder into which root has put
// a file they may not delete (in a folder of theirs, so the old entry moves
// away whole). Swapped beside the folder, or replaced inside it where its
// parent is root's: the folder is restored and says so, and what could not
// be removed is named and stays in the run's marked work folder, never
// hidden in a folder without its marker; each later restore names it again,
// and the first that can remove it does.
TEST(RestoreCommands, WhatARestoreReplacedButMayNotRemoveIsNamedAndStaysMarked) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "swapped beside");
    TWorker w;
    const std::string work = w.Home / "work", docs = work + "/docs";
    File(docs + "/a.txt", "a v1");
    test::GiveTo(w.Home.Path(), kNobody);
    if (inPlace) {
      ASSERT_EQ(::chown(work.c_str(), 0, 0), 0);
    }
    const auto ask = [&](const std::string& command, const auto& request, auto save, auto load) {
      return AskAs(kNobody, w, command, request, save, load);
    };
    TVrVersionCreateResponse version = ask("version-create", Request("1", {docs}),
                                           &TVrHostContract::SaveVersionCreateRequestToFile,
                                           &TVrHostContract::LoadVersionCreateResponseFromFile);
    ASSERT_TRUE(version.Success) << version.Message;
    const std::map<std::string, std::string> versioned = Contents(docs);
    File(docs + "/a.txt", "a v2");
    File(docs + "/old/roots/keep.txt", "root's");
    test::GiveTo(docs + "/a.txt", kNobody);
    test::GiveTo(docs + "/old", kNobody);
    ASSERT_EQ(::chown((docs + "/old/roots").c_str(), 0, 0), 0);
    const auto restore = [&] {
      return ask("restore-execute", RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite),
                 &TVrHostContract::SaveRestoreRequestToFile, &TVrHostContract::LoadRestoreResponseFromFile);
    };

    TVrRestoreResponse first = restore();
    ASSERT_EQ(first.Results.size(), 1u);
    const std::string message = first.Results[0].Message;
    EXPECT_EQ(first.RestoredCount, 1) << message;
    const std::vector<std::string> left = StagingLeftovers(inPlace ? docs : work);
    ASSERT_EQ(left.size(), 1u);
    const std::string kept = (inPlace ? docs : work) + "/" + left[0];
    // The restored folder, apart from the work folder kept in it.
    const auto restored = [&] {
      std::map<std::string, std::string> entries = Contents(docs);
      std::erase_if(entries, [&](const auto& entry) { return StartsWith(entry.first, left[0]); });
      return entries;
    };
    EXPECT_EQ(restored(), versioned);
    const auto marked = [&] {
      return FileExists(kept + "/.vr-run") && StartsWith(test::ReadTextFile(kept + "/.vr-run"), "vr-run\n");
    };
    EXPECT_TRUE(marked()) << kept;
    EXPECT_NE(message.find("could not all be removed (Cannot delete " + kept), std::string::npos) << message;
    EXPECT_NE(message.find("keep.txt: Permission denied); the rest is in " + kept), std::string::npos) << message;
    EXPECT_EQ(test::ReadTextFile(kept + (inPlace ? "/.vr-spent" : "/docs") + "/old/roots/keep.txt"), "root's");

    TVrRestoreResponse second = restore();
    ASSERT_EQ(second.RestoredCount, 1) << Statuses(second).at(0);
    EXPECT_NE(second.Results[0].Message.find(kept), std::string::npos) << second.Results[0].Message;
    EXPECT_TRUE(marked()) << kept;
    EXPECT_EQ(restored(), versioned);

    // What it could not remove then goes now, and is named.
    test::GiveTo(kept, kNobody);
    TVrRestoreResponse third = restore();
    EXPECT_EQ(Statuses(third), std::vector<std::string>{"restored:Restored. A restore of " + docs +
                                                        " that ended earlier had replaced it; 1 entry of the folder it "
                                                        "replaced that its version does not hold went with it now: old."});
    EXPECT_EQ(StagingLeftovers(inPlace ? docs : work), std::vector<std::string>{});
  }
}

// A mounted data disk: the mount point can be neither renamed nor replaced.
TEST(RestoreCommands, AFolderThatIsAMountPointIsRestoredInsideItself) {
  TWorker w;
  const std::string disk = w.Home / "disk";
  ForceDirectories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m,mode=0750"), 0) << Reason();
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{disk};
  File(disk + "/a.txt", "a v1");
  File(disk + "/sub/b.txt", "b v1");
  TVrVersionCreateResponse version = w.Create(Request("1", {disk}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> versioned = Contents(disk);
  const std::map<std::string, std::string> attributes = Attributes(disk);
  File(disk + "/a.txt", "a v2");
  File(disk + "/added.txt", "added");
  ::unlink((disk + "/sub/b.txt").c_str());
  ::chmod(disk.c_str(), 0700);
  const auto identity = Identity(disk);
  ASSERT_TRUE(identity.second);

  TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
  ASSERT_TRUE(restored.Success) << Statuses(restored).at(0);
  EXPECT_EQ(Contents(disk), versioned);
  EXPECT_EQ(Attributes(disk), attributes) << "the mount point takes the version's mode and time too";
  EXPECT_EQ(Identity(disk), identity) << "still the mounted disk";
  EXPECT_EQ(StagingLeftovers(disk), std::vector<std::string>{});
}

// A run killed while it replaced entries left its staging folder inside the
// target: the next in-place restore first puts back what it moved out and
// removes what it had placed (as its record names it).
TEST(RestoreCommands, WhatAKilledInPlaceRestoreMovedIsPutBackFirst) {
  test::TTempDir home;
  const std::string folder = home / "docs";
  const std::string staging = folder + "/.vr-inplace-2147483632-Ab3dEf";
  File(folder + "/a.txt", "a from the version");        // placed: its old one is in .previous
  File(staging + "/.previous/a.txt", "a as it was");
  File(staging + "/.previous/old.txt", "removed by the run");  // moved out, nothing placed
  File(folder + "/new.txt", "placed by the run");       // noted as added, no longer staged
  File(staging + "/.added/new.txt", "");
  File(staging + "/.added/later.txt", "");               // noted, still staged: never placed
  File(staging + "/docs/later.txt", "still staged");
  File(folder + "/kept.txt", "not touched");
  VrWriteRunMarker(staging, 2147483632);
  restore::TMadeRecord made;
  made.Add(folder + "/a.txt");
  made.Add(folder + "/new.txt");
  restore::SaveRecordFile(TFolderHandle::OpenChosen(staging), restore::kMadeRecordName, made.Text());
  // Named like a dead run's work, but without its marker: a person's.
  File(folder + "/.vr-inplace-4000000-mine/x.txt", "mine");
  restore::SweepInPlaceLeftovers(folder);
  EXPECT_EQ(Contents(folder), (std::map<std::string, std::string>{{".vr-inplace-4000000-mine", "/"},
                                                                  {".vr-inplace-4000000-mine/x.txt", "mine"},
                                                                  {"a.txt", "a as it was"},
                                                                  {"kept.txt", "not touched"},
                                                                  {"old.txt", "removed by the run"}}));
}


// Whatever has taken the place of an entry of the version since (a link to a
// file outside, a dangling link, a link to a folder elsewhere, to an
// ancestor, to itself, the version's own link pointed elsewhere) gives way to the version's entry, whether the
// folder is swapped beside itself or replaced where it stands (a mount
// point); nothing is written where those links lead, and a link the version
// never had stays.
TEST(RestoreCommands, TheVersionsOwnEntryBeatsALinkThatTookItsPlace) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "swapped beside");
    TWorker w;
    const TDocsFolder folder(w, inPlace);
    const std::string& docs = folder.Path;
    File(docs + "/a.txt", "a v1");
    File(docs + "/sub/b.txt", "b v1");
    File(docs + "/deep/c.txt", "c v1");
    File(docs + "/up/d.txt", "d v1");
    File(docs + "/cycle", "cycle v1");
    ASSERT_EQ(::symlink("a.txt", (docs + "/l").c_str()), 0);
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::map<std::string, std::string> versioned = Contents(docs);

    const std::string outside = w.Home / "outside.txt", elsewhere = w.Home / "elsewhere";
    File(outside, "outside");
    File(elsewhere + "/c.txt", "elsewhere");
    const std::map<std::string, std::string> away = Contents(elsewhere);
    ASSERT_EQ(RunProcess("rm", {"-rf", docs + "/a.txt", docs + "/sub", docs + "/deep", docs + "/l", docs + "/up",
                                docs + "/cycle"})
                  .ExitCode,
              0);
    // A file and folders replaced by links outside (absolute), dangling, to a
    // folder elsewhere, to an ancestor, to itself; the version's link pointed elsewhere.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"a.txt", outside}, {"sub", "nowhere"}, {"deep", elsewhere}, {"up", ".."},
        {"cycle", "cycle"}, {"l", outside},     {"extra", "a.txt"}};
    for (const auto& [name, text] : links) ASSERT_EQ(::symlink(text.c_str(), (docs + "/" + name).c_str()), 0) << name;

    // A link the version has no entry for was made since, as a file would
    // be: it goes with the old folder, and the message names it.
    TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
    ASSERT_EQ(Statuses(restored),
              std::vector<std::string>{"restored:Restored. Removed 1 entry that this version does not hold: extra."});
    EXPECT_EQ(Contents(docs), versioned);
    EXPECT_EQ(test::ReadTextFile(outside), "outside");
    EXPECT_EQ(Contents(elsewhere), away);
    EXPECT_EQ(StagingLeftovers(docs), std::vector<std::string>{});
  }
}

// A sweep removes only what a dead run of its own kind made: a folder beside
// a target that is only named like a dead run's staging, empty or not, is a
// person's, unless it holds that run's own marker (a plain file of this
// user, naming that folder and that run) or that run's journal names it.
TEST(RestoreCommands, ASweepRemovesOnlyFoldersHoldingTheirDeadRunsMarker) {
  TRestoreFixture f;
  const std::string dead = f.Work + "/.vr-restore-2147483632-Ab12Cd";
  File(dead + "/docs/a.txt", "staged by a killed run");
  VrWriteRunMarker(dead, 2147483632);
  const std::string copied = f.Work + "/.vr-restore-2147483632-copy";
  File(copied + "/notes.txt", "a person's");
  ASSERT_EQ(RunProcess("cp", {dead + "/.vr-run", copied + "/.vr-run"}).ExitCode, 0);
  const std::string linked = f.Work + "/.vr-restore-2147483632-linked";
  File(linked + "/notes.txt", "a person's");
  ASSERT_EQ(::symlink((dead + "/.vr-run").c_str(), (linked + "/.vr-run").c_str()), 0);
  File(f.Work + "/.vr-restore-4000000-my-notes/thesis.txt", "thesis");
  const std::vector<std::string> kept = {".vr-restore-2147483632-copy", ".vr-restore-2147483632-linked",
                                         ".vr-restore-4000000-my-notes"};
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const std::string& name : kept) before[name] = Contents(f.Work + "/" + name);

  // An empty folder named like a dead run's work is a person's as much as
  // any: no run marked it nor named it in its journal.
  const std::string empty = f.Work + "/.vr-restore-2147483632-Empty1";
  ForceDirectories(empty);
  // A run killed -9 between making its folder and writing its marker leaves
  // it empty; its journal names it, and that folder goes.
  std::string killed;
  {
    const test::TScopedEnvironment data("LOCALAPPDATA", f.W.Home / "appdata");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string made = MakeJournaledFolder(f.Work, VrOwnedName(".vr-restore-", ""));
      [[maybe_unused]] const ssize_t n = ::write(pipe[1], made.data(), made.size());
      ::kill(::getpid(), SIGKILL);
    }
    ::close(pipe[1]);
    char buffer[4096];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(n, 0);
    killed.assign(buffer, static_cast<std::size_t>(n));
    ASSERT_TRUE(DirectoryExists(killed));
  }

  TVrRestoreResponse restored = f.Restore(P::vrcpOverwrite);
  ASSERT_EQ(restored.RestoredCount, 2) << Statuses(restored).at(1);
  EXPECT_FALSE(PathExists(dead)) << "the killed run's staging goes";
  EXPECT_FALSE(PathExists(killed)) << "the killed run's unmarked folder goes by its journal";
  EXPECT_TRUE(DirectoryExists(empty)) << "a person's empty folder shaped like ours stays";
  for (const std::string& name : kept) EXPECT_EQ(Contents(f.Work + "/" + name), before[name]) << name;
}

// Two restores of one folder at once: while one run holds the folder (it
// replaces it, or stages in it), a second restore that would replace it is
// refused by name and changes nothing, swapped or in place. A live run's
// work folder inside a folder restored in place is left where it is.
TEST(RestoreCommands, ASecondRestoreOfAFolderIsRefusedWhileAnotherRunHoldsIt) {
  for (const bool inPlace : {false, true}) {
    TWorker w;
    const TDocsFolder folder(w, inPlace);
    const std::string& docs = folder.Path;
    File(docs + "/a.txt", "a v1");
    File(docs + "/sub/b.txt", "b v1");
    TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::map<std::string, std::string> versioned = Contents(docs);
    File(docs + "/a.txt", "a v2");
    const std::map<std::string, std::string> changed = Contents(docs);
    const TVrRestoreRequest request = RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite);

    for (const int held : {LOCK_EX, LOCK_SH}) {
      SCOPED_TRACE(std::string(inPlace ? "in place, " : "swapped, ") + (held == LOCK_EX ? "replaced" : "staged in"));
      const int fd = ::open(docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, held), 0);
      TVrRestoreResponse refused = w.Restore(request);
      ::close(fd);
      EXPECT_EQ(Statuses(refused), std::vector<std::string>{"failed:Cannot restore " + docs +
                                                            ": another restore of this folder, or a version of it, is running."});
      EXPECT_EQ(Contents(docs), changed);
    }

    if (!inPlace) continue;
    // A live run's work (this test process stands for it) stays.
    const std::string live = docs + "/" + VrOwnedName(".vr-restore-", "Live01");
    File(live + "/b.txt", "being staged");
    VrWriteRunMarker(live, ::getpid());
    const std::map<std::string, std::string> work = Contents(live);
    TVrRestoreResponse restored = w.Restore(request);
    EXPECT_EQ(Statuses(restored), std::vector<std::string>{"restored:Restored."});
    EXPECT_EQ(Contents(live), work);
    std::map<std::string, std::string> now = Contents(docs);
    std::erase_if(now, [&](const auto& entry) { return StartsWith(entry.first, ExtractFileName(live)); });
    EXPECT_EQ(now, versioned);
  }
}

// A version made after a killed in-place restore: the folder is part old,
// part restored, so the capture refuses by name (at the top or deeper down)
// rather than version that mix or take the run's work folder into the
// version; once a restore has put the folder back, versions are made again.
// A live run's work folder is left out of a version and of the runtime's
// fingerprint.
TEST(RestoreCommands, AVersionNeverHoldsARestoresWorkFolder) {
  TWorker w;
  const std::string docs = w.Home / "docs";
  File(docs + "/a.txt", "a as it was");
  File(docs + "/kept.txt", "kept");
  TVrVersionCreateResponse version = w.Create(Request("1", {docs}));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::map<std::string, std::string> versioned = Contents(docs);
  TVrTrackedSet set;
  set.Members.push_back({});
  set.Members.back().NormalizedPath = docs;
  set.Members.back().SourceKind = TVrSourceKind::vrskDirectory;

  for (const std::string& at : {docs, docs + "/sub"}) {
    SCOPED_TRACE(at);
    const std::string dead = at + "/.vr-inplace-2147483632-Ab3dEf";
    File(dead + "/.previous/a.txt", "a as it was");
    File(dead + "/.added/new.txt", "");
    File(at + "/new.txt", "placed by the run");
    File(dead + "/docs/later.txt", "still staged");
    VrWriteRunMarker(dead, 2147483632);
    std::string response;
    const TProcessResult refused =
        w.Run("version-create", Request("2", {docs}), &TVrHostContract::SaveVersionCreateRequestToFile, response);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.StdErr.find("Cannot capture " + dead + ": an interrupted restore moved entries"),
              std::string::npos)
        << refused.StdErr;
    TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, P::vrcpOverwrite));
    ASSERT_EQ(Statuses(restored), std::vector<std::string>{"restored:Restored. Removed 1 entry that this version "
                                                           "does not hold: " +
                                                           std::string(at == docs ? "new.txt" : "sub") + "."});
    EXPECT_EQ(Contents(docs), versioned);
  }

  const std::string fingerprint = BuildTrackedSetFingerprint(set);
  const std::string live = docs + "/" + VrOwnedName(".vr-restore-", "Live01");
  File(live + "/b.txt", "being staged");
  VrWriteRunMarker(live, ::getpid());
  EXPECT_EQ(BuildTrackedSetFingerprint(set), fingerprint);
  version = w.Create(Request("3", {docs}));
  ASSERT_TRUE(version.Success) << version.Message;
  EXPECT_EQ(Contents(w.Store + "/" + version.Snapshot.StoragePath + "/" + version.Targets.at(0).StoredPath), versioned);
}
