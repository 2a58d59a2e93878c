#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Sqlite.h"
#include "versioning/sharedcore/VrCredentialProfileTypes.h"
#include "versioning/sharedcore/VrRepoIntf.h"
#include "versioning/sharedcore/VrRestoreService.h"
#include "versioning/sharedcore/VrTrackedSetTypes.h"

namespace tarvon::vr {

// The worker's access to the versioning database (histories, versions, their
// targets and remote-storage rows, selection lookups, restore manifests) over
// the run's one connection and transaction, which it never closes. Make one
// per run and share it among the services (std::shared_ptr); it holds no
// state of its own and is used from one thread.
//
// Transactions follow the rule of VrRepoIntf.h. Reads run outside any
// transaction the repository would own. Keys go into the database only
// protected (VrHostSecretProtector.h); the plain key columns are written empty.
class TVrHostSnapshotRepository : public IVrVersionRepository,
                                  public IVrHistoryRepository,
                                  public IVrIntegrationRepository,
                                  public IVrRestoreRepository,
                                  public IVrTrackedSetRepository,
                                  public IVrCredentialProfileRepository {
public:
  TVrHostSnapshotRepository(TSqliteDatabase& connection, TSqliteTransaction& transaction);

  // IVrVersionRepository
  TVrHistoryInfo EnsureVersionSet(const std::string& historyKey, const std::string& displayName) override;
  std::optional<TVrHistoryInfo> EnsureTrackedSetVersionSet(std::int64_t trackedSetId,
                                                           const std::string& displayName) override;
  TVrHistoryInfo LoadVersionSetById(std::int64_t historyId) override;
  TVrVersionInfo CreateSnapshot(const TVrNewSnapshot& snapshot) override;

  // IVrHistoryRepository
  void LoadVersionSets(const TVrHistoryListRequest& request, TVrHistoryListResponse& response) override;
  void LoadSnapshots(const TVrVersionListRequest& request, TVrVersionListResponse& response) override;
  void LoadSnapshotDetails(const TVrVersionDetailsRequest& request, TVrVersionDetailsResponse& response) override;

  // IVrIntegrationRepository. A folder matches the paths strictly below it by
  // an exact prefix test on whole segments ("/data" holds "/data/f", never
  // "/dataX/f"); letter case counts, and "_" or "%" in a name are plain
  // characters.
  void ResolveSelectionTrackedSets(const std::vector<std::string>& paths,
                                   TVrSelectionResolveResponse& response) override;
  void ResolveSelectionVersionSets(const std::vector<std::string>& paths,
                                   TVrSelectionResolveResponse& response) override;

  // True when a version of this database is stored in that folder of the store.
  bool IsVersionFolderRecorded(const std::string& folderName);

  // IVrRestoreRepository
  TVrVersionRestoreManifest LoadRestoreManifest(std::int64_t versionId) override;

  // IVrTrackedSetRepository
  void DeactivateTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) override;
  void HydrateTrackedSetSecrets(TVrTrackedSet& set) override;
  void ListTrackedSets(const TVrTrackedSetListRequest& request, TVrTrackedSetListResponse& response) override;
  void LoadTrackedSet(std::int64_t trackedSetId, TVrTrackedSetResponse& response) override;
  void SaveTrackedSet(TVrTrackedSet& set, TVrTrackedSetResponse& response) override;
  void SetTrackedSetAutoVersion(std::int64_t trackedSetId, bool enabled, TVrTrackedSetResponse& response) override;

  // IVrCredentialProfileRepository
  void CheckCredentialProfileHealth(std::int64_t profileId, TVrCredentialProfileHealthResponse& response) override;
  void DeleteCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) override;
  void HydrateCredentialProfileSecrets(TVrCredentialProfile& profile) override;
  void ListCredentialProfiles(const TVrCredentialProfileListRequest& request,
                              TVrCredentialProfileListResponse& response) override;
  void LoadCredentialProfile(std::int64_t profileId, TVrCredentialProfileResponse& response) override;
  void SaveCredentialProfile(TVrCredentialProfile& profile, TVrCredentialProfileResponse& response) override;

  // The stored key of one row by the reading rule; "" for an id below 1 or a
  // missing row. Table and column names are the repository's own constants.
  std::string LoadProtectedValue(const std::string& table, const std::string& idColumn, std::int64_t id,
                                 const std::string& plainColumn, const std::string& protectedColumn);

private:
  std::vector<TVrTrackedSetMember> LoadTrackedSetMembers(std::int64_t trackedSetId);

  // Runs sql (its "%s" stands for the list of a path's enclosing folders) for
  // each path and appends the rows whose id the list does not hold yet.
  template <class TItem>
  void AppendSelectionMatches(const std::vector<std::string>& paths, const std::string& sql,
                              TItem (*read)(const TSqliteStatement&), std::vector<TItem>& list);

  TSqliteDatabase& FConnection;
  TSqliteTransaction& FTransaction;
};

// Row readers: copy the current row of a query into a record, by column name.
TVrHistoryListItem ReadVersionSetFromQuery(const TSqliteStatement& query);
TVrSnapshotHistoryItem ReadSnapshotFromQuery(const TSqliteStatement& query);
TVrTrackedSet ReadTrackedSetFromQuery(const TSqliteStatement& query);  // without members and keys
TVrTrackedSetMember ReadTrackedSetMemberFromQuery(const TSqliteStatement& query);
TVrCredentialProfile ReadCredentialProfileFromQuery(const TSqliteStatement& query);  // without keys
// "%d target(s): %d file(s), %d folder(s)"
std::string BuildTargetSummary(int targetCount, int fileCount, int directoryCount);
// The folders that hold a normalized path: "/a/b/c" gives "/", "/a", "/a/b".
std::vector<std::string> EnclosingFolders(const std::string& normalizedPath);

}  // namespace tarvon::vr
