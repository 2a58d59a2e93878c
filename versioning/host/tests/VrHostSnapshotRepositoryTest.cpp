/*
 * Runs the snapshot repository against a real SQLite file in a temporary folder. Rows get in
 * through the repository or, where a test needs fixed times or odd states, by plain SQL; they are
 * read back through the repository or by a query on the file. The usual path is a history from
 * EnsureVersionSet, a version built for its id by Snapshot, CreateSnapshot to store it, then one
 * of the loading calls. Each test makes its own TDatabase, so no rows are shared and ids can be
 * written out as numbers.
 */
#include "versioning/host/VrHostSnapshotRepository.h"

#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostBootstrap.h"
#include "versioning/host/VrHostSecretProtector.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// The order of the members matters, as they are built from top to bottom and destroyed in reverse.
// Dir comes first because AppData and Path are made from it, and Repository last because it is
// built from Database's connection and transaction. AppData stays in force for the whole test, so
// a key sealed in it can be opened again in it.
struct TDatabase {
  test::TTempDir Dir;
  test::TScopedEnvironment AppData{"LOCALAPPDATA", Dir / "appdata"};
  std::string Path = Dir / "versioning.db";
  TVrHostDatabase Database = TVrHostBootstrap::EnsureDatabaseReady(Path);
  TVrHostSnapshotRepository Repository{Database.Connection(), Database.Transaction()};

  // Reaches the file by its path, not through Database's connection, so it sees only what has been
  // committed. Columns come back joined by "|" and a row ends in a line break.
  std::string Sql(const std::string& sql) { return test::Sqlite3Cli(Path, sql); }
  void Execute(const std::string& sql) { Database.Connection().Execute(sql); }
};

// The stored path is "item_001/" and the last part of the path: "/w/a.txt" gives "item_001/a.txt",
// and "/" gives just "item_001/". The prefix is the same for every target, so several targets of
// one version differ only by their last part.
TVrVersionTargetInfo Target(const std::string& path, TVrSourceKind kind) {
  TVrVersionTargetInfo target;
  target.OriginalPath = path;
  target.NormalizedPath = path;
  target.SourceKind = kind;
  target.StoredPath = "item_001/" + path.substr(path.rfind('/') + 1);
  return target;
}

// Sets no tracked set and no remote storage; a test that needs mirror settings adds them before
// CreateSnapshot.
TVrNewSnapshot Snapshot(std::int64_t historyId, std::vector<TVrVersionTargetInfo> targets) {
  TVrNewSnapshot snapshot;
  snapshot.HistoryId = historyId;
  snapshot.BranchName = "main";
  snapshot.VersionNumber = "1";
  snapshot.StorageKind = "local";
  snapshot.StoragePath = "V";
  snapshot.Targets = std::move(targets);
  return snapshot;
}

constexpr auto kFile = TVrSourceKind::vrskFile;
constexpr auto kFolder = TVrSourceKind::vrskDirectory;

// Keeps the order of the response, so a caller that compares names without regard to order sorts
// them first.
std::vector<std::string> HistoryNames(const TVrSelectionResolveResponse& response) {
  std::vector<std::string> names;
  for (const auto& item : response.VersionSets) names.push_back(item.DisplayName);
  return names;
}

}  // namespace

TEST(VrHostSnapshotRepository, HistoriesAreFoundByKeyAndRenamedOnlyByARealNewName) {
  TDatabase db;
  TVrHistoryInfo first = db.Repository.EnsureVersionSet("manual-1", "Docs");
  EXPECT_EQ(first.Id, 1);
  // A name that differs only in letter case, or is blank, leaves the stored name alone; "Papers"
  // below is a real change and replaces it.
  EXPECT_EQ(db.Repository.EnsureVersionSet("manual-1", "docs").DisplayName, "Docs");
  EXPECT_EQ(db.Repository.EnsureVersionSet("manual-1", "  ").DisplayName, "Docs");
  // The count of 1 shows that the calls so far share one row, found by its key; the last column
  // checks that they left its change time equal to its creation time.
  EXPECT_EQ(db.Sql("SELECT COUNT(*), display_name, updated_utc = created_utc FROM vr_history"), "1|Docs|1\n");
  EXPECT_EQ(db.Repository.EnsureVersionSet("manual-1", "Papers").DisplayName, "Papers");
  EXPECT_EQ(db.Repository.LoadVersionSetById(1).DisplayName, "Papers");
  // An id that is not there gives an empty result with Id 0, not an error. A tracked set id of 0
  // likewise gives no history.
  EXPECT_EQ(db.Repository.LoadVersionSetById(2).Id, 0);
  EXPECT_FALSE(db.Repository.EnsureTrackedSetVersionSet(0, "x").has_value());
  EXPECT_EQ(db.Repository.EnsureTrackedSetVersionSet(4, "Set").value().HistoryKey, "tracked-set-4");
  EXPECT_FALSE(db.Database.Transaction().Active()) << "each write committed its own transaction";
}

TEST(VrHostSnapshotRepository, AVersionIsRecordedWithItsTargetsAndProtectedKeys) {
  TDatabase db;
  const std::int64_t history = db.Repository.EnsureVersionSet("manual-1", "Docs").Id;
  TVrNewSnapshot snapshot = Snapshot(history, {Target("/w/a.txt", kFile), Target("/w/data", kFolder)});
  snapshot.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  snapshot.RemoteMirrorRoot = "/mirror";
  snapshot.S3AccessKey = "AKIDEXAMPLE";
  snapshot.S3SecretKey = "wJalrXUtnFEMI";
  TVrVersionInfo version = db.Repository.CreateSnapshot(snapshot);
  EXPECT_EQ(version.Id, 1);
  EXPECT_EQ(version.TargetCount, 2);
  // A version without a tracked set is stored with NULL, which the manifest and the list below
  // read back as 0.
  EXPECT_EQ(db.Sql("SELECT tracked_set_id IS NULL FROM vr_version"), "1\n");
  // The two empty fields in the expected row are the clear key columns, which must stay blank. The
  // closing 1 says that the protected column is filled and does not show the start of the access
  // key.
  EXPECT_EQ(db.Sql("SELECT remote_backend_kind, remote_mirror_root, s3_access_key, s3_secret_key, "
                   "s3_access_key_protected <> '' AND instr(s3_access_key_protected, 'AKID') = 0 FROM "
                   "vr_version_remote_storage"),
            "filesystem|/mirror|||1\n");

  TVrVersionRestoreManifest manifest = db.Repository.LoadRestoreManifest(1);
  EXPECT_EQ(manifest.Snapshot.Id, 1);
  EXPECT_EQ(manifest.Snapshot.TrackedSetId, 0);
  EXPECT_EQ(manifest.Snapshot.TargetSummary, "2 target(s): 1 file(s), 1 folder(s)");
  EXPECT_EQ(manifest.VersionSet.DisplayName, "Docs");
  EXPECT_EQ(manifest.RemoteBackendKind, "filesystem");
  EXPECT_EQ(manifest.S3AccessKey, "AKIDEXAMPLE");
  EXPECT_EQ(manifest.S3SecretKey, "wJalrXUtnFEMI");
  ASSERT_EQ(manifest.Targets.size(), 2u);
  EXPECT_EQ(manifest.Targets[1].StoredPath, "item_001/data");
  EXPECT_EQ(db.Repository.LoadRestoreManifest(9).Snapshot.Id, 0);

  // A version without targets is valid, and its summary counts zeros.
  TVrVersionInfo empty = db.Repository.CreateSnapshot(Snapshot(history, {}));
  TVrVersionListRequest list;
  list.HistoryId = history;
  TVrVersionListResponse versions;
  db.Repository.LoadSnapshots(list, versions);
  ASSERT_EQ(versions.Snapshots.size(), 2u);
  EXPECT_EQ(versions.Snapshots[0].Id, empty.Id) << "newest first; the higher id within one second";
  EXPECT_EQ(versions.Snapshots[0].TargetSummary, "0 target(s): 0 file(s), 0 folder(s)");
  EXPECT_EQ(versions.Snapshots[1].TrackedSetId, 0);
}

TEST(VrHostSnapshotRepository, HistoriesListNewestChangeFirstWithinTheLimit) {
  TDatabase db;
  // Written by SQL because the order depends on the times, which must be fixed here; two rows
  // share one time to test the tie.
  db.Execute("INSERT INTO vr_history (history_key, display_name, created_utc, updated_utc) VALUES "
             "('k1', 'old', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z'), "
             "('k2', 'new', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'), "
             "('k3', 'Also new', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  db.Execute("INSERT INTO vr_version (history_id, branch_name, version_number, storage_kind, storage_path, "
             "created_utc) VALUES (1, 'main', '1', 'local', 'V', '2024-06-01T00:00:00Z')");
  TVrHistoryListRequest request;
  TVrHistoryListResponse all;
  db.Repository.LoadVersionSets(request, all);
  ASSERT_EQ(all.VersionSets.size(), 3u);
  EXPECT_EQ(all.VersionSets[0].DisplayName, "Also new") << "same time: by name without regard to case";
  EXPECT_EQ(all.VersionSets[1].SnapshotCount, 0);
  EXPECT_EQ(all.VersionSets[1].LatestSnapshotUtc, "");
  EXPECT_EQ(all.VersionSets[2].SnapshotCount, 1);
  EXPECT_EQ(all.VersionSets[2].LatestSnapshotUtc, "2024-06-01T00:00:00Z");
  EXPECT_EQ(all.VersionSets[2].ModeName, "manual");
  request.Limit = 1;
  TVrHistoryListResponse one;
  db.Repository.LoadVersionSets(request, one);
  ASSERT_EQ(one.VersionSets.size(), 1u);
}

// A folder versioned by hand and through a tracked set has two histories,
// both named after the folder: the list and a version's details tell the
// tracked set's apart, where both read "Proj [manual]".
TEST(VrHostSnapshotRepository, ATrackedSetsHistoryIsToldFromAHistoryOfChosenItems) {
  TDatabase db;
  const std::int64_t manual = db.Repository.EnsureVersionSet("k-proj", "Proj").Id;
  // No tracked set with id 7 is inserted: the history is made from the id and the name alone.
  const std::optional<TVrHistoryInfo> tracked = db.Repository.EnsureTrackedSetVersionSet(7, "Proj");
  ASSERT_TRUE(tracked);
  // Snapshot leaves the version's tracked set unset, so the mode expected below has to come from
  // the history, not from the version.
  const TVrVersionInfo autoVersion = db.Repository.CreateSnapshot(Snapshot(tracked->Id, {}));
  db.Repository.CreateSnapshot(Snapshot(manual, {}));
  TVrHistoryListResponse all;
  db.Repository.LoadVersionSets(TVrHistoryListRequest{}, all);
  ASSERT_EQ(all.VersionSets.size(), 2u);
  // Keyed by id, since the two names are equal and the order of the two histories is not what is
  // tested.
  std::map<std::int64_t, std::string> modes;
  for (const TVrHistoryListItem& history : all.VersionSets) {
    EXPECT_EQ(history.DisplayName, "Proj");
    modes[history.Id] = history.ModeName;
  }
  EXPECT_EQ(modes[manual], "manual");
  EXPECT_EQ(modes[tracked->Id], "tracked set");
  TVrVersionDetailsRequest request;
  request.SnapshotId = autoVersion.Id;
  TVrVersionDetailsResponse details;
  db.Repository.LoadSnapshotDetails(request, details);
  EXPECT_EQ(details.VersionSet.ModeName, "tracked set");
}

TEST(VrHostSnapshotRepository, SelectionMatchesExactPathsAndWholeFolderPrefixes) {
  TDatabase db;
  auto version = [&](const std::string& name, std::vector<TVrVersionTargetInfo> targets) {
    db.Repository.CreateSnapshot(Snapshot(db.Repository.EnsureVersionSet("k-" + name, name).Id, std::move(targets)));
  };
  // The name holds "_" and "%", which are wildcards in SQL's LIKE. Used there unescaped,
  // "/x/my_data%/" would also match "/x/myXdataY/", with "_" standing for "X" and "%" for "Y".
  version("data", {Target("/x/my_data%", kFolder)});
  version("file", {Target("/x/my_data%/f.txt", kFile)});
  version("root", {Target("/", kFolder)});
  version("Upper", {Target("/x/Data", kFolder)});

  struct TCase {
    std::string Path;
    std::vector<std::string> Histories;
  };
  // Matching goes from a path up to the folders that hold it, not down: "/x/my_data%" finds "data"
  // but not "file", whose target lies below it. The root folder holds every path here, although
  // its own name already ends in the slash that other folders need added.
  const std::vector<TCase> cases = {
      {"/x/my_data%/f.txt", {"data", "file", "root"}},
      {"/x/my_data%", {"data", "root"}},
      {"/x/myXdataY/f.txt", {"root"}},  // "_" and "%" are plain characters
      {"/x/my_data%X/f.txt", {"root"}},  // a folder holds only what is below its own name
      {"/x/data/f.txt", {"root"}},       // letter case counts
      {"/x/Data/sub/f.txt", {"Upper", "root"}},
      {"/", {"root"}},
  };
  for (const TCase& c : cases) {
    TVrSelectionResolveResponse response;
    db.Repository.ResolveSelectionVersionSets({c.Path}, response);
    auto names = HistoryNames(response);
    std::sort(names.begin(), names.end());
    auto expected = c.Histories;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.Path;
  }
  TVrSelectionResolveResponse both;
  // The two paths give five matches, "data" and "root" twice and "file" once, which must come down
  // to three histories.
  db.Repository.ResolveSelectionVersionSets({"/x/my_data%", "/x/my_data%/f.txt"}, both);
  EXPECT_EQ(both.VersionSets.size(), 3u) << "a history found by two paths is listed once";
}

TEST(VrHostSnapshotRepository, SelectionFindsActiveTrackedSetsAndTheirFolders) {
  TDatabase db;
  // All three sets have the folder "/w/a_b" as a member. Docs is active and includes what is below
  // it, Gone is the same but inactive, and Shallow takes the folder without its children, plus the
  // one file x.txt.
  db.Execute(
      "INSERT INTO vr_tracked_set (id, history_id, name, mode, default_branch, is_active, credential_profile_id, "
      "s3_secret_key_protected, created_utc, updated_utc) VALUES "
      "(1, 0, 'Docs', 'selection', 'main', 1, 0, 'sealed', 'c', '2025-01-01T00:00:00Z'), "
      "(2, 0, 'Gone', 'selection', 'main', 0, 0, '', 'c', '2025-01-02T00:00:00Z'), "
      "(3, 0, 'Shallow', 'selection', 'main', 1, 0, '', 'c', '2025-01-03T00:00:00Z');"
      "INSERT INTO vr_tracked_set_member (tracked_set_id, original_path, normalized_path, source_kind, "
      "include_children) VALUES (1, '/w/a_b', '/w/a_b', 'directory', 1), (2, '/w/a_b', '/w/a_b', 'directory', 1), "
      "(3, '/w/a_b', '/w/a_b', 'directory', 0), (3, '/w/a_b/x.txt', '/w/a_b/x.txt', 'file', 1)");
  TVrSelectionResolveResponse inside;
  db.Repository.ResolveSelectionTrackedSets({"/w/a_b/y.txt"}, inside);
  ASSERT_EQ(inside.TrackedSets.size(), 1u);
  EXPECT_EQ(inside.TrackedSets[0].Name, "Docs");
  // The stored text "sealed" is not the output of ProtectSecret, so the flag tells only that
  // something is stored, without opening it.
  EXPECT_TRUE(inside.TrackedSets[0].HasS3SecretKey);
  EXPECT_EQ(inside.TrackedSets[0].S3SecretKey, "") << "keys never leave the database here";

  TVrSelectionResolveResponse exact;
  // Both sets match both paths, yet each is listed once. Shallow, with the later change time, is
  // expected first.
  db.Repository.ResolveSelectionTrackedSets({"/w/a_b/x.txt", "/w/a_b"}, exact);
  ASSERT_EQ(exact.TrackedSets.size(), 2u);
  EXPECT_EQ(exact.TrackedSets[0].Name, "Shallow");
  EXPECT_EQ(exact.TrackedSets[1].Name, "Docs");

  TVrSelectionResolveResponse neighbour;
  // "_" in the member's path must not match the "X" here.
  db.Repository.ResolveSelectionTrackedSets({"/w/aXb/y.txt"}, neighbour);
  EXPECT_TRUE(neighbour.TrackedSets.empty());
}

TEST(VrHostSnapshotRepository, AManifestWithoutMirrorSettingsFallsBackToTheTrackedSet) {
  TDatabase db;
  test::TScopedEnvironment access("VR_TEST_ACCESS", "env-access");
  test::TScopedEnvironment secret("VR_TEST_SECRET", "");  // unset
  // The blanks around VR_TEST_ACCESS are deliberate: the name has to be trimmed before the
  // variable can be found.
  db.Execute(
      "INSERT INTO vr_credential_profile (id, profile_name, provider_kind, access_key_env_name, "
      "secret_key_env_name, created_utc, updated_utc) VALUES (1, 'env', 's3_compatible_env', ' VR_TEST_ACCESS ', "
      "'VR_TEST_SECRET', 'c', 'u')");
  // Prepared with parameters because the access key is sealed while the test runs and the two sets
  // differ in three values. Set 1 has its own keys and no profile; set 2 names profile 1 and has
  // no access key of its own.
  TSqliteStatement insert = db.Database.Connection().Prepare(
      "INSERT INTO vr_tracked_set (id, history_id, name, mode, default_branch, storage_policy, remote_backend_kind, "
      "s3_endpoint, s3_bucket, s3_region, credential_profile_id, s3_access_key_protected, s3_secret_key, "
      "s3_key_prefix, created_utc, updated_utc) VALUES (:id, 1, 'Set', 'selection', 'main', 'local_mirror', "
      "'s3_compatible', 'https://s3', 'bucket', 'eu', :profile, :access, 'plain-secret', 'team', 'c', 'u')");
  insert.Bind(":id", std::int64_t{1}).Bind(":profile", std::int64_t{0}).Bind(":access", ProtectSecret("own-access"));
  insert.Execute();
  // SQLite refuses new bindings on a statement that has run until it is reset.
  insert.Reset();
  insert.Bind(":id", std::int64_t{2}).Bind(":profile", std::int64_t{1}).Bind(":access", "");
  insert.Execute();
  // Versions 1 and 2 have no remote storage row, so their settings must come from sets 1 and 2.
  // Version 3 belongs to set 1 as well but has a row of its own.
  db.Execute("INSERT INTO vr_history (id, history_key, display_name, created_utc, updated_utc) VALUES "
             "(1, 'k', 'n', 'c', 'u');"
             "INSERT INTO vr_version (id, history_id, tracked_set_id, branch_name, version_number, storage_kind, "
             "storage_path, created_utc) VALUES (1, 1, 1, 'main', '1', 'local', 'V', 'c'), "
             "(2, 1, 2, 'main', '2', 'local', 'W', 'c'), (3, 1, 1, 'main', '3', 'local', 'X', 'c');"
             "INSERT INTO vr_version_remote_storage (version_id, remote_backend_kind) VALUES (3, 'none')");

  TVrVersionRestoreManifest own = db.Repository.LoadRestoreManifest(1);
  EXPECT_EQ(own.RemoteBackendKind, "s3_compatible");
  EXPECT_EQ(own.S3Endpoint, "https://s3");
  EXPECT_EQ(own.S3AccessKey, "own-access");
  EXPECT_EQ(own.S3SecretKey, "plain-secret") << "a key stored in clear by other means is still read";
  EXPECT_EQ(own.S3KeyPrefix, "team");

  // Set 2 also holds "plain-secret" in its own row. With a profile named, that key is not used to
  // fill the gap, so the secret stays empty.
  TVrVersionRestoreManifest profile = db.Repository.LoadRestoreManifest(2);
  EXPECT_EQ(profile.S3AccessKey, "env-access");
  EXPECT_EQ(profile.S3SecretKey, "") << "an unset variable gives an empty key";

  // The presence of the row decides, not what it holds: the endpoint stays empty although set 1
  // has one.
  TVrVersionRestoreManifest none = db.Repository.LoadRestoreManifest(3);
  EXPECT_EQ(none.RemoteBackendKind, "none") << "a recorded 'none' is not replaced by the set's settings";
  EXPECT_EQ(none.S3Endpoint, "");
}
