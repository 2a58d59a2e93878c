#include "VrUiSnapshotFlow.h"

namespace tarvon::vr {

TVrVersionCreateResponse TVrUiSnapshotFlow::CreateSnapshot(const TVrVersionCreateRequest& request) const {
  return FHostClient.CreateSnapshot(request);
}

TVrHistoryListResponse TVrUiSnapshotFlow::LoadVersionSets() const { return FHostClient.LoadVersionSets({}); }

TVrVersionListResponse TVrUiSnapshotFlow::LoadSnapshots(std::int64_t historyId) const {
  TVrVersionListRequest request;
  request.HistoryId = historyId;
  return FHostClient.LoadSnapshots(request);
}

TVrVersionDetailsResponse TVrUiSnapshotFlow::LoadSnapshotDetails(std::int64_t snapshotId) const {
  TVrVersionDetailsRequest request;
  request.SnapshotId = snapshotId;
  return FHostClient.LoadSnapshotDetails(request);
}

TVrRestoreResponse TVrUiSnapshotFlow::ExecuteRestore(const TVrRestoreRequest& request) const {
  return FHostClient.ExecuteRestore(request);
}

TVrCredentialProfileListResponse TVrUiSnapshotFlow::ListCredentialProfiles() const {
  return FHostClient.ListCredentialProfiles({});
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::LoadCredentialProfile(std::int64_t credentialProfileId) const {
  TVrCredentialProfileLoadRequest request;
  request.CredentialProfileId = credentialProfileId;
  return FHostClient.LoadCredentialProfile(request);
}

TVrCredentialProfileHealthResponse TVrUiSnapshotFlow::CheckCredentialProfileHealth(
    std::int64_t credentialProfileId) const {
  TVrCredentialProfileHealthRequest request;
  request.CredentialProfileId = credentialProfileId;
  return FHostClient.CheckCredentialProfileHealth(request);
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::SaveCredentialProfile(
    const TVrCredentialProfileSaveRequest& request) const {
  return FHostClient.SaveCredentialProfile(request);
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::DeleteCredentialProfile(std::int64_t credentialProfileId) const {
  TVrCredentialProfileDeleteRequest request;
  request.CredentialProfileId = credentialProfileId;
  return FHostClient.DeleteCredentialProfile(request);
}

TVrTrackedSetListResponse TVrUiSnapshotFlow::ListTrackedSets() const { return FHostClient.ListTrackedSets({}); }

TVrTrackedSetResponse TVrUiSnapshotFlow::LoadTrackedSet(std::int64_t trackedSetId) const {
  TVrTrackedSetLoadRequest request;
  request.TrackedSetId = trackedSetId;
  return FHostClient.LoadTrackedSet(request);
}

TVrTrackedSetResponse TVrUiSnapshotFlow::SaveTrackedSet(const TVrTrackedSetSaveRequest& request) const {
  return FHostClient.SaveTrackedSet(request);
}

TVrTrackedSetResponse TVrUiSnapshotFlow::DeleteTrackedSet(std::int64_t trackedSetId) const {
  TVrTrackedSetDeleteRequest request;
  request.TrackedSetId = trackedSetId;
  return FHostClient.DeleteTrackedSet(request);
}

TVrVersionCreateResponse TVrUiSnapshotFlow::CreateTrackedSetSnapshot(const TVrTrackedSetVersionRequest& request) const {
  return FHostClient.CreateTrackedSetSnapshot(request);
}

}  // namespace tarvon::vr
