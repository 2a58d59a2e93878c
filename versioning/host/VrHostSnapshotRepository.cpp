/*
 * Stores and reads the versioning records of one SQLite database: histories, versions with their
 * targets and remote settings, tracked sets with their members, and credential profiles. The free
 * reader functions turn the current row of a stepped query into a struct, finding columns by name,
 * and the repository methods prepare the SQL that has to supply those names. Methods that write
 * open a TVrHostWriteScope over the caller's transaction and commit it as their last database
 * step. A lookup that finds no row reports no error: the struct keeps its default Id, which
 * callers test with "Id < 1". Row readers report just whether a secret is stored; the hydrate
 * methods and LoadRestoreManifest fetch the secrets themselves.
 */
#include "VrHostSnapshotRepository.h"

#include "VrHostSecretProtector.h"
#include "VrHostWriteScope.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "versioning/sharedcore/VrPathUtils.h"

#include <cstdlib>
#include <functional>
#include <set>

namespace tarvon::vr {

namespace {

// Needs all five columns under these plain names. LoadSnapshotDetails cannot use it, because there
// "id" and "created_utc" belong to the version and the history's columns are renamed.
TVrHistoryInfo ReadHistoryRow(const TSqliteStatement& query) {
  TVrHistoryInfo history;
  history.Id = query.Int64("id");
  history.HistoryKey = query.Text("history_key");
  history.DisplayName = query.Text("display_name");
  history.CreatedUtc = query.Text("created_utc");
  history.UpdatedUtc = query.Text("updated_utc");
  return history;
}

// The version columns the list and the details select alike; the details
// take the history id from their history's own columns.
TVrSnapshotHistoryItem ReadSnapshotRow(const TSqliteStatement& query, std::int64_t historyId) {
  // The query must supply target_count, file_count and directory_count as aliases; they are
  // aggregates over the joined targets, not columns of vr_version.
  TVrSnapshotHistoryItem item;
  item.Id = query.Int64("id");
  item.HistoryId = historyId;
  item.TrackedSetId = query.Int64("tracked_set_id");  // NULL reads as 0
  item.BranchName = query.Text("branch_name");
  item.VersionNumber = query.Text("version_number");
  item.LabelText = query.Text("label_text");
  item.DescriptionText = query.Text("description_text");
  item.StorageKind = query.Text("storage_kind");
  item.StoragePath = query.Text("storage_path");
  item.CreatedUtc = query.Text("created_utc");
  item.TargetCount = query.Int("target_count");
  // The summary is built from the counts on every read and is not stored. File and folder counts
  // go into its text alone, so a caller that needs them as numbers reads them from the query
  // itself, as LoadSnapshotDetails does.
  item.TargetSummary = BuildTargetSummary(item.TargetCount, query.Int("file_count"), query.Int("directory_count"));
  return item;
}

// The LEFT JOIN keeps sets that use no credential profile. The text stops before any WHERE, so
// callers append their own clause, which must start with a space and use the alias "ts".
const char* const kTrackedSetSelect =
    "SELECT ts.*, cp.profile_name AS credential_profile_name FROM vr_tracked_set ts LEFT JOIN vr_credential_profile "
    "cp ON cp.id = ts.credential_profile_id";

// "(:f0, :f1, ...)" for the folders of one path; "('')" when there are none,
// which no stored folder equals.
std::string FolderList(std::size_t count) {
  if (count == 0) return "('')";
  std::string list = "(";
  // The names must match those AppendSelectionMatches binds, which counts from 0 in the same way:
  // a count of 2 gives "(:f0, :f1)".
  for (std::size_t i = 0; i < count; ++i) list += (i ? ", :f" : ":f") + std::to_string(i);
  return list + ")";
}

// Keys are needed only when a restore has to reach S3; keys that cannot be
// unlocked leave the manifest without them and say why, so a restore from the
// local store or a folder mirror still runs.
void UnlockKeys(TVrVersionRestoreManifest& manifest, const std::function<void(TVrVersionRestoreManifest&)>& read) {
  // Cleared before the read, so a reader that finds no source and assigns nothing leaves no keys
  // behind and no error text either.
  manifest.S3AccessKey.clear();
  manifest.S3SecretKey.clear();
  manifest.S3KeysError.clear();
  try {
    // Runs the reader at once, inside this call. The lambdas passed in capture local variables by
    // reference and rely on that.
    read(manifest);
  } catch (const std::exception&) {
    // The access key may already be set when reading the secret key throws. Clearing both keeps
    // half a key pair out of the manifest.
    manifest.S3AccessKey.clear();
    manifest.S3SecretKey.clear();
    manifest.S3KeysError =
        "The S3 keys stored with this version cannot be unlocked: they were sealed under another user's key file "
        "or have been changed.";
  }
}

}  // namespace

// Lists the folders above a path, from the root down, without the path itself: "/data/a/b.txt"
// gives "/", "/data" and "/data/a". The path must be absolute, with single forward slashes and no
// slash at the end; "/data/" would list "/data" as a folder above itself.
std::vector<std::string> EnclosingFolders(const std::string& normalizedPath) {
  std::vector<std::string> folders;
  // The root has nothing above it, and an empty or relative path has no known folders. Both give
  // an empty list, for which FolderList has its own form.
  if (normalizedPath.size() < 2 || normalizedPath[0] != '/') return folders;
  folders.push_back("/");
  // Starts at 1 because the root was added above. Cutting just before each slash leaves whole
  // segments: in "/data/a/b.txt" the slashes at 5 and 7 give "/data" and "/data/a".
  for (std::size_t i = 1; i < normalizedPath.size(); ++i)
    if (normalizedPath[i] == '/') folders.push_back(normalizedPath.substr(0, i));
  return folders;
}

// Prints the three counts as given and does not check that they add up: 3, 2 and 1 give "3
// target(s): 2 file(s), 1 folder(s)". A target whose kind is neither file nor directory shows in
// the first number alone.
std::string BuildTargetSummary(int targetCount, int fileCount, int directoryCount) {
  return std::to_string(targetCount) + " target(s): " + std::to_string(fileCount) + " file(s), " +
         std::to_string(directoryCount) + " folder(s)";
}

// The kind a person tells a history by: a tracked set's own (its automatic
// versions and those made of the set) or the versions made of chosen items.
// Both carry the name of the folder they hold, so without it two histories
// of one folder read the same.
std::string HistoryModeName(const std::string& historyKey) {
  // The kind is read from the key's prefix, as no column holds it. EnsureTrackedSetVersionSet
  // builds its keys with "tracked-set-", so "tracked-set-7" reads as "tracked set"; changing the
  // prefix in one place needs the same change in the other.
  return StartsWith(historyKey, "tracked-set-") || StartsWith(historyKey, "tracked-pending-") ? "tracked set" : "manual";
}

// Serves queries that add the aliases snapshot_count and latest_snapshot_utc to the history's own
// columns. What the count covers is up to the query: all versions in LoadVersionSets, just the
// matching ones in ResolveSelectionVersionSets.
TVrHistoryListItem ReadVersionSetFromQuery(const TSqliteStatement& query) {
  TVrHistoryListItem item;
  // Assigns the base part of the item alone; the mode name and the two aggregates are set below.
  static_cast<TVrHistoryInfo&>(item) = ReadHistoryRow(query);
  item.ModeName = HistoryModeName(item.HistoryKey);
  item.SnapshotCount = query.Int("snapshot_count");
  item.LatestSnapshotUtc = query.Text("latest_snapshot_utc");
  return item;
}

// For rows that carry the version's own history_id column, as those of LoadSnapshots do.
TVrSnapshotHistoryItem ReadSnapshotFromQuery(const TSqliteStatement& query) {
  return ReadSnapshotRow(query, query.Int64("history_id"));
}

// Needs every vr_tracked_set column plus the alias credential_profile_name, as kTrackedSetSelect
// gives them. Members is not filled, since members are rows of another table; LoadTrackedSet and
// ListTrackedSets add them afterwards.
TVrTrackedSet ReadTrackedSetFromQuery(const TSqliteStatement& query) {
  TVrTrackedSet set;
  set.Id = query.Int64("id");
  set.HistoryId = query.Int64("history_id");
  set.Name = query.Text("name");
  set.Description = query.Text("description");
  set.Mode = VrTrackedSetModeFromString(query.Text("mode"));
  set.DefaultBranch = query.Text("default_branch");
  set.RespectGitIgnore = query.Bool("respect_gitignore");
  set.AutoVersionEnabled = query.Bool("auto_version_enabled");
  set.AutoVersionDebounceSec = query.Int("auto_version_debounce_sec");
  set.StoragePolicy = VrStoragePolicyFromString(query.Text("storage_policy"));
  set.RemoteBackendKind = VrRemoteBackendKindFromString(query.Text("remote_backend_kind"));
  set.RemoteMirrorRoot = query.Text("remote_mirror_root");
  set.S3Endpoint = query.Text("s3_endpoint");
  set.S3Bucket = query.Text("s3_bucket");
  set.S3Region = query.Text("s3_region");
  // A set without a profile gives 0 here, which LoadRestoreManifest takes as a sign to use the
  // set's own keys.
  set.CredentialProfileId = query.Int64("credential_profile_id");
  set.CredentialProfileName = query.Text("credential_profile_name");
  // Both columns of a key are looked at, but just a yes or no leaves this function.
  // HydrateTrackedSetSecrets later uses the flag to decide whether to read the key at all.
  set.HasS3AccessKey = HasStoredSecret(query.Text("s3_access_key"), query.Text("s3_access_key_protected"));
  set.HasS3SecretKey = HasStoredSecret(query.Text("s3_secret_key"), query.Text("s3_secret_key_protected"));
  set.S3KeyPrefix = query.Text("s3_key_prefix");
  set.IsActive = query.Bool("is_active");
  set.CreatedUtc = query.Text("created_utc");
  set.UpdatedUtc = query.Text("updated_utc");
  return set;
}

// sort_order is not copied. The order of the vector LoadTrackedSetMembers returns is what carries
// it.
TVrTrackedSetMember ReadTrackedSetMemberFromQuery(const TSqliteStatement& query) {
  TVrTrackedSetMember member;
  member.Id = query.Int64("id");
  member.OriginalPath = query.Text("original_path");
  member.NormalizedPath = query.Text("normalized_path");
  member.SourceKind = VrSourceKindFromString(query.Text("source_kind"));
  member.IncludeChildren = query.Bool("include_children");
  return member;
}

// Works on a plain "SELECT *" of the profile table, since no joined column is needed.
TVrCredentialProfile ReadCredentialProfileFromQuery(const TSqliteStatement& query) {
  TVrCredentialProfile profile;
  profile.Id = query.Int64("id");
  profile.ProfileName = query.Text("profile_name");
  profile.ProviderKind = VrCredentialProviderKindFromString(query.Text("provider_kind"));
  profile.Notes = query.Text("notes");
  // These flags speak of keys stored in the database. A profile that takes its keys from
  // environment variables is resolved through the two variable names below, whatever the flags
  // say.
  profile.HasAccessKey = HasStoredSecret(query.Text("access_key"), query.Text("access_key_protected"));
  profile.HasSecretKey = HasStoredSecret(query.Text("secret_key"), query.Text("secret_key_protected"));
  profile.AccessKeyEnvName = query.Text("access_key_env_name");
  profile.SecretKeyEnvName = query.Text("secret_key_env_name");
  profile.RotationCount = query.Int("rotation_count");
  profile.LastRotatedUtc = query.Text("last_rotated_utc");
  profile.IsActive = query.Bool("is_active");
  profile.CreatedUtc = query.Text("created_utc");
  profile.UpdatedUtc = query.Text("updated_utc");
  return profile;
}

// Opens neither the database nor a transaction: the caller supplies both, and each write scope is
// built over the transaction given here.
TVrHostSnapshotRepository::TVrHostSnapshotRepository(TSqliteDatabase& connection, TSqliteTransaction& transaction)
    : FConnection(connection), FTransaction(transaction) {}

// Finds the history with this key, or makes it, and returns it as it stands after the call. The
// key decides identity; the display name can change from call to call.
TVrHistoryInfo TVrHostSnapshotRepository::EnsureVersionSet(const std::string& historyKey,
                                                           const std::string& displayName) {
  const std::string now = BuildUtcTimestamp();
  // Opened before the lookup, so that finding no row and inserting one happen under the same write
  // lock. Otherwise another process could add the same key in between.
  TVrHostWriteScope scope(FTransaction);
  TVrHistoryInfo history;
  {
    TSqliteStatement query = FConnection.Prepare(
        "SELECT id, history_key, display_name, created_utc, updated_utc FROM vr_history WHERE history_key = "
        ":history_key");
    query.Bind(":history_key", historyKey);
    if (query.Step()) history = ReadHistoryRow(query);
  }
  // Still below 1 when the lookup returned no row.
  if (history.Id < 1) {
    TSqliteStatement insert = FConnection.Prepare(
        "INSERT INTO vr_history (history_key, display_name, created_utc, updated_utc) VALUES (:history_key, "
        ":display_name, :created_utc, :updated_utc)");
    insert.Bind(":history_key", historyKey).Bind(":display_name", displayName);
    insert.Bind(":created_utc", now).Bind(":updated_utc", now);
    insert.Execute();
    // Read straight after the insert, because the next insert on this connection would replace the
    // value.
    history.Id = FConnection.LastInsertRowId();
    history.HistoryKey = historyKey;
    history.DisplayName = displayName;
    history.CreatedUtc = now;
    history.UpdatedUtc = now;
  } else if (!Trim(displayName).empty() && !EqualsIgnoreCase(displayName, history.DisplayName)) {
    // Reached for a name that is not blank and differs by more than letter case. With "Docs"
    // stored, "docs" or a blank name writes nothing, so updated_utc stays and the history keeps
    // its place in LoadVersionSets.
    TSqliteStatement update = FConnection.Prepare(
        "UPDATE vr_history SET display_name = :display_name, updated_utc = :updated_utc WHERE id = :id");
    update.Bind(":display_name", displayName).Bind(":updated_utc", now).Bind(":id", history.Id);
    update.Execute();
    history.DisplayName = displayName;
    history.UpdatedUtc = now;
  }
  scope.Commit();
  return history;
}

// Gives a tracked set its history and records the link in the set's row. An id below 1 gives
// nullopt and touches nothing.
std::optional<TVrHistoryInfo> TVrHostSnapshotRepository::EnsureTrackedSetVersionSet(std::int64_t trackedSetId,
                                                                                     const std::string& displayName) {
  if (trackedSetId < 1) return std::nullopt;
  // The key comes from the set's id, not its name, so a renamed set keeps its history and just the
  // display name follows: set 7 always maps to "tracked-set-7".
  TVrHistoryInfo history = EnsureVersionSet("tracked-set-" + std::to_string(trackedSetId), displayName);
  if (history.Id > 0) {
    // EnsureVersionSet has already committed its own scope; this one covers the link alone. The
    // update runs on every call, so it also refreshes updated_utc, by which the set lists are
    // sorted.
    TVrHostWriteScope scope(FTransaction);
    TSqliteStatement update = FConnection.Prepare(
        "UPDATE vr_tracked_set SET history_id = :history_id, updated_utc = :updated_utc WHERE id = :id");
    update.Bind(":history_id", history.Id).Bind(":updated_utc", BuildUtcTimestamp()).Bind(":id", trackedSetId);
    update.Execute();
    scope.Commit();
  }
  return history;
}

// An unknown id gives a default history rather than an error, so callers have to check Id.
TVrHistoryInfo TVrHostSnapshotRepository::LoadVersionSetById(std::int64_t historyId) {
  TSqliteStatement query = FConnection.Prepare(
      "SELECT id, history_key, display_name, created_utc, updated_utc FROM vr_history WHERE id = :id");
  query.Bind(":id", historyId);
  return query.Step() ? ReadHistoryRow(query) : TVrHistoryInfo{};
}

// Writes one version as a unit: the version row, a row for each target, the history's new time and
// the remote settings. The version row comes first because the target and remote rows carry its
// id.
TVrVersionInfo TVrHostSnapshotRepository::CreateSnapshot(const TVrNewSnapshot& s) {
  // One timestamp serves both the version's created_utc and the history's updated_utc, so the two
  // agree exactly.
  const std::string now = BuildUtcTimestamp();
  // Sealed before the write lock is taken: the key file may have to be made.
  const std::string accessKeyProtected = ProtectSecret(s.S3AccessKey);
  const std::string secretKeyProtected = ProtectSecret(s.S3SecretKey);
  TVrHostWriteScope scope(FTransaction);
  TVrVersionInfo version;
  {
    TSqliteStatement insert = FConnection.Prepare(
        "INSERT INTO vr_version (history_id, tracked_set_id, branch_name, version_number, label_text, "
        "description_text, storage_kind, storage_path, created_utc) VALUES (:history_id, :tracked_set_id, "
        ":branch_name, :version_number, :label_text, :description_text, :storage_kind, :storage_path, "
        ":created_utc)");
    insert.Bind(":history_id", s.HistoryId);
    // A version made outside a tracked set stores NULL rather than 0 or a negative id.
    // ReadSnapshotRow turns it back into 0.
    if (s.TrackedSetId < 1)
      insert.BindNull(":tracked_set_id");
    else
      insert.Bind(":tracked_set_id", s.TrackedSetId);
    insert.Bind(":branch_name", s.BranchName).Bind(":version_number", s.VersionNumber);
    insert.Bind(":label_text", s.LabelText).Bind(":description_text", s.DescriptionText);
    insert.Bind(":storage_kind", s.StorageKind).Bind(":storage_path", s.StoragePath).Bind(":created_utc", now);
    insert.Execute();
  }
  // Must be taken before the target rows go in, since each of those inserts changes the last row
  // id.
  version.Id = FConnection.LastInsertRowId();
  version.HistoryId = s.HistoryId;
  version.TrackedSetId = s.TrackedSetId;
  version.BranchName = s.BranchName;
  version.VersionNumber = s.VersionNumber;
  version.LabelText = s.LabelText;
  version.DescriptionText = s.DescriptionText;
  version.StorageKind = s.StorageKind;
  version.StoragePath = s.StoragePath;
  version.CreatedUtc = now;
  // Counted from the request, as the target rows are not written yet. The read methods count the
  // stored rows instead.
  version.TargetCount = static_cast<std::int32_t>(s.Targets.size());

  // Prepared once and run again for each target. A version without targets skips the loop and is
  // still stored.
  TSqliteStatement target = FConnection.Prepare(
      "INSERT INTO vr_version_target (version_id, original_path, normalized_path, source_kind, stored_path) VALUES "
      "(:version_id, :original_path, :normalized_path, :source_kind, :stored_path)");
  for (const TVrVersionTargetInfo& t : s.Targets) {
    // SQLite refuses new bindings on a statement that has run and was not reset. All five
    // parameters are bound again on each pass, so no value carries over from the target before.
    target.Reset();
    target.Bind(":version_id", version.Id).Bind(":original_path", t.OriginalPath);
    target.Bind(":normalized_path", t.NormalizedPath).Bind(":source_kind", VrSourceKindToString(t.SourceKind));
    target.Bind(":stored_path", t.StoredPath);
    target.Execute();
  }
  {
    // Moves the history to the front of LoadVersionSets, which sorts by updated_utc with the
    // newest first.
    TSqliteStatement touch = FConnection.Prepare("UPDATE vr_history SET updated_utc = :updated_utc WHERE id = :id");
    touch.Bind(":updated_utc", now).Bind(":id", s.HistoryId);
    touch.Execute();
  }
  {
    // The remote settings are copied into a row of the version's own, so later edits to the
    // tracked set do not change where this version is restored from. LoadRestoreManifest reads
    // this row first.
    TSqliteStatement remote = FConnection.Prepare(
        "INSERT INTO vr_version_remote_storage (version_id, remote_backend_kind, remote_mirror_root, s3_endpoint, "
        "s3_bucket, s3_region, s3_access_key, s3_access_key_protected, s3_secret_key, s3_secret_key_protected, "
        "s3_key_prefix) VALUES (:version_id, :remote_backend_kind, :remote_mirror_root, :s3_endpoint, :s3_bucket, "
        ":s3_region, :s3_access_key, :s3_access_key_protected, :s3_secret_key, :s3_secret_key_protected, "
        ":s3_key_prefix)");
    remote.Bind(":version_id", version.Id);
    remote.Bind(":remote_backend_kind", VrRemoteBackendKindToString(s.RemoteBackendKind));
    remote.Bind(":remote_mirror_root", s.RemoteMirrorRoot).Bind(":s3_endpoint", s.S3Endpoint);
    remote.Bind(":s3_bucket", s.S3Bucket).Bind(":s3_region", s.S3Region);
    remote.Bind(":s3_access_key", "").Bind(":s3_access_key_protected", accessKeyProtected);
    remote.Bind(":s3_secret_key", "").Bind(":s3_secret_key_protected", secretKeyProtected);
    remote.Bind(":s3_key_prefix", s.S3KeyPrefix);
    remote.Execute();
  }
  // An exception in any step above leaves the method before this line, so the scope ends
  // uncommitted and no version is returned.
  scope.Commit();
  return version;
}

// The placeholder histories an earlier version made beside each new tracked
// set ("tracked-pending-…"), which no set points at, are not listed while
// they hold no version: they stay in the database, as every history does.
void TVrHostSnapshotRepository::LoadVersionSets(const TVrHistoryListRequest& request,
                                                TVrHistoryListResponse& response) {
  // The LEFT JOIN keeps histories that hold no version. For them COUNT(s.id) skips the NULL and
  // gives 0, and COALESCE turns the missing latest time into ''. The name and then the id settle
  // the order of histories with equal times.
  TSqliteStatement query = FConnection.Prepare(
      "SELECT vs.id, vs.history_key, vs.display_name, vs.created_utc, vs.updated_utc, COUNT(s.id) AS "
      "snapshot_count, COALESCE(MAX(s.created_utc), '') AS latest_snapshot_utc FROM vr_history vs LEFT JOIN "
      "vr_version s ON s.history_id = vs.id GROUP BY vs.id, vs.history_key, vs.display_name, vs.created_utc, "
      "vs.updated_utc HAVING NOT (vs.history_key LIKE 'tracked-pending-%' AND COUNT(s.id) = 0) ORDER BY "
      "vs.updated_utc DESC, vs.display_name COLLATE NOCASE ASC, vs.id ASC LIMIT :limit");
  // Passed on as given: SQLite returns no rows for 0 and takes a negative limit as no limit.
  query.Bind(":limit", request.Limit);
  while (query.Step()) response.VersionSets.push_back(ReadVersionSetFromQuery(query));
}

void TVrHostSnapshotRepository::LoadSnapshots(const TVrVersionListRequest& request, TVrVersionListResponse& response) {
  // The join gives one row per target and the grouping folds them into one per version: two files
  // and a folder make three rows, counted as 3, 2 and 1. A version without targets still has one
  // row, with a NULL target, which counts as 0 in all three. Versions with the same created_utc
  // are ordered by id, the later one first.
  TSqliteStatement query = FConnection.Prepare(
      "SELECT s.id, s.history_id, s.tracked_set_id, s.branch_name, s.version_number, s.label_text, "
      "s.description_text, s.storage_kind, s.storage_path, s.created_utc, COUNT(t.id) AS target_count, SUM(CASE "
      "WHEN t.source_kind = 'file' THEN 1 ELSE 0 END) AS file_count, SUM(CASE WHEN t.source_kind = 'directory' "
      "THEN 1 ELSE 0 END) AS directory_count FROM vr_version s LEFT JOIN vr_version_target t ON t.version_id = "
      "s.id WHERE s.history_id = :history_id GROUP BY s.id, s.history_id, s.tracked_set_id, s.branch_name, "
      "s.version_number, s.label_text, s.description_text, s.storage_kind, s.storage_path, s.created_utc ORDER BY "
      "s.created_utc DESC, s.id DESC");
  query.Bind(":history_id", request.HistoryId);
  while (query.Step()) response.Snapshots.push_back(ReadSnapshotFromQuery(query));
}

// Fills the response with one version, its history, a storage summary and its targets. An unknown
// version leaves the response as it came.
void TVrHostSnapshotRepository::LoadSnapshotDetails(const TVrVersionDetailsRequest& request,
                                                    TVrVersionDetailsResponse& response) {
  {
    // The history's columns are renamed so that the version keeps the plain names ReadSnapshotRow
    // expects. The history's version count and latest time need their own subqueries, because the
    // outer query is narrowed to a single version.
    TSqliteStatement query = FConnection.Prepare(
        "SELECT vs.id AS version_set_id, vs.history_key, vs.display_name, vs.created_utc AS set_created_utc, "
        "vs.updated_utc AS set_updated_utc, (SELECT COUNT(*) FROM vr_version WHERE history_id = vs.id) AS "
        "snapshot_count, COALESCE((SELECT MAX(created_utc) FROM vr_version WHERE history_id = vs.id), '') AS "
        "latest_snapshot_utc, s.id, s.tracked_set_id, s.branch_name, s.version_number, s.label_text, "
        "s.description_text, s.storage_kind, s.storage_path, s.created_utc, COUNT(t.id) AS target_count, SUM(CASE "
        "WHEN t.source_kind = 'file' THEN 1 ELSE 0 END) AS file_count, SUM(CASE WHEN t.source_kind = 'directory' "
        "THEN 1 ELSE 0 END) AS directory_count FROM vr_version s JOIN vr_history vs ON vs.id = s.history_id LEFT "
        "JOIN vr_version_target t ON t.version_id = s.id WHERE s.id = :snapshot_id GROUP BY vs.id, vs.history_key, "
        "vs.display_name, vs.created_utc, vs.updated_utc, s.id, s.tracked_set_id, s.branch_name, s.version_number, "
        "s.label_text, s.description_text, s.storage_kind, s.storage_path, s.created_utc");
    query.Bind(":snapshot_id", request.SnapshotId);
    // No row also covers a version whose history is gone, since that join is an inner one.
    if (!query.Step()) return;
    TVrHistoryListItem& set = response.VersionSet;
    set.Id = query.Int64("version_set_id");
    set.HistoryKey = query.Text("history_key");
    set.DisplayName = query.Text("display_name");
    set.CreatedUtc = query.Text("set_created_utc");
    set.UpdatedUtc = query.Text("set_updated_utc");
    set.ModeName = HistoryModeName(set.HistoryKey);
    set.SnapshotCount = query.Int("snapshot_count");
    set.LatestSnapshotUtc = query.Text("latest_snapshot_utc");

    // Stores the version in the response and binds the reference to that stored copy, from which
    // the summary below is filled. set.Id must already be set, as the row has no history_id
    // column.
    const TVrSnapshotHistoryItem& version = response.Snapshot = ReadSnapshotRow(query, set.Id);
    TVrStorageSummary& summary = response.StorageSummary;
    summary.StorageKind = version.StorageKind;
    summary.StoragePath = version.StoragePath;
    summary.TargetCount = version.TargetCount;
    summary.FileTargetCount = query.Int("file_count");
    summary.DirectoryTargetCount = query.Int("directory_count");
  }
  if (response.Snapshot.Id < 1) return;
  // The id order is the order in which CreateSnapshot inserted the targets.
  TSqliteStatement targets = FConnection.Prepare(
      "SELECT original_path, normalized_path, source_kind, stored_path FROM vr_version_target WHERE version_id = "
      ":snapshot_id ORDER BY id ASC");
  targets.Bind(":snapshot_id", request.SnapshotId);
  while (targets.Step()) {
    TVrVersionTargetInfo& target = response.Targets.emplace_back();
    target.OriginalPath = targets.Text("original_path");
    target.NormalizedPath = targets.Text("normalized_path");
    target.SourceKind = VrSourceKindFromString(targets.Text("source_kind"));
    target.StoredPath = targets.Text("stored_path");
  }
}

// Runs one query per selected path and appends the items not yet in the list. The sql must contain
// "%s" where the folder list goes and use :selected_path for the path; read turns a row into an
// item. The query's ORDER BY holds within one path, so matches of the first path come before new
// ones of the second.
template <class TItem>
void TVrHostSnapshotRepository::AppendSelectionMatches(const std::vector<std::string>& paths, const std::string& sql,
                                                       TItem (*read)(const TSqliteStatement&),
                                                       std::vector<TItem>& list) {
  // Starts with the ids already in the list, so an item the caller put there is not added again.
  std::set<std::int64_t> taken;
  for (const TItem& item : list) taken.insert(item.Id);
  const std::size_t placeholder = sql.find("%s");
  for (const std::string& path : paths) {
    // A stored folder holds the path when it is one of the path's enclosing
    // folders: an exact test on whole segments, where LIKE would take "_" and
    // "%" in folder names for wildcards and ignore letter case.
    const std::vector<std::string> folders = EnclosingFolders(path);
    // Prepared anew for each path, because the number of placeholders depends on its depth:
    // "/data/a.txt" has the folders "/" and "/data" and gives "IN (:f0, :f1)". Just placeholder
    // names are joined into the SQL; the folder names themselves are bound.
    TSqliteStatement query = FConnection.Prepare(sql.substr(0, placeholder) + FolderList(folders.size()) +
                                                 sql.substr(placeholder + 2));
    // The path needs its own comparison, since EnclosingFolders leaves it out of the list.
    query.Bind(":selected_path", path);
    for (std::size_t i = 0; i < folders.size(); ++i) query.Bind((":f" + std::to_string(i)).c_str(), folders[i]);
    while (query.Step()) {
      TItem item = read(query);
      // insert reports true the first time an id is seen. A history that holds two of the selected
      // files is thus listed once, at the place the first of them gave it.
      if (taken.insert(item.Id).second) list.push_back(std::move(item));
    }
  }
}

void TVrHostSnapshotRepository::ResolveSelectionVersionSets(const std::vector<std::string>& paths,
                                                            TVrSelectionResolveResponse& response) {
  // A target matches when it is the selected path itself, or a folder somewhere above it.
  // COUNT(DISTINCT s.id) counts a version once even if several of its targets match. Versions
  // without a match are filtered out before counting, so a history with five versions, two of
  // which hold the path, shows 2 here.
  AppendSelectionMatches(
      paths,
      "SELECT vs.id, vs.history_key, vs.display_name, vs.created_utc, vs.updated_utc, COUNT(DISTINCT s.id) AS "
      "snapshot_count, COALESCE(MAX(s.created_utc), '') AS latest_snapshot_utc FROM vr_history vs JOIN vr_version s "
      "ON s.history_id = vs.id JOIN vr_version_target t ON t.version_id = s.id WHERE (t.normalized_path = "
      ":selected_path) OR (t.source_kind = 'directory' AND t.normalized_path IN %s) GROUP BY vs.id, "
      "vs.history_key, vs.display_name, vs.created_utc, vs.updated_utc ORDER BY COALESCE(MAX(s.created_utc), "
      "vs.updated_utc) DESC, vs.display_name COLLATE NOCASE ASC, vs.id ASC",
      ReadVersionSetFromQuery, response.VersionSets);
}

void TVrHostSnapshotRepository::ResolveSelectionTrackedSets(const std::vector<std::string>& paths,
                                                            TVrSelectionResolveResponse& response) {
  // Only active sets are considered. A folder member covers what lies below it if include_children
  // is 1; with 0 it matches just when the folder itself is selected. DISTINCT keeps a set with
  // several matching members to one row. The sets come back without their members.
  AppendSelectionMatches(
      paths,
      "SELECT DISTINCT ts.*, cp.profile_name AS credential_profile_name FROM vr_tracked_set ts LEFT JOIN "
      "vr_credential_profile cp ON cp.id = ts.credential_profile_id JOIN vr_tracked_set_member tm ON "
      "tm.tracked_set_id = ts.id WHERE ts.is_active = 1 AND (tm.normalized_path = :selected_path OR "
      "(tm.source_kind = 'directory' AND tm.include_children = 1 AND tm.normalized_path IN %s)) ORDER BY "
      "ts.updated_utc DESC, ts.name COLLATE NOCASE ASC, ts.id ASC",
      ReadTrackedSetFromQuery, response.TrackedSets);
}

// Loads a set whether it is active or not, unlike ListTrackedSets with its default filter, so the
// caller has to look at IsActive where that matters.
void TVrHostSnapshotRepository::LoadTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) {
  {
    TSqliteStatement query = FConnection.Prepare(std::string(kTrackedSetSelect) + " WHERE ts.id = :id");
    query.Bind(":id", trackedSetId);
    if (query.Step()) response.TrackedSet = ReadTrackedSetFromQuery(query);
  }
  // Without a set row the members are not queried, and the caller sees the missing set by its Id.
  if (response.TrackedSet.Id < 1) return;
  response.TrackedSet.Members = LoadTrackedSetMembers(trackedSetId);
}

// Members that share a sort_order keep the order of their ids. An unknown set gives an empty
// vector.
std::vector<TVrTrackedSetMember> TVrHostSnapshotRepository::LoadTrackedSetMembers(std::int64_t trackedSetId) {
  TSqliteStatement query = FConnection.Prepare(
      "SELECT * FROM vr_tracked_set_member WHERE tracked_set_id = :id ORDER BY sort_order ASC, id ASC");
  query.Bind(":id", trackedSetId);
  std::vector<TVrTrackedSetMember> members;
  while (query.Step()) members.push_back(ReadTrackedSetMemberFromQuery(query));
  return members;
}

// Fills in the set's own keys. It relies on the Id and the two flags set by
// ReadTrackedSetFromQuery: a key whose flag is false is not looked up. Keys from a linked
// credential profile are not considered here; LoadRestoreManifest makes that choice.
void TVrHostSnapshotRepository::HydrateTrackedSetSecrets(TVrTrackedSet& set) {
  set.S3AccessKey = set.HasS3AccessKey ? LoadProtectedValue("vr_tracked_set", "id", set.Id, "s3_access_key",
                                                            "s3_access_key_protected")
                                       : "";
  set.S3SecretKey = set.HasS3SecretKey ? LoadProtectedValue("vr_tracked_set", "id", set.Id, "s3_secret_key",
                                                            "s3_secret_key_protected")
                                       : "";
}

// Inactive profiles load as well. An unknown id leaves the response's profile as it was.
void TVrHostSnapshotRepository::LoadCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) {
  TSqliteStatement query = FConnection.Prepare("SELECT * FROM vr_credential_profile WHERE id = :id");
  query.Bind(":id", profileId);
  if (query.Step()) response.CredentialProfile = ReadCredentialProfileFromQuery(query);
}

// Fills in both keys from one of two sources, chosen by the provider kind: the environment of this
// process, or the profile's row in the database.
void TVrHostSnapshotRepository::HydrateCredentialProfileSecrets(TVrCredentialProfile& profile) {
  if (profile.ProviderKind == TVrCredentialProviderKind::vcpkS3CompatibleEnv) {
    // A blank name is never passed to getenv, and an unset variable gives an empty key rather than
    // an error, since a std::string must not be built from a null pointer.
    auto fromEnvironment = [](const std::string& name) {
      std::string variable = Trim(name);
      const char* value = variable.empty() ? nullptr : std::getenv(variable.c_str());
      return value ? std::string(value) : std::string();
    };
    profile.AccessKey = fromEnvironment(profile.AccessKeyEnvName);
    profile.SecretKey = fromEnvironment(profile.SecretKeyEnvName);
    // Leaves before the database is asked, so keys stored in the row of such a profile are not
    // used.
    return;
  }
  profile.AccessKey = profile.HasAccessKey ? LoadProtectedValue("vr_credential_profile", "id", profile.Id,
                                                                "access_key", "access_key_protected")
                                           : "";
  profile.SecretKey = profile.HasSecretKey ? LoadProtectedValue("vr_credential_profile", "id", profile.Id,
                                                                "secret_key", "secret_key_protected")
                                           : "";
}

// Reads one secret from a row of any table that keeps it in a plain and a protected column. An id
// below 1 or a missing row gives the same result as no secret.
std::string TVrHostSnapshotRepository::LoadProtectedValue(const std::string& table, const std::string& idColumn,
                                                           std::int64_t id, const std::string& plainColumn,
                                                           const std::string& protectedColumn) {
  if (id < 1) return "";
  // SQL parameters can stand for values but not for table or column names, so the names are quoted
  // into the text and just the id is bound.
  TSqliteStatement query =
      FConnection.Prepare("SELECT " + QuoteSqlIdentifier(plainColumn) + ", " + QuoteSqlIdentifier(protectedColumn) +
                          " FROM " + QuoteSqlIdentifier(table) + " WHERE " + QuoteSqlIdentifier(idColumn) + " = :id");
  query.Bind(":id", id);
  if (!query.Step()) return "";
  // Read by position because the column names vary by caller. The plain column must stay first in
  // the SELECT and the protected one second.
  return ReadStoredSecret(query.Text(0), query.Text(1));
}

// Tells whether some version, in any history, has this storage_path. The name must have the form
// CreateSnapshot was given as StoragePath, as the two are compared as text.
bool TVrHostSnapshotRepository::IsVersionFolderRecorded(const std::string& folderName) {
  TSqliteStatement query = FConnection.Prepare("SELECT 1 FROM vr_version WHERE storage_path = :storage_path");
  query.Bind(":storage_path", folderName);
  return query.Step();
}

// Gathers what a restore needs: the version with its history and targets, then the remote
// settings, taken from the version's own row or else from its tracked set. An unknown version
// gives a manifest whose Snapshot.Id is below 1, and the caller has to check for that.
TVrVersionRestoreManifest TVrHostSnapshotRepository::LoadRestoreManifest(std::int64_t versionId) {
  TVrVersionRestoreManifest manifest;
  TVrVersionDetailsRequest request;
  request.SnapshotId = versionId;
  TVrVersionDetailsResponse details;
  LoadSnapshotDetails(request, details);
  manifest.VersionSet = details.VersionSet;
  manifest.Snapshot = details.Snapshot;
  manifest.Targets = details.Targets;

  {
    TSqliteStatement query = FConnection.Prepare(
        "SELECT remote_backend_kind, remote_mirror_root, s3_endpoint, s3_bucket, s3_region, s3_access_key, "
        "s3_access_key_protected, s3_secret_key, s3_secret_key_protected, s3_key_prefix FROM "
        "vr_version_remote_storage WHERE version_id = :snapshot_id");
    query.Bind(":snapshot_id", versionId);
    if (query.Step()) {
      manifest.RemoteBackendKind = query.Text("remote_backend_kind");
      manifest.RemoteMirrorRoot = query.Text("remote_mirror_root");
      manifest.S3Endpoint = query.Text("s3_endpoint");
      manifest.S3Bucket = query.Text("s3_bucket");
      manifest.S3Region = query.Text("s3_region");
      // The lambda reads the keys from the query's current row, so it has to run before the query
      // is stepped again or destroyed. A failure here costs just the keys; the other settings stay
      // in the manifest.
      UnlockKeys(manifest, [&query](TVrVersionRestoreManifest& m) {
        m.S3AccessKey = ReadStoredSecret(query.Text("s3_access_key"), query.Text("s3_access_key_protected"));
        m.S3SecretKey = ReadStoredSecret(query.Text("s3_secret_key"), query.Text("s3_secret_key_protected"));
      });
      manifest.S3KeyPrefix = query.Text("s3_key_prefix");
    }
  }
  // Any recorded backend kind settles the matter, so the set's current settings are never mixed
  // into a version that has its own. A version made outside a tracked set has nothing to fall back
  // on.
  if (!Trim(manifest.RemoteBackendKind).empty() || manifest.Snapshot.TrackedSetId < 1) return manifest;

  // Versions recorded without their mirror settings fall back to the tracked
  // set's current ones.
  TVrTrackedSetResponse loaded;
  LoadTrackedSet(manifest.Snapshot.TrackedSetId, loaded);
  TVrTrackedSet& set = loaded.TrackedSet;
  // The tracked set's row may no longer exist; the manifest then goes back with what was read so
  // far.
  if (set.Id < 1) return manifest;
  manifest.RemoteBackendKind = VrRemoteBackendKindToString(set.RemoteBackendKind);
  manifest.RemoteMirrorRoot = set.RemoteMirrorRoot;
  manifest.S3Endpoint = set.S3Endpoint;
  manifest.S3Bucket = set.S3Bucket;
  manifest.S3Region = set.S3Region;
  // The keys follow the set's current choice: its own keys when it names no credential profile,
  // otherwise the profile's. The set is a local copy, so filling in its keys changes nothing
  // stored.
  UnlockKeys(manifest, [this, &set](TVrVersionRestoreManifest& m) {
    if (set.CredentialProfileId < 1) {
      HydrateTrackedSetSecrets(set);
      m.S3AccessKey = set.S3AccessKey;
      m.S3SecretKey = set.S3SecretKey;
      return;
    }
    TVrCredentialProfileResponse profile;
    LoadCredentialProfile(set.CredentialProfileId, profile);
    // If the profile's row is gone, the keys stay as UnlockKeys cleared them. The set's own keys
    // are not tried in its place.
    if (profile.CredentialProfile.Id > 0) {
      HydrateCredentialProfileSecrets(profile.CredentialProfile);
      m.S3AccessKey = profile.CredentialProfile.AccessKey;
      m.S3SecretKey = profile.CredentialProfile.SecretKey;
    }
  });
  manifest.S3KeyPrefix = set.S3KeyPrefix;
  return manifest;
}

void TVrHostSnapshotRepository::ListTrackedSets(const TVrTrackedSetListRequest& request,
                                                TVrTrackedSetListResponse& response) {
  // The added clauses begin with a space because they are joined straight onto the shared SELECT.
  // The rows are read to the end first, and the members then take one further query per set.
  TSqliteStatement query = FConnection.Prepare(std::string(kTrackedSetSelect) +
                                               (request.IncludeInactive ? "" : " WHERE ts.is_active = 1") +
                                               " ORDER BY ts.updated_utc DESC, ts.name COLLATE NOCASE ASC, ts.id ASC");
  while (query.Step()) response.TrackedSets.push_back(ReadTrackedSetFromQuery(query));
  // Lists carry their members too: the set lists show each set's member count, which would
  // otherwise read 0 for every set.
  for (TVrTrackedSet& set : response.TrackedSets) set.Members = LoadTrackedSetMembers(set.Id);
}

}  // namespace tarvon::vr
