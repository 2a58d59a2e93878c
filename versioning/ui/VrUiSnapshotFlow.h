#pragma once
#include <cstdint>

#include "VrUiHostClient.h"

namespace tarvon::vr {

// The one way VorrelDesk's window, its background threads, its
// credential-profile dialog and the tracked-set editor (in both programs)
// reach the worker: one method per command, the
// small requests built here from ids. Each call runs the worker once and
// blocks the calling thread; errors are the client's, unchanged. A facade is
// used by one thread only: each background run makes its own.
class TVrUiSnapshotFlow {
public:
  explicit TVrUiSnapshotFlow(const TVrWorkerClientOptions& options = DeskWorkerClientOptions())
      : FHostClient(options) {}

  const TVrUiHostClient& HostClient() const { return FHostClient; }

  TVrVersionCreateResponse CreateSnapshot(const TVrVersionCreateRequest& request) const;
  TVrHistoryListResponse LoadVersionSets() const;  // at most 200
  TVrVersionListResponse LoadSnapshots(std::int64_t historyId) const;
  TVrVersionDetailsResponse LoadSnapshotDetails(std::int64_t snapshotId) const;
  TVrRestoreResponse ExecuteRestore(const TVrRestoreRequest& request) const;
  TVrCredentialProfileListResponse ListCredentialProfiles() const;  // active ones
  TVrCredentialProfileResponse LoadCredentialProfile(std::int64_t credentialProfileId) const;
  TVrCredentialProfileHealthResponse CheckCredentialProfileHealth(std::int64_t credentialProfileId) const;
  TVrCredentialProfileResponse SaveCredentialProfile(const TVrCredentialProfileSaveRequest& request) const;
  TVrCredentialProfileResponse DeleteCredentialProfile(std::int64_t credentialProfileId) const;
  TVrTrackedSetListResponse ListTrackedSets() const;  // active ones
  TVrTrackedSetResponse LoadTrackedSet(std::int64_t trackedSetId) const;
  TVrTrackedSetResponse SaveTrackedSet(const TVrTrackedSetSaveRequest& request) const;
  TVrTrackedSetResponse DeleteTrackedSet(std::int64_t trackedSetId) const;
  TVrVersionCreateResponse CreateTrackedSetSnapshot(const TVrTrackedSetVersionRequest& request) const;
  // Started and left running; whether it came up shows in GetRuntimeStatus.
  void StartRuntime() const { FHostClient.StartRuntime(); }
  TVrRuntimeStatusResponse GetRuntimeStatus() const { return FHostClient.GetRuntimeStatus(); }
  TVrRuntimeEventsResponse GetRuntimeEvents(const TVrRuntimeEventsRequest& request) const {
    return FHostClient.GetRuntimeEvents(request);
  }
  TVrRuntimeStatusResponse StopRuntime() const { return FHostClient.StopRuntime(); }

private:
  TVrUiHostClient FHostClient;
};

}  // namespace tarvon::vr
