#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrHistoryTypes.h"
#include "VrIntegrationTypes.h"
#include "VrStorageTypes.h"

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

}  // namespace tarvon::vr
