/*
 * Hands each command to the one host client the facade holds and returns that client's response
 * untouched. Callers that already have a full request pass it through, while callers with only an
 * id have it wrapped in the matching request type here. Nothing is remembered between calls, so
 * the ids must come from the caller each time, and no response is checked for success here.
 */
#include "VrUiSnapshotFlow.h"

namespace tarvon::vr {

TVrVersionCreateResponse TVrUiSnapshotFlow::CreateSnapshot(const TVrVersionCreateRequest& request) const {
  return FHostClient.CreateSnapshot(request);
}

// The empty braces send a request with its default values; no limit on the number of sets is set
// here.
TVrHistoryListResponse TVrUiSnapshotFlow::LoadVersionSets() const { return FHostClient.LoadVersionSets({}); }

TVrVersionListResponse TVrUiSnapshotFlow::LoadSnapshots(std::int64_t historyId) const {
  // Only the id is named, so every other member of the request keeps its default value.
  return FHostClient.LoadSnapshots({.HistoryId = historyId});
}

TVrVersionDetailsResponse TVrUiSnapshotFlow::LoadSnapshotDetails(std::int64_t snapshotId) const {
  return FHostClient.LoadSnapshotDetails({.SnapshotId = snapshotId});
}

TVrRestoreResponse TVrUiSnapshotFlow::ExecuteRestore(const TVrRestoreRequest& request) const {
  return FHostClient.ExecuteRestore(request);
}

TVrCredentialProfileListResponse TVrUiSnapshotFlow::ListCredentialProfiles() const {
  return FHostClient.ListCredentialProfiles({});
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::LoadCredentialProfile(std::int64_t credentialProfileId) const {
  return FHostClient.LoadCredentialProfile({.CredentialProfileId = credentialProfileId});
}

TVrCredentialProfileHealthResponse TVrUiSnapshotFlow::CheckCredentialProfileHealth(
    std::int64_t credentialProfileId) const {
  return FHostClient.CheckCredentialProfileHealth({.CredentialProfileId = credentialProfileId});
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::SaveCredentialProfile(
    const TVrCredentialProfileSaveRequest& request) const {
  return FHostClient.SaveCredentialProfile(request);
}

TVrCredentialProfileResponse TVrUiSnapshotFlow::DeleteCredentialProfile(std::int64_t credentialProfileId) const {
  // The id goes out unchecked; the tracked-set editor calls this only when a profile is chosen.
  return FHostClient.DeleteCredentialProfile({.CredentialProfileId = credentialProfileId});
}

TVrTrackedSetListResponse TVrUiSnapshotFlow::ListTrackedSets() const { return FHostClient.ListTrackedSets({}); }

TVrTrackedSetResponse TVrUiSnapshotFlow::LoadTrackedSet(std::int64_t trackedSetId) const {
  return FHostClient.LoadTrackedSet({.TrackedSetId = trackedSetId});
}

TVrTrackedSetResponse TVrUiSnapshotFlow::SaveTrackedSet(const TVrTrackedSetSaveRequest& request) const {
  return FHostClient.SaveTrackedSet(request);
}

TVrTrackedSetResponse TVrUiSnapshotFlow::DeleteTrackedSet(std::int64_t trackedSetId) const {
  // Here too the id is not checked; the editor asks only for a shown set whose id is above 0.
  return FHostClient.DeleteTrackedSet({.TrackedSetId = trackedSetId});
}

TVrVersionCreateResponse TVrUiSnapshotFlow::CreateTrackedSetSnapshot(const TVrTrackedSetVersionRequest& request) const {
  return FHostClient.CreateTrackedSetSnapshot(request);
}

}  // namespace tarvon::vr
