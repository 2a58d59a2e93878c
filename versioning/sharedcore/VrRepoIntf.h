#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VrCredentialProfileTypes.h"
#include "VrDomainTypes.h"
#include "VrHistoryTypes.h"
#include "VrIntegrationTypes.h"
#include "VrProviderHealthTypes.h"
#include "VrStorageTypes.h"
#include "VrTrackedSetTypes.h"

// What the services need of the versioning database. The worker's repository
// implements them all over one connection; tests may hand a service a fake.
// Every operation runs on the caller's thread and raises the database's error
// (ESqliteError) on failure; an operation that writes and found no open
// transaction starts, commits or (on failure) rolls back its own, otherwise
// its writes join the caller's transaction. Not-found is not an error.
namespace tarvon::vr {

// Everything recorded for one new version.
struct TVrNewSnapshot {
  std::int64_t HistoryId = 0;
  std::string BranchName;
  std::string VersionNumber;
  std::string LabelText;
  std::string DescriptionText;
  std::string StorageKind;
  std::string StoragePath;  // the version folder's name
  std::vector<TVrVersionTargetInfo> Targets;  // with StoredPath, in capture order
  std::int64_t TrackedSetId = 0;  // 0: none (stored as NULL)
  // The mirror settings in force, kept for restores; keys in clear here,
  // stored protected.
  TVrRemoteBackendKind RemoteBackendKind = TVrRemoteBackendKind::vrbkNone;
  std::string RemoteMirrorRoot;
  std::string S3Endpoint;
  std::string S3Bucket;
  std::string S3Region;
  std::string S3AccessKey;
  std::string S3SecretKey;
  std::string S3KeyPrefix;
};

class IVrVersionRepository {
public:
  virtual ~IVrVersionRepository() = default;
  // The history with this key, created when missing. An existing history takes
  // the display name when it is not blank and differs other than in letter case.
  virtual TVrHistoryInfo EnsureVersionSet(const std::string& historyKey, const std::string& displayName) = 0;
  // The history "tracked-set-<id>" (made by EnsureVersionSet), to which the
  // tracked set is then pointed; nothing for an id below 1.
  virtual std::optional<TVrHistoryInfo> EnsureTrackedSetVersionSet(std::int64_t trackedSetId,
                                                                   const std::string& displayName) = 0;
  // The history, or one with Id 0 when there is none.
  virtual TVrHistoryInfo LoadVersionSetById(std::int64_t historyId) = 0;
  // Records the version, its targets, its remote-storage row and the history's
  // update time in one transaction; returns the version as recorded.
  virtual TVrVersionInfo CreateSnapshot(const TVrNewSnapshot& snapshot) = 0;
};

class IVrHistoryRepository {
public:
  virtual ~IVrHistoryRepository() = default;
  // Appends up to request.Limit histories, most recently changed first.
  virtual void LoadVersionSets(const TVrHistoryListRequest& request, TVrHistoryListResponse& response) = 0;
  // Appends the versions of the history, newest first.
  virtual void LoadSnapshots(const TVrVersionListRequest& request, TVrVersionListResponse& response) = 0;
  // Fills the version, its history, storage summary and targets; leaves the
  // response as it is when there is no such version.
  virtual void LoadSnapshotDetails(const TVrVersionDetailsRequest& request, TVrVersionDetailsResponse& response) = 0;
};

class IVrIntegrationRepository {
public:
  virtual ~IVrIntegrationRepository() = default;
  // For each normalized path, the active tracked sets holding it (as a member,
  // or below a folder member that includes its children); appended once each.
  virtual void ResolveSelectionTrackedSets(const std::vector<std::string>& paths,
                                           TVrSelectionResolveResponse& response) = 0;
  // For each normalized path, the histories with a version that captured it
  // (exactly, or below a captured folder); appended once each.
  virtual void ResolveSelectionVersionSets(const std::vector<std::string>& paths,
                                           TVrSelectionResolveResponse& response) = 0;
};

// Tracked sets and their members. Deleting is deactivating: the row stays,
// loadable by id, left out of lists unless asked for. Sets are returned
// without keys (the has-flags tell whether keys are stored).
class IVrTrackedSetRepository {
public:
  virtual ~IVrTrackedSetRepository() = default;
  // Sets is_active 0 (a missing id changes nothing), then loads the set.
  virtual void DeactivateTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) = 0;
  // Fills the set's two inline keys in clear from the database.
  virtual void HydrateTrackedSetSecrets(TVrTrackedSet& set) = 0;
  // Appends the sets (active ones only unless asked), without members.
  virtual void ListTrackedSets(const TVrTrackedSetListRequest& request, TVrTrackedSetListResponse& response) = 0;
  // The set (active or not) with its members in order; Id 0 when missing.
  virtual void LoadTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) = 0;
  // Inserts or updates the set, replaces its members and points it at its
  // history "tracked-set-<id>"; sets the set's Id, HistoryId and each
  // member's NormalizedPath and SourceKind; then loads it. Inline keys are
  // kept only for a set mirroring to S3 without a profile; a blank key keeps
  // the stored one.
  virtual void SaveTrackedSet(TVrTrackedSet& set, TVrTrackedSetResponse& response) = 0;
  // Sets the flag of an active set (others unchanged), then loads the set.
  virtual void SetTrackedSetAutoVersion(std::int64_t trackedSetId, bool enabled, TVrTrackedSetResponse& response) = 0;
};

// Credential profiles. Returned without keys; deleting is deactivating.
class IVrCredentialProfileRepository {
public:
  virtual ~IVrCredentialProfileRepository() = default;
  // The readiness report; CredentialProfileId stays 0 for a missing profile.
  // Never reveals a key.
  virtual void CheckCredentialProfileHealth(std::int64_t profileId, TVrCredentialProfileHealthResponse& response) = 0;
  // Sets is_active 0, then loads the profile.
  virtual void DeleteCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) = 0;
  // Fills the keys in clear: stored ones, or for "s3_compatible_env" the
  // environment variables the profile names (unset: empty).
  virtual void HydrateCredentialProfileSecrets(TVrCredentialProfile& profile) = 0;
  virtual void ListCredentialProfiles(const TVrCredentialProfileListRequest& request,
                                      TVrCredentialProfileListResponse& response) = 0;
  // The profile (active or not); Id 0 when missing.
  virtual void LoadCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) = 0;
  // Inserts or updates the profile (its Id set when new), counting a rotation
  // when keys, kind or variable names change; a blank key keeps the stored
  // one. Then loads it.
  virtual void SaveCredentialProfile(TVrCredentialProfile& profile, TVrCredentialProfileResponse& response) = 0;
};

}  // namespace tarvon::vr
