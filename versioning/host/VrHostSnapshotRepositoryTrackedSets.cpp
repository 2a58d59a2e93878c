// The repository's writes of tracked sets and credential profiles: saving,
// the automatic-versioning switch, deactivating, and a profile's health check.
#include "VrHostSnapshotRepository.h"

#include "VrHostSecretProtector.h"
#include "VrHostWriteScope.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "versioning/sharedcore/VrPathUtils.h"

namespace tarvon::vr {

// Inserts the set when its Id is below 1 and updates the row otherwise, then rewrites the member
// rows and fills the response by reading the set back. The caller's record changes too: HistoryId,
// the Id of a new set, and each member's NormalizedPath and SourceKind. The row, its history and
// its members share one write scope, so they are committed together.
void TVrHostSnapshotRepository::SaveTrackedSet(TVrTrackedSet& set, TVrTrackedSetResponse& response) {
  const std::string now = BuildUtcTimestamp();
  // The set's own row holds keys only for an S3 mirror without a credential profile. In any other
  // case both strings stay empty, so a set switched to profile 7, for instance, no longer carries
  // the keys it was saved with before.
  const bool inlineKeys = set.RemoteBackendKind == TVrRemoteBackendKind::vrbkS3Compatible &&
                          set.StoragePolicy == TVrStoragePolicy::vrspLocalMirror && set.CredentialProfileId < 1;
  std::string accessKey, secretKey;
  if (inlineKeys) {
    // A blank key means "keep the stored one": sets are read without their keys, so a set loaded,
    // edited and saved again would otherwise lose them. For a new set the lookup gives "". Trim
    // serves only the test; the key is kept exactly as given.
    accessKey = !Trim(set.S3AccessKey).empty() ? set.S3AccessKey
                                                : LoadProtectedValue("vr_tracked_set", "id", set.Id, "s3_access_key",
                                                                     "s3_access_key_protected");
    // Decided apart from the access key, so a caller can replace one and leave the other blank.
    secretKey = !Trim(set.S3SecretKey).empty() ? set.S3SecretKey
                                                : LoadProtectedValue("vr_tracked_set", "id", set.Id, "s3_secret_key",
                                                                     "s3_secret_key_protected");
  }
  // Sealed before the write lock is taken: the key file may have to be made.
  const std::string accessKeyProtected = ProtectSecret(accessKey);
  const std::string secretKeyProtected = ProtectSecret(secretKey);

  TVrHostWriteScope scope(FTransaction);
  const bool isNew = set.Id < 1;
  TVrHistoryInfo history;
  // A new set gets its own history "tracked-set-<id>" once it has its id,
  // within this transaction: no placeholder history is made beside it (one
  // that would stay, empty, under the set's name).
  if (!isNew) {
    // The update below writes history_id as well, so the history has to be known before the
    // statement is bound.
    history = EnsureTrackedSetVersionSet(set.Id, set.Name).value_or(TVrHistoryInfo{});
  } else if (set.HistoryId >= 1) {
    // A new set may name an existing history. The row is first inserted with that id, and the
    // record is the fallback if the later EnsureTrackedSetVersionSet call returns nothing.
    history = LoadVersionSetById(set.HistoryId);
  }
  {
    // Both statements share their parameter names, so one run of binds serves either. They differ
    // in :created_utc, which only the insert has, and :id, which only the update has. A new column
    // needs a place in both texts and one bind.
    TSqliteStatement write = FConnection.Prepare(
        isNew ? "INSERT INTO vr_tracked_set (history_id, name, description, mode, default_branch, respect_gitignore, "
                "auto_version_enabled, auto_version_debounce_sec, storage_policy, remote_backend_kind, "
                "remote_mirror_root, s3_endpoint, s3_bucket, s3_region, credential_profile_id, s3_access_key, "
                "s3_access_key_protected, s3_secret_key, s3_secret_key_protected, s3_key_prefix, is_active, "
                "created_utc, updated_utc) VALUES (:history_id, :name, :description, :mode, :default_branch, "
                ":respect_gitignore, :auto_version_enabled, :auto_version_debounce_sec, :storage_policy, "
                ":remote_backend_kind, :remote_mirror_root, :s3_endpoint, :s3_bucket, :s3_region, "
                ":credential_profile_id, :s3_access_key, :s3_access_key_protected, :s3_secret_key, "
                ":s3_secret_key_protected, :s3_key_prefix, :is_active, :created_utc, :updated_utc)"
              : "UPDATE vr_tracked_set SET history_id=:history_id, name=:name, description=:description, mode=:mode, "
                "default_branch=:default_branch, respect_gitignore=:respect_gitignore, "
                "auto_version_enabled=:auto_version_enabled, auto_version_debounce_sec=:auto_version_debounce_sec, "
                "storage_policy=:storage_policy, remote_backend_kind=:remote_backend_kind, "
                "remote_mirror_root=:remote_mirror_root, s3_endpoint=:s3_endpoint, s3_bucket=:s3_bucket, "
                "s3_region=:s3_region, credential_profile_id=:credential_profile_id, s3_access_key=:s3_access_key, "
                "s3_access_key_protected=:s3_access_key_protected, s3_secret_key=:s3_secret_key, "
                "s3_secret_key_protected=:s3_secret_key_protected, s3_key_prefix=:s3_key_prefix, "
                "is_active=:is_active, updated_utc=:updated_utc WHERE id=:id");
    write.Bind(":history_id", history.Id).Bind(":name", set.Name).Bind(":description", set.Description);
    write.Bind(":mode", VrTrackedSetModeToString(set.Mode)).Bind(":default_branch", set.DefaultBranch);
    write.Bind(":respect_gitignore", set.RespectGitIgnore ? 1 : 0);
    write.Bind(":auto_version_enabled", set.AutoVersionEnabled ? 1 : 0);
    write.Bind(":auto_version_debounce_sec", set.AutoVersionDebounceSec);
    write.Bind(":storage_policy", VrStoragePolicyToString(set.StoragePolicy));
    write.Bind(":remote_backend_kind", VrRemoteBackendKindToString(set.RemoteBackendKind));
    write.Bind(":remote_mirror_root", set.RemoteMirrorRoot).Bind(":s3_endpoint", set.S3Endpoint);
    write.Bind(":s3_bucket", set.S3Bucket).Bind(":s3_region", set.S3Region);
    // Every id below 1 is stored as 0, so "no profile" has a single form in the table.
    write.Bind(":credential_profile_id", set.CredentialProfileId >= 1 ? set.CredentialProfileId : 0);
    // The plain column is emptied on updates too, so a value it held does not outlive the save.
    // That is why the stored key had to be loaded before this point.
    write.Bind(":s3_access_key", "").Bind(":s3_access_key_protected", accessKeyProtected);
    write.Bind(":s3_secret_key", "").Bind(":s3_secret_key_protected", secretKeyProtected);
    write.Bind(":s3_key_prefix", set.S3KeyPrefix).Bind(":is_active", set.IsActive ? 1 : 0);
    write.Bind(":updated_utc", now);
    if (isNew)
      write.Bind(":created_utc", now);
    else
      write.Bind(":id", set.Id);
    write.Execute();
  }
  set.HistoryId = history.Id;
  if (isNew) {
    // Must be read before anything else is inserted on this connection: the next call may add a
    // history row, and SQLite would then report that row's id.
    set.Id = FConnection.LastInsertRowId();
    // EnsureTrackedSetVersionSet points the new row at its own history.
    set.HistoryId = EnsureTrackedSetVersionSet(set.Id, set.Name).value_or(history).Id;
  }
  {
    // The member list is replaced as a whole. A member missing from set.Members is gone after the
    // save, and an empty list leaves the set without members.
    TSqliteStatement clear = FConnection.Prepare("DELETE FROM vr_tracked_set_member WHERE tracked_set_id = :tracked_set_id");
    clear.Bind(":tracked_set_id", set.Id);
    clear.Execute();
  }
  TSqliteStatement member = FConnection.Prepare(
      "INSERT INTO vr_tracked_set_member (tracked_set_id, original_path, normalized_path, source_kind, "
      "include_children, sort_order) VALUES (:tracked_set_id, :original_path, :normalized_path, :source_kind, "
      ":include_children, :sort_order)");
  // The position in the vector becomes sort_order: three members get 0, 1 and 2, so reordering the
  // vector is enough to reorder the stored set.
  for (std::size_t i = 0; i < set.Members.size(); ++i) {
    TVrTrackedSetMember& m = set.Members[i];
    // Derived again on every save from OriginalPath; whatever the caller put into these two fields
    // is overwritten. The kind is detected on the normalized path, so the order of the two lines
    // matters.
    m.NormalizedPath = TVrPathUtils::NormalizeGivenPath(m.OriginalPath);
    m.SourceKind = TVrPathUtils::DetectSourceKind(m.NormalizedPath);
    // SQLite accepts new bindings only on a statement that has been reset after its last run. Each
    // pass binds all six parameters, so no value carries over from the previous member.
    member.Reset();
    member.Bind(":tracked_set_id", set.Id).Bind(":original_path", m.OriginalPath);
    member.Bind(":normalized_path", m.NormalizedPath).Bind(":source_kind", VrSourceKindToString(m.SourceKind));
    member.Bind(":include_children", m.IncludeChildren ? 1 : 0).Bind(":sort_order", static_cast<std::int64_t>(i));
    member.Execute();
  }
  // Committed before the reload, so the response shows what was really stored, including the
  // assigned ids.
  scope.Commit();
  LoadTrackedSet(set.Id, response);
}

// Changes the switch and the update time and leaves the debounce seconds alone. An unknown or
// inactive id matches no row, which is no error here; the caller sees the outcome in the reloaded
// set.
void TVrHostSnapshotRepository::SetTrackedSetAutoVersion(std::int64_t trackedSetId, bool enabled,
                                                         TVrTrackedSetResponse& response) {
  {
    // The inner block ends the statement and the write scope before the reload, which then runs as
    // a plain read.
    TVrHostWriteScope scope(FTransaction);
    TSqliteStatement update = FConnection.Prepare(
        "UPDATE vr_tracked_set SET auto_version_enabled = :auto_version_enabled, updated_utc = :updated_utc WHERE id "
        "= :id AND is_active = 1");
    update.Bind(":auto_version_enabled", enabled ? 1 : 0).Bind(":updated_utc", BuildUtcTimestamp());
    update.Bind(":id", trackedSetId);
    update.Execute();
    scope.Commit();
  }
  LoadTrackedSet(trackedSetId, response);
}

// Only marks the row inactive; its members and history are not touched here. Calling it again for
// the same id just renews updated_utc.
void TVrHostSnapshotRepository::DeactivateTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) {
  {
    TVrHostWriteScope scope(FTransaction);
    TSqliteStatement update =
        FConnection.Prepare("UPDATE vr_tracked_set SET is_active = 0, updated_utc = :updated_utc WHERE id = :id");
    update.Bind(":updated_utc", BuildUtcTimestamp()).Bind(":id", trackedSetId);
    update.Execute();
    scope.Commit();
  }
  LoadTrackedSet(trackedSetId, response);
}

// Appends to the response's list without clearing it first. The profiles come without their keys,
// which HydrateCredentialProfileSecrets supplies separately.
void TVrHostSnapshotRepository::ListCredentialProfiles(const TVrCredentialProfileListRequest& request,
                                                       TVrCredentialProfileListResponse& response) {
  // Latest change first. With equal times, "Alpha" comes before "beta" because NOCASE ignores the
  // case of ASCII letters, and the id settles equal names so that the order is stable.
  TSqliteStatement query = FConnection.Prepare(
      std::string("SELECT * FROM vr_credential_profile") + (request.IncludeInactive ? "" : " WHERE is_active = 1") +
      " ORDER BY updated_utc DESC, profile_name COLLATE NOCASE ASC, id ASC");
  while (query.Step()) response.CredentialProfiles.push_back(ReadCredentialProfileFromQuery(query));
}

// Works like SaveTrackedSet, and also decides whether the save counts as a rotation of the
// credentials. Of the caller's record only the Id of a new profile changes; the new count and
// rotation time are found in the response.
void TVrHostSnapshotRepository::SaveCredentialProfile(TVrCredentialProfile& profile,
                                                      TVrCredentialProfileResponse& response) {
  const std::string now = BuildUtcTimestamp();
  const bool isNew = profile.Id < 1;
  std::string accessKey, secretKey;
  // Only this kind keeps keys in the database. For the others both strings stay empty, so changing
  // a profile to the environment kind drops its stored keys.
  if (profile.ProviderKind == TVrCredentialProviderKind::vcpkS3Compatible) {
    // A blank key is replaced by the stored one, which also makes it equal in the comparison
    // below: saving a changed note with blank keys is no rotation.
    accessKey = !Trim(profile.AccessKey).empty()
                    ? profile.AccessKey
                    : LoadProtectedValue("vr_credential_profile", "id", profile.Id, "access_key", "access_key_protected");
    secretKey = !Trim(profile.SecretKey).empty()
                    ? profile.SecretKey
                    : LoadProtectedValue("vr_credential_profile", "id", profile.Id, "secret_key", "secret_key_protected");
  }
  // Trimmed once for both comparing and storing, so blanks around a name do not count as a change.
  const std::string accessEnv = Trim(profile.AccessKeyEnvName);
  const std::string secretEnv = Trim(profile.SecretKeyEnvName);
  std::int32_t rotationCount = profile.RotationCount;
  std::string lastRotated = profile.LastRotatedUtc;
  if (isNew) {
    // A new profile starts at 1 with the current time if it has at least one key or variable name,
    // and at 0 with no time if it has none.
    const bool anything = !Trim(accessKey).empty() || !Trim(secretKey).empty() || !accessEnv.empty() ||
                          !secretEnv.empty();
    rotationCount = anything ? 1 : 0;
    lastRotated = anything ? now : "";
  } else {
    // The comparison uses the readable keys, not their protected form, and has to happen before
    // the row is overwritten.
    const std::string storedAccess =
        LoadProtectedValue("vr_credential_profile", "id", profile.Id, "access_key", "access_key_protected");
    const std::string storedSecret =
        LoadProtectedValue("vr_credential_profile", "id", profile.Id, "secret_key", "secret_key_protected");
    // These values stand if the row does not exist.
    std::string storedKind = "none", storedAccessEnv, storedSecretEnv;
    {
      TSqliteStatement query = FConnection.Prepare(
          "SELECT provider_kind, access_key_env_name, secret_key_env_name FROM vr_credential_profile WHERE id = :id");
      query.Bind(":id", profile.Id);
      if (query.Step()) {
        storedKind = query.Text(0);
        storedAccessEnv = query.Text(1);
        storedSecretEnv = query.Text(2);
      }
    }
    // Name, notes and the active flag are left out on purpose of the test: only a change of key,
    // kind or variable name is a rotation. Several changes in one save count once, so a passed
    // count of 3 becomes 4.
    if (accessKey != storedAccess || secretKey != storedSecret ||
        VrCredentialProviderKindToString(profile.ProviderKind) != storedKind || accessEnv != storedAccessEnv ||
        secretEnv != storedSecretEnv) {
      rotationCount = profile.RotationCount + 1;
      lastRotated = now;
    }
  }
  // Sealed ahead of the write scope for the same reason as in SaveTrackedSet.
  const std::string accessKeyProtected = ProtectSecret(accessKey);
  const std::string secretKeyProtected = ProtectSecret(secretKey);

  TVrHostWriteScope scope(FTransaction);
  {
    TSqliteStatement write = FConnection.Prepare(
        isNew ? "INSERT INTO vr_credential_profile (profile_name, provider_kind, notes, access_key, "
                "access_key_protected, secret_key, secret_key_protected, access_key_env_name, secret_key_env_name, "
                "rotation_count, last_rotated_utc, is_active, created_utc, updated_utc) VALUES (:profile_name, "
                ":provider_kind, :notes, :access_key, :access_key_protected, :secret_key, :secret_key_protected, "
                ":access_key_env_name, :secret_key_env_name, :rotation_count, :last_rotated_utc, :is_active, "
                ":created_utc, :updated_utc)"
              : "UPDATE vr_credential_profile SET profile_name=:profile_name, provider_kind=:provider_kind, "
                "notes=:notes, access_key=:access_key, access_key_protected=:access_key_protected, "
                "secret_key=:secret_key, secret_key_protected=:secret_key_protected, "
                "access_key_env_name=:access_key_env_name, secret_key_env_name=:secret_key_env_name, "
                "rotation_count=:rotation_count, last_rotated_utc=:last_rotated_utc, is_active=:is_active, "
                "updated_utc=:updated_utc WHERE id=:id");
    write.Bind(":profile_name", profile.ProfileName);
    write.Bind(":provider_kind", VrCredentialProviderKindToString(profile.ProviderKind));
    write.Bind(":notes", profile.Notes);
    write.Bind(":access_key", "").Bind(":access_key_protected", accessKeyProtected);
    write.Bind(":secret_key", "").Bind(":secret_key_protected", secretKeyProtected);
    write.Bind(":access_key_env_name", accessEnv).Bind(":secret_key_env_name", secretEnv);
    write.Bind(":rotation_count", rotationCount).Bind(":last_rotated_utc", lastRotated);
    write.Bind(":is_active", profile.IsActive ? 1 : 0).Bind(":updated_utc", now);
    if (isNew)
      write.Bind(":created_utc", now);
    else
      write.Bind(":id", profile.Id);
    write.Execute();
  }
  // Taken inside the scope, before another insert on the connection can replace it.
  if (isNew) profile.Id = FConnection.LastInsertRowId();
  scope.Commit();
  LoadCredentialProfile(profile.Id, response);
}

// The row stays, marked inactive, and ListCredentialProfiles shows it only with IncludeInactive.
// Tracked sets that refer to the profile are not changed here.
void TVrHostSnapshotRepository::DeleteCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) {
  {
    TVrHostWriteScope scope(FTransaction);
    TSqliteStatement update = FConnection.Prepare(
        "UPDATE vr_credential_profile SET is_active = 0, updated_utc = :updated_utc WHERE id = :id");
    update.Bind(":updated_utc", BuildUtcTimestamp()).Bind(":id", profileId);
    update.Execute();
    scope.Commit();
  }
  LoadCredentialProfile(profileId, response);
}

// Tests whether the profile's keys can be obtained on this machine. A ready result does not say
// that the storage service accepts them. Each problem adds an error, and the errors alone decide
// IsReady.
void TVrHostSnapshotRepository::CheckCredentialProfileHealth(std::int64_t profileId,
                                                             TVrCredentialProfileHealthResponse& response) {
  response.CredentialProfileId = 0;
  response.CheckedUtc = BuildUtcTimestamp();
  TVrCredentialProfileResponse loaded;
  LoadCredentialProfile(profileId, loaded);
  TVrCredentialProfile& profile = loaded.CredentialProfile;
  // For an unknown profile the response keeps id 0 and the check time; IsReady and Summary are
  // left as they came in.
  if (profile.Id < 1) return;
  response.CredentialProfileId = profile.Id;
  response.ProfileName = profile.ProfileName;
  response.ProviderKind = VrCredentialProviderKindToString(profile.ProviderKind);
  // A warning only: an inactive profile whose keys resolve is still reported as ready.
  if (!profile.IsActive)
    response.Warnings.push_back("Credential profile is inactive and should not be used for new snapshots.");
  std::vector<std::string>& errors = response.ValidationErrors;
  switch (profile.ProviderKind) {
    case TVrCredentialProviderKind::vcpkS3Compatible: {
      response.AccessKeySource = response.SecretKeySource = "protected_store";
      // A failure on either key clears both, so the result is two unresolved keys with an error
      // for each instead of an aborted check.
      try {
        HydrateCredentialProfileSecrets(profile);
      } catch (const std::exception&) {
        // A key sealed under another key file is as good as none here.
        profile.AccessKey.clear();
        profile.SecretKey.clear();
      }
      response.AccessKeyResolved = !Trim(profile.AccessKey).empty();
      response.SecretKeyResolved = !Trim(profile.SecretKey).empty();
      if (!response.AccessKeyResolved) errors.push_back("Stored access key could not be resolved from VorrelWorker.");
      if (!response.SecretKeyResolved) errors.push_back("Stored secret key could not be resolved from VorrelWorker.");
      break;
    }
    case TVrCredentialProviderKind::vcpkS3CompatibleEnv: {
      response.AccessKeySource = response.SecretKeySource = "environment";
      HydrateCredentialProfileSecrets(profile);
      // A missing name and a named variable without a usable value are different mistakes for the
      // user, so each has its own message. The access and secret sides are tested independently
      // and can both add an error.
      if (Trim(profile.AccessKeyEnvName).empty()) {
        errors.push_back("Access key environment variable name is missing.");
      } else {
        response.AccessKeyResolved = !Trim(profile.AccessKey).empty();
        if (!response.AccessKeyResolved)
          errors.push_back("Environment variable \"" + profile.AccessKeyEnvName + "\" was not resolved.");
      }
      if (Trim(profile.SecretKeyEnvName).empty()) {
        errors.push_back("Secret key environment variable name is missing.");
      } else {
        response.SecretKeyResolved = !Trim(profile.SecretKey).empty();
        if (!response.SecretKeyResolved)
          errors.push_back("Environment variable \"" + profile.SecretKeyEnvName + "\" was not resolved.");
      }
      break;
    }
    case TVrCredentialProviderKind::vcpkNone:
      response.AccessKeySource = response.SecretKeySource = "unsupported";
      errors.push_back("Credential profile provider kind is not supported.");
      break;
  }
  // The caller gets only the resolved flags and the source names, never the key text.
  profile.AccessKey.clear();
  profile.SecretKey.clear();
  // The list is not cleared in this method, so errors already in the response would count as well.
  response.IsReady = errors.empty();
  response.Summary = response.IsReady
                         ? "VorrelWorker can resolve this credential profile for snapshot and restore execution."
                         : "VorrelWorker cannot currently resolve this credential profile for execution.";
}

}  // namespace tarvon::vr
