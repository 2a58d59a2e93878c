/*
 * Runs the versioning worker against a TWorker built afresh in each test and judges it by what it
 * answers and what it leaves on disk. A test writes files under w.Home, sends a request, then
 * compares the response with the database rows read through w.Sql and the folders under w.Store or
 * a mirror root. The StoragePath of a created version joins these views, since the same relative
 * path is looked up below the store and below the mirror. A refused request still gets a response
 * with Success false and validation errors or a message, while a failed run exits with 1, explains
 * itself on stderr and writes no response file. Tests of that second kind use w.Run or start the
 * program themselves, because they need the exit code and stderr.
 */
#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/host/VrHostRunLeftovers.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;


// A history belongs to the set of selected paths, not to the order or spelling in which they were
// given. The test makes two versions of one selection and one of a smaller selection, then reads
// them back through the list and details commands and from the store itself.
TEST(VersionCommands, VersionsOfOneSelectionInAnyOrderShareAHistoryListedNewestFirst) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  File(w.Home / "work/docs/b.txt", "b");
  ForceDirectories(w.Home / "work/docs/empty");

  // The folder counts as one target however much it holds, so this is two targets. Each gets its
  // own numbered item folder, which keeps targets of the same name apart.
  TVrVersionCreateResponse first = w.Create(Request("2024.1", {w.Home / "work/a.txt", w.Home / "work/docs"}));
  ASSERT_TRUE(first.Success) << first.Message;
  EXPECT_EQ(first.Message, "Created version 2024.1 on branch main for 2 target(s).");
  EXPECT_EQ(first.VersionSet.DisplayName, "a.txt +1 more");
  EXPECT_EQ(first.Snapshot.StorageKind, "local");
  ASSERT_EQ(first.Targets.size(), 2u);
  EXPECT_EQ(first.Targets[0].StoredPath, "item_001/a.txt");
  EXPECT_EQ(first.Targets[1].StoredPath, "item_002/docs");

  // Differs from the first request in three ways that must not start a new history: the order is
  // swapped, the folder has a trailing slash, and the version number has spaces around it, which
  // are trimmed to "2024.2".
  TVrVersionCreateRequest reversed = Request(" 2024.2 ", {w.Home / "work/docs/", w.Home / "work/a.txt"});
  reversed.LabelText = "second";
  TVrVersionCreateResponse second = w.Create(reversed);
  ASSERT_TRUE(second.Success) << second.Message;
  EXPECT_EQ(second.VersionSet.Id, first.VersionSet.Id);
  EXPECT_EQ(second.VersionSet.HistoryKey, first.VersionSet.HistoryKey);
  EXPECT_EQ(second.Snapshot.VersionNumber, "2024.2");
  EXPECT_NE(second.Snapshot.StoragePath, first.Snapshot.StoragePath);

  // One path of the earlier pair is a different selection, so it gets a history of its own even
  // though a.txt is already versioned in the other one.
  TVrVersionCreateResponse other = w.Create(Request("1", {w.Home / "work/a.txt"}));
  ASSERT_TRUE(other.Success);
  EXPECT_NE(other.VersionSet.Id, first.VersionSet.Id);

  TVrHistoryListResponse histories = w.Histories();
  ASSERT_TRUE(histories.Success);
  EXPECT_EQ(histories.Message, "Loaded histories.");
  ASSERT_EQ(histories.VersionSets.size(), 2u);
  // Adding the two ids checks that both histories are listed without fixing which comes first.
  EXPECT_EQ(histories.VersionSets[0].Id + histories.VersionSets[1].Id, first.VersionSet.Id + other.VersionSet.Id);
  for (const TVrHistoryListItem& h : histories.VersionSets)
    EXPECT_EQ(h.SnapshotCount, h.Id == first.VersionSet.Id ? 2 : 1);
  // The argument is the limit: two histories exist, and a limit of 1 returns one.
  EXPECT_EQ(w.Histories(1).VersionSets.size(), 1u);

  TVrVersionListResponse versions = w.Versions(first.VersionSet.Id);
  ASSERT_TRUE(versions.Success);
  EXPECT_EQ(versions.Message, "Loaded versions.");
  ASSERT_EQ(versions.Snapshots.size(), 2u);
  EXPECT_EQ(versions.Snapshots[0].VersionNumber, "2024.2") << "newest first";
  EXPECT_EQ(versions.Snapshots[0].LabelText, "second");
  EXPECT_EQ(versions.Snapshots[1].VersionNumber, "2024.1");
  EXPECT_EQ(versions.Snapshots[1].TargetSummary, "2 target(s): 1 file(s), 1 folder(s)");

  TVrVersionDetailsResponse details = w.Details(second.Snapshot.Id);
  ASSERT_TRUE(details.Success);
  EXPECT_EQ(details.Message, "Loaded version details.");
  EXPECT_EQ(details.VersionSet.SnapshotCount, 2);
  EXPECT_EQ(details.StorageSummary.StorageKind, "local");
  EXPECT_EQ(details.StorageSummary.StoragePath, second.Snapshot.StoragePath);
  EXPECT_EQ(details.StorageSummary.FileTargetCount, 1);
  EXPECT_EQ(details.StorageSummary.DirectoryTargetCount, 1);
  ASSERT_EQ(details.Targets.size(), 2u);
  // Item numbers follow the order of each request, so docs is item_002 in the first version and
  // item_001 here. A stored path therefore has to be read from its own version's targets and
  // cannot be carried over from another version of the history.
  EXPECT_EQ(details.Targets[0].StoredPath, "item_001/docs");
  // The original path is kept as the request spelled it, trailing slash included, although the
  // slash made no difference in finding the history.
  EXPECT_EQ(details.Targets[0].OriginalPath, w.Home / "work/docs/");

  const std::string folder = w.Store + "/" + second.Snapshot.StoragePath;
  EXPECT_EQ(test::ReadTextFile(folder + "/item_001/docs/b.txt"), "b");
  EXPECT_TRUE(DirectoryExists(folder + "/item_001/docs/empty"));
  // The list names files only, including the entries file beside it but not itself. The empty
  // folder does not appear in it, which is why its presence is checked on disk just above.
  EXPECT_EQ(test::ReadTextFile(folder + "/.vr_snapshot_files.txt"),
            ".vr_snapshot_entries.txt\nitem_001/docs/b.txt\nitem_002/a.txt\n");
  // One store entry for each of the three versions made, so no partial folder or pending marker is
  // left among them.
  EXPECT_EQ(w.StoreEntries().size(), 3u);
}

// Bad input is answered in the response and must leave both the database and the store empty. The
// last part contrasts this with a request file that cannot be read, where the run itself fails.
TEST(VersionCommands, RefusedRequestsAnswerWithExitCodeZeroAndStoreNothing) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  // One missing path refuses the whole request: a.txt exists, yet no version of it alone is made.
  TVrVersionCreateResponse missing = w.Create(Request("1", {w.Home / "work/a.txt", w.Home / "work/gone.txt"}));
  EXPECT_FALSE(missing.Success);
  EXPECT_EQ(missing.Message, "Version request failed validation.");
  EXPECT_EQ(missing.ValidationErrors, std::vector<std::string>{"Path not found: " + w.Home / "work/gone.txt"});
  EXPECT_EQ(missing.Snapshot.Id, 0);
  // Counts cannot be negative, so a sum of zero proves that both tables are empty.
  EXPECT_EQ(w.Sql("SELECT (SELECT COUNT(*) FROM vr_history) + (SELECT COUNT(*) FROM vr_version)"), "0\n");
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});

  TVrHistoryListResponse badLimit = w.Histories(0);
  EXPECT_FALSE(badLimit.Success);
  EXPECT_EQ(badLimit.Message, "History list request failed validation.");
  EXPECT_EQ(badLimit.ValidationErrors, std::vector<std::string>{"Limit must be greater than zero."});
  TVrVersionListResponse noHistory = w.Versions(0);
  EXPECT_EQ(noHistory.Message, "Version list request failed validation.");
  EXPECT_EQ(noHistory.ValidationErrors, std::vector<std::string>{"A valid history id is required."});
  EXPECT_TRUE(w.Versions(42).Success) << "a history that does not exist has no versions";
  // Two different refusals: 0 can never be an id and fails validation, while 42 is a well-formed
  // id that is looked up and not found. The version list above treats 42 differently and succeeds
  // with an empty list.
  TVrVersionDetailsResponse noVersion = w.Details(0);
  EXPECT_EQ(noVersion.ValidationErrors, std::vector<std::string>{"A valid version id is required."});
  TVrVersionDetailsResponse unknown = w.Details(42);
  EXPECT_FALSE(unknown.Success);
  EXPECT_EQ(unknown.Message, "Version was not found.");

  // A request file that is not there is an error of the run, after the database exists.
  const std::string db = w.Home / "fresh/versioning.db";
  // Started directly because the run needs a database path in a folder that does not exist yet and
  // a request file that is missing. The database must be there afterwards, which shows that it is
  // opened before the request is read.
  TProcessResult r = test::RunProgram(
      "VorrelWorker", {"versions-list", "--request", w.Home / "none.json", "--response", w.Home / "r.json", "--db", db},
      w.Home.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(StartsWith(r.StdErr, "VorrelWorker error: ")) << r.StdErr;
  EXPECT_TRUE(FileExists(db));
  EXPECT_FALSE(PathExists(w.Home / "r.json"));
}

// A mirrored version has to be the same tree in both places, including what a plain file copy
// easily loses: empty folders and symbolic links.
TEST(VersionCommands, AFolderMirrorHoldsTheSameVersion) {
  TWorker w;
  File(w.Home / "work/docs/b.txt", "b");
  // A link in the tree stays a link: what it leads to outside is not read.
  File(w.Home / "secret.txt", "outside the tree");
  ASSERT_EQ(::symlink((w.Home / "secret.txt").c_str(), (w.Home / "work/docs/out").c_str()), 0);
  File(w.Home / "work/docs/sub/c.txt", "c");
  ForceDirectories(w.Home / "work/docs/empty");
  File(w.Home / "work/a.txt", "a");
  TVrVersionCreateRequest request = Request("1", {w.Home / "work/docs", w.Home / "work/a.txt"});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  // The spaces around the root must be trimmed before use, and the missing levels mirror/new/root
  // must be created. The query at the end checks that the trimmed form is also the one recorded.
  request.RemoteMirrorRoot = "  " + w.Home / "mirror/new/root" + "  ";
  TVrVersionCreateResponse created = w.Create(request);
  ASSERT_TRUE(created.Success) << created.Message;
  EXPECT_EQ(created.Snapshot.StorageKind, "local-mirror");

  const std::string local = w.Store + "/" + created.Snapshot.StoragePath;
  const std::string mirror = w.Home / "mirror/new/root/" + created.Snapshot.StoragePath;
  // diff follows symbolic links, so a link and a copy of the file it leads to would compare equal,
  // and a folder missing from both sides would go unnoticed. The checks after it cover these two
  // cases.
  TProcessResult diff = RunProcess("diff", {"-r", local, mirror});
  EXPECT_EQ(diff.ExitCode, 0) << diff.StdOut << diff.StdErr;
  EXPECT_TRUE(DirectoryExists(mirror + "/item_001/docs/empty"));
  for (const std::string& store : {local, mirror})
    EXPECT_EQ(fs::read_symlink(store + "/item_001/docs/out"), w.Home / "secret.txt") << store;
  // And a restore brings it back as that link.
  TVrRestoreRequest restore;
  restore.SnapshotId = created.Snapshot.Id;
  restore.DestinationMode = TVrRestoreDestinationMode::vrdmAlternateLocation;
  restore.AlternateDestinationRoot = w.Home / "elsewhere";
  TVrRestoreResponse restored = w.Restore(restore);
  ASSERT_TRUE(restored.Success) << restored.Message;
  // The restored tree starts at the target's own name: item_001/docs/out in the store becomes
  // docs/out below the alternate root.
  EXPECT_EQ(fs::read_symlink(w.Home / "elsewhere/docs/out"), w.Home / "secret.txt");
  EXPECT_EQ(w.Sql("SELECT remote_backend_kind, remote_mirror_root FROM vr_version_remote_storage"),
            "filesystem|" + w.Home / "mirror/new/root\n");
}

// The mirror root is a folder the person chose: a folder there that is only
// named like a dead run's partial copy is theirs and stays; one that holds a
// dead run's own marker goes with the next mirrored version, and a finished
// copy keeps no marker.
TEST(VersionCommands, AMirroredVersionSweepsOnlyPartialCopiesHoldingTheirDeadRunsMarker) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  const std::string mirror = w.Home / "mirror";
  // Begins like a partial copy of another run, with the prefix and a number, but holds no run
  // marker. The name alone must not be enough to delete it.
  File(mirror + "/.partial-4000000-notes/thesis.txt", "thesis");
  const std::string dead = mirror + "/.partial-2147483632-20260101000000000-00000001";
  File(dead + "/item_001/a.txt", "copied by a killed run");
  // The marker is what makes this folder removable; without it the folder would be kept like the
  // one above.
  VrWriteRunMarker(dead, 2147483632);
  TVrVersionCreateRequest request = Request("1", {w.Home / "work/a.txt"});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  request.RemoteMirrorRoot = mirror;
  TVrVersionCreateResponse created = w.Create(request);
  ASSERT_TRUE(created.Success) << created.Message;
  EXPECT_FALSE(PathExists(dead));
  EXPECT_EQ(test::ReadTextFile(mirror + "/.partial-4000000-notes/thesis.txt"), "thesis");
  // The marker must be gone from the finished copy, or a later sweep could take a complete version
  // for a dead run's leftover.
  EXPECT_FALSE(PathExists(mirror + "/" + created.Snapshot.StoragePath + "/.vr-run"));
  EXPECT_TRUE(FileExists(mirror + "/" + created.Snapshot.StoragePath + "/item_001/a.txt"));
}

// The store is the worker's, yet a person may keep entries there of any
// name. Entries only named like a dead run's partial copy or pending marker
// stay through every sweep; a run's own leftovers carry its marker (the
// killed-runs tests show that they still go). A version that fails after a
// person's file took the name of its pending marker leaves that file too.
TEST(VersionCommands, TheStoreSweepsAndDiscardsOnlyWhatItsOwnRunsMarked) {
  TWorker w;
  const std::string dead = "2147483632";
  // Each entry imitates a leftover of a dead run more or less closely. The last comes nearest: its
  // text has the same dead run number as its name and this worker's own database path, but
  // "another name" in its fourth line. It must stay as well.
  const std::map<std::string, std::string> persons = {
      {".partial-" + dead + "-20260101000000000-00000001/notes.txt", "a folder named like a partial copy"},
      {".partial-" + dead + "-notes", "a file named like a partial copy"},
      {".pending-" + dead + "-20260101000000000-00000001", "a file named like a pending marker"},
      {".pending-" + dead + "-20260101000000000-00000002", "/home/someone/notes\nline two\nline three\n"},
      {".pending-" + dead + "-x", "vr-pending\n" + dead + "\n0\nanother name\n" + w.Db + "\n"},
  };
  for (const auto& [name, text] : persons) File(w.Store + "/" + name, text);
  for (int i = 0; i < 20; ++i) File(w.Home / ("work/f" + std::to_string(i)), std::string(16 * 1024, 'x'));
  // The entries are in the store before this run, so its sweep meets them all.
  ASSERT_TRUE(w.Create(Request("1", {w.Home / "work"})).Success);

  // The second run is held once its partial folder is there, before its
  // pending marker is written (its files were just written, and a capture
  // waits until they hold still), and a person's file takes that name.
  File(w.Home / "work/f0", "changed");
  // The request is saved and the worker started by hand because the test needs the process id
  // while the run is still going; w.Create returns only with the finished response.
  const std::string requestFile = w.Home / "held.json";
  TVrHostContract::SaveVersionCreateRequestToFile(Request("2", {w.Home / "work"}), requestFile);
  test::TStartedChild held(test::StartProgram(
      "VorrelWorker", {"version-create", "--request", requestFile, "--response", w.Home / "held-response.json", "--db", w.Db},
      w.Home.Path()));
  std::string late;
  // The condition looks for a partial folder owned by the child and derives the marker name from
  // it by changing the prefix: with process 123, .partial-123-X gives .pending-123-X. The
  // assertion matters, since without a match late would stay empty and there would be no name for
  // the person's file.
  ASSERT_TRUE(test::StopChildWhen(held.Pid(), [&] {
    for (const std::string& name : w.StoreEntries())
      if (VrOwnerOfName(name, TVrHostLocalStorage::kPartialPrefix) == held.Pid())
        late = ".pending-" + std::to_string(held.Pid()) + "-" + VrRestOfOwnedName(name, TVrHostLocalStorage::kPartialPrefix);
    return !late.empty();
  }));
  File(w.Store + "/" + late, "the person's");
  // The child has to be continued before Wait, because a stopped process would never exit.
  test::ContinueChild(held.Pid());
  // The run cannot write its marker under a name that is taken, so it must fail and not overwrite
  // the file.
  EXPECT_EQ(held.Wait(), 1);

  const auto kept = [&](const std::string& name, const std::string& text) {
    return FileExists(w.Store + "/" + name) && test::ReadTextFile(w.Store + "/" + name) == text;
  };
  // First look, after the failed run has cleaned up after itself. The second look below comes
  // after another run, whose sweep meets a file named for a process that has ended by then.
  for (const auto& [name, text] : persons) EXPECT_TRUE(kept(name, text)) << name;
  EXPECT_TRUE(kept(late, "the person's")) << late;
  ASSERT_TRUE(w.Create(Request("3", {w.Home / "work"})).Success);
  for (const auto& [name, text] : persons) EXPECT_TRUE(kept(name, text)) << name;
  // The runs numbered 1 and 3 made versions; the held run 2 recorded none.
  EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "2\n");
}

// A relative mirror root is refused (StorageChoicesTheWorkerRefusesStoreNothing);
// an absolute one is recorded in its normal form, and a restore finds the
// mirror whatever the working folder it runs in.
TEST(VersionCommands, AMirrorRootIsRecordedNormalizedAndFoundFromAnyWorkingFolder) {
  TWorker w;
  File(w.Home / "work/a.txt", "a v1");
  ForceDirectories(w.Home / "first");
  ForceDirectories(w.Home / "second");
  const fs::path before = fs::current_path();
  TVrVersionCreateRequest request = Request("1", {w.Home / "work/a.txt"});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  // Normalizing drops "second/.." and "./", which leaves first/mirror, the form expected in the
  // database.
  request.RemoteMirrorRoot = w.Home / "second/../first/./mirror";
  fs::current_path(w.Home / "first");
  TVrVersionCreateResponse created = w.Create(request);
  // The working folder belongs to the whole test process. It is put back before the assertion,
  // which could otherwise leave the test early with the folder still changed for the tests after
  // it.
  fs::current_path(before);
  ASSERT_TRUE(created.Success) << created.Message;
  EXPECT_EQ(w.Sql("SELECT remote_mirror_root FROM vr_version_remote_storage"), w.Home / "first/mirror\n");

  // With the store's copy gone, the mirror is the only place the restore can read from, so its
  // success proves that the recorded root was found.
  SafeRemoveTree(w.Store + "/" + created.Snapshot.StoragePath);
  File(w.Home / "work/a.txt", "a v2");
  TVrRestoreRequest restore;
  restore.SnapshotId = created.Snapshot.Id;
  // The original path is occupied by "a v2", so overwriting must be allowed for "a v1" to return.
  restore.ConflictPolicy = TVrRestoreConflictPolicy::vrcpOverwrite;
  restore.Scope = TVrRestoreScope::vrrsSnapshot;
  restore.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
  fs::current_path(w.Home / "second");
  TVrRestoreResponse restored = w.Restore(restore);
  fs::current_path(before);
  EXPECT_TRUE(restored.Success) << restored.Message;
  EXPECT_EQ(test::ReadTextFile(w.Home / "work/a.txt"), "a v1");
}

// Folders the worker creates for a mirror are open to their owner only, while folders that were
// there before keep their permissions. The chmod below sets the parent to 0755 outright, so the
// check does not depend on the umask.
TEST(VersionCommands, MirroredVersionFoldersAreTheOwnersAlone) {
  TWorker w;
  File(w.Home / "work/docs/a.txt", "a");
  ForceDirectories(w.Home / "shared");
  ::chmod((w.Home / "shared").c_str(), 0755);
  TVrVersionCreateRequest request = Request("1", {w.Home / "work/docs"});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  request.RemoteMirrorRoot = w.Home / "shared/mirror";
  TVrVersionCreateResponse created = w.Create(request);
  ASSERT_TRUE(created.Success) << created.Message;
  // Keeps only the permission bits, without the file type. A path that cannot be read gives 0,
  // which matches none of the expected modes, so a missing folder fails the check.
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  EXPECT_EQ(mode(w.Home / "shared/mirror"), 0700u);
  EXPECT_EQ(mode(w.Home / "shared/mirror/" + created.Snapshot.StoragePath), 0700u);
  EXPECT_EQ(mode(w.Home / "shared"), 0755u) << "folders that were there keep their mode";
}

// The mirror is part of making the version: if it cannot be written, the local copy must not
// survive as a version either.
TEST(VersionCommands, AFailedMirrorLeavesNoVersionAnywhere) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  File(w.Home / "blocker", "a file where the mirror folder should go");
  TVrVersionCreateRequest request = Request("1", {w.Home / "work/a.txt"});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  // The parent of this path is a regular file, so creating the folder fails with "Not a
  // directory". The backend kind stays at its default here, and the request still gets as far as
  // creating the mirror folder.
  request.RemoteMirrorRoot = w.Home / "blocker/mirror";
  std::string response;
  TProcessResult r = w.Run("version-create", request, &TVrHostContract::SaveVersionCreateRequestToFile, response);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, "VorrelWorker error: Cannot create the mirror folder " + w.Home / "blocker/mirror" +
                          ": Not a directory\n");
  EXPECT_FALSE(PathExists(response));
  EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "0\n");
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
}

// Mirror settings that cannot be used end the run with exit code 1 before anything is stored. Each
// case spoils one setting and expects the message for that one.
TEST(VersionCommands, StorageChoicesTheWorkerRefusesStoreNothing) {
  struct TCase {
    TVrRemoteBackendKind Kind;
    std::string MirrorRoot;
    std::string Error;
  };
  // The first case has a usable root, so only the kind is at fault. Three spaces count as no root
  // at all. "~/m" is relative too, because the tilde is expanded by a shell and not by the file
  // system.
  const std::vector<TCase> cases = {
      {TVrRemoteBackendKind::vrbkNone, "/m", "A supported remote backend kind is required for local mirror storage."},
      {TVrRemoteBackendKind::vrbkFilesystem, "   ", "Remote mirror root is required for filesystem mirror storage."},
      // Taken against the working folder, it would mirror where nobody chose.
      {TVrRemoteBackendKind::vrbkFilesystem, "rel-mirror", "Remote mirror root must be an absolute path: rel-mirror"},
      {TVrRemoteBackendKind::vrbkFilesystem, "~/m", "Remote mirror root must be an absolute path: ~/m"},
  };
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  for (const TCase& c : cases) {
    TVrVersionCreateRequest request = Request("1", {w.Home / "work/a.txt"});
    request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
    request.RemoteBackendKind = c.Kind;
    request.RemoteMirrorRoot = c.MirrorRoot;
    // The S3 settings are filled in for every case, so no refusal can come from their absence.
    request.S3Endpoint = "https://s3.example";
    request.S3Bucket = "b";
    request.S3Region = "eu";
    request.S3AccessKey = "AK";
    request.S3SecretKey = "SK";
    std::string response;
    TProcessResult r = w.Run("version-create", request, &TVrHostContract::SaveVersionCreateRequestToFile, response);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.StdErr, "VorrelWorker error: " + c.Error + "\n");
    EXPECT_FALSE(PathExists(response));
  }
  EXPECT_EQ(w.Sql("SELECT (SELECT COUNT(*) FROM vr_history) + (SELECT COUNT(*) FROM vr_version)"), "0\n");
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
  EXPECT_FALSE(PathExists(w.Home / "rel-mirror"));

  // Policy "local" stores locally only, whatever the mirror settings say.
  TVrVersionCreateRequest local = Request("1", {w.Home / "work/a.txt"});
  // The S3 settings are incomplete, without a bucket or keys, yet this succeeds because the local
  // policy does not use them.
  local.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  local.S3Endpoint = "https://s3.example";
  TVrVersionCreateResponse created = w.Create(local);
  ASSERT_TRUE(created.Success) << created.Message;
  EXPECT_EQ(created.Snapshot.StorageKind, "local");
}

// A selected path finds the histories that cover it, here a file inside a versioned folder. The
// two folder names are chosen so that matching stored paths as SQL patterns would give a wrong
// hit.
TEST(VersionCommands, SelectionResolveFindsTheHistoriesOfSelectedPaths) {
  TWorker w;
  File(w.Home / "my_data%/f.txt", "f");
  File(w.Home / "myXdataY/g.txt", "g");
  TVrVersionCreateRequest request = Request("1", {w.Home / "my_data%"});
  request.HistoryName = "Data";
  TVrVersionCreateResponse created = w.Create(request);
  ASSERT_TRUE(created.Success) << created.Message;

  TVrSelectionResolveResponse found =
      w.Resolve({w.Home / "myXdataY/g.txt", w.Home / "my_data%/f.txt/", " " + w.Home / "gone "});
  ASSERT_TRUE(found.Success);
  EXPECT_EQ(found.Message, "Resolved 1 history stream(s) and 0 tracked set(s) for the current selection.");
  // The expected order is not that of the request, which gave myXdataY first, nor plain byte
  // order, in which 'X' (88) would come before '_' (95).
  EXPECT_EQ(found.SelectedPaths, (std::vector<std::string>{w.Home / "my_data%/f.txt", w.Home / "myXdataY/g.txt"}));
  EXPECT_EQ(found.ValidationErrors, std::vector<std::string>{"Path not found: " + w.Home / "gone"});
  ASSERT_EQ(found.VersionSets.size(), 1u);
  EXPECT_EQ(found.VersionSets[0].DisplayName, "Data");
  EXPECT_EQ(found.PrimaryHistoryId, created.VersionSet.Id);
  EXPECT_EQ(found.PrimaryTrackedSetId, 0);

  // Read as a LIKE pattern, "my_data%" matches "myXdataY": '_' takes the X and '%' takes the Y. A
  // path without any history is still a success, with 0 as the primary history id.
  TVrSelectionResolveResponse nothing = w.Resolve({w.Home / "myXdataY/g.txt"});
  EXPECT_TRUE(nothing.Success);
  EXPECT_TRUE(nothing.VersionSets.empty()) << "'_' and '%' in a stored folder are no wildcards";
  EXPECT_EQ(nothing.PrimaryHistoryId, 0);

  // When none of the paths exist the request fails, with one error for each path in the order
  // asked.
  TVrSelectionResolveResponse missing = w.Resolve({w.Home / "x", w.Home / "y"});
  EXPECT_FALSE(missing.Success);
  EXPECT_EQ(missing.Message, "Selection resolution failed validation.");
  EXPECT_EQ(missing.ValidationErrors,
            (std::vector<std::string>{"Path not found: " + w.Home / "x", "Path not found: " + w.Home / "y"}));
  TVrSelectionResolveResponse empty = w.Resolve({});
  EXPECT_EQ(empty.ValidationErrors, std::vector<std::string>{"Select one or more existing files or folders first."});
}

// A file rewritten in place, 1 MB at a time, while versions of it are taken:
// each version either holds one whole generation of it or fails naming it.
TEST(VersionCommands, AFileWrittenDuringTheCaptureIsNeverStoredTorn) {
  TWorker w;
  const std::string path = w.Home / "work/big.bin";
  // 16 chunks of 1 MB, 16,777,216 bytes in all. Each generation fills them with a single letter,
  // so a whole copy holds one repeated byte and a torn one holds at least two different bytes.
  constexpr std::size_t kChunk = 1 << 20, kChunks = 16;
  File(path, std::string(kChunk * kChunks, 'a'));
  std::atomic<bool> stop{false};
  // A writer that the machine stops for a tenth of a second in the middle
  // of a generation leaves a mixed file on the disk itself, which no copy
  // can tell from a whole one; a run during which that happened proves nothing.
  std::atomic<bool> stalled{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    std::string chunk(kChunk, 'a');
    for (int generation = 1; !stop; ++generation) {
      // Generation 1 writes 'b', 25 writes 'z' and 26 starts again at 'a', so neighbouring
      // generations always differ.
      std::fill(chunk.begin(), chunk.end(), static_cast<char>('a' + generation % 26));
      auto last = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < kChunks && !stop; ++i) {
        // Writing at fixed offsets without truncating keeps the size constant, so the size alone
        // can never reveal a torn copy.
        ASSERT_EQ(::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(i * kChunk)), static_cast<ssize_t>(kChunk));
        const auto now = std::chrono::steady_clock::now();
        // Only pauses after the first chunk count, since before it the file still holds the whole
        // previous generation. The limit lies a little below the tenth of a second named above.
        if (i > 0 && now - last >= std::chrono::milliseconds(90)) stalled = true;
        last = now;
      }
    }
    ::close(fd);
  });
  int failed = 0;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    std::string response;
    stalled = false;
    TProcessResult r = w.Run("version-create", Request(std::to_string(run), {path}),
                             &TVrHostContract::SaveVersionCreateRequestToFile, response);
    // Reset just before the run and read just after it, so the flag speaks for this run alone.
    const bool writerStalled = stalled;
    if (r.ExitCode != 0) {
      ++failed;
      EXPECT_EQ(r.StdErr, "VorrelWorker error: The file was being written all the while it was copied, so no whole "
                          "copy of it could be made: " + path + "\n");
      continue;
    }
    TVrVersionCreateResponse version = TVrHostContract::LoadVersionCreateResponseFromFile(response);
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string stored = ReadFileBytes(w.Store + "/" + version.Snapshot.StoragePath + "/item_001/big.bin");
    ASSERT_EQ(stored.size(), kChunk * kChunks);
    if (!writerStalled) {
      // Finds the first byte that differs from byte 0; npos means the whole file is one letter.
      // The size check above guarantees that byte 0 exists.
      EXPECT_EQ(stored.find_first_not_of(stored[0]), std::string::npos) << "a version holds a torn file";
    }
  }
  // The writer loops until it sees this flag, so it has to be set before the join.
  stop = true;
  writer.join();
  // Failed attempts leave nothing behind, and once the file holds still it is versioned.
  EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), std::to_string(6 - failed) + "\n");
  EXPECT_EQ(w.StoreEntries().size(), static_cast<std::size_t>(6 - failed));
  TVrVersionCreateResponse still = w.Create(Request("still", {path}));
  ASSERT_TRUE(still.Success) << still.Message;
  // The writer may have stopped in the middle of a generation, leaving mixed letters in the file.
  // The stored copy is therefore compared with the file itself and not checked for a single
  // letter.
  EXPECT_EQ(ReadFileBytes(w.Store + "/" + still.Snapshot.StoragePath + "/item_001/big.bin"), ReadFileBytes(path));
}

// The disk of the store or of the mirror fills up while a version is
// written: the run fails saying so, and leaves nothing behind (no partial
// folder in the store or the mirror, no version recorded, no run's journal),
// and the person's files are as they were. A version made once there is
// room again is whole.
TEST(VersionCommands, AVersionThatFillsItsDiskFailsSayingSoAndLeavesNothing) {
  for (const bool mirrorFull : {true, false}) {
    SCOPED_TRACE(mirrorFull ? "the mirror's disk" : "the store's disk");
    TWorker w;
    const std::string full = mirrorFull ? w.Home / "mirror" : w.Store;
    ForceDirectories(full);
    // Unmounts on every way out of the pass, failed assertions included. The guard is declared
    // after the worker, so it is destroyed first and the mount is detached before the worker's own
    // cleanup.
    struct TUnmount {
      std::string Path;
      ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    };
    // Mounting needs the rights to do so; without them the test fails here with the reason.
    ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0)
        << "cannot mount a small tmpfs at " << full << ": " << Reason();
    const TUnmount unmount{full};
    // Three files of 512 KB make 1.5 MB, more than the 1 MB disk holds, so the copy runs out of
    // room after it has begun.
    for (int i = 0; i < 3; ++i) File(w.Home / ("work/big-" + std::to_string(i)), std::string(512 * 1024, 'x'));
    const std::map<std::string, std::string> userFiles = Contents(w.Home / "work");
    TVrVersionCreateRequest request = Request("1", {w.Home / "work"});
    request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
    // Both passes ask for a mirror; they differ only in which side is mounted small. When the
    // store is the full side, the mirror folder may never have been created, so the check below
    // also accepts its absence.
    request.RemoteMirrorRoot = w.Home / "mirror";
    std::string response;
    const TProcessResult r = w.Run("version-create", request, &TVrHostContract::SaveVersionCreateRequestToFile, response);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.StdErr.find("No space left on device"), std::string::npos) << r.StdErr;
    EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "0\n");
    EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
    EXPECT_TRUE(!DirectoryExists(w.Home / "mirror") || fs::is_empty(w.Home / "mirror")) << "nothing in the mirror";
    EXPECT_TRUE(!DirectoryExists(w.Home / "appdata/Tarvon/run-journals") ||
                fs::is_empty(w.Home / "appdata/Tarvon/run-journals"));
    EXPECT_EQ(Contents(w.Home / "work"), userFiles);

    ::unlink((w.Home / "work/big-2").c_str());
    ::unlink((w.Home / "work/big-1").c_str());
    // With two of the files deleted, the remaining 512 KB fits into 1 MB. The same request now
    // succeeds only if the failed run gave back the space it had used.
    const TVrVersionCreateResponse made = w.Create(request);
    ASSERT_TRUE(made.Success) << made.Message;
    EXPECT_EQ(test::ReadTextFile(w.Home / "mirror/" + made.Snapshot.StoragePath + "/" + made.Targets.at(0).StoredPath +
                                 "/big-0"),
              std::string(512 * 1024, 'x'));
  }
}
