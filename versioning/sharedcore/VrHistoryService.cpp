/*
 * Serves the history list, the versions of one history and the details of one version. Each method
 * refuses a number below 1 before the repository is asked, then lets the repository fill a new
 * response and passes it on.
 */
#include "VrHistoryService.h"

#include "VrServiceRules.h"

namespace tarvon::vr {

TVrHistoryService::TVrHistoryService(std::shared_ptr<IVrHistoryRepository> repository)
    : FRepository(std::move(repository)) {}

TVrHistoryListResponse TVrHistoryService::LoadVersionSets(const TVrHistoryListRequest& request) {
  // A limit of 0 is refused, not taken as "no limit"; a request left at its default asks for 200.
  if (request.Limit < 1)
    return VrRefused<TVrHistoryListResponse>("History list request failed validation.",
                                             "Limit must be greater than zero.");
  TVrHistoryListResponse response;
  FRepository->LoadVersionSets(request, response);
  return VrServed(std::move(response), "Loaded histories.");
}

TVrVersionListResponse TVrHistoryService::LoadSnapshots(const TVrVersionListRequest& request) {
  // Catches an id left at 0, which would otherwise look like a history without versions.
  if (request.HistoryId < 1)
    return VrRefused<TVrVersionListResponse>("Version list request failed validation.",
                                             "A valid history id is required.");
  TVrVersionListResponse response;
  FRepository->LoadSnapshots(request, response);
  return VrServed(std::move(response), "Loaded versions.");
}

TVrVersionDetailsResponse TVrHistoryService::LoadSnapshotDetails(const TVrVersionDetailsRequest& request) {
  if (request.SnapshotId < 1)
    return VrRefused<TVrVersionDetailsResponse>("Version details request failed validation.",
                                                "A valid version id is required.");
  // Has to be a new response: the check below takes an untouched id of 0 as the sign of a missing
  // version.
  TVrVersionDetailsResponse response;
  FRepository->LoadSnapshotDetails(request, response);
  // The repository fills nothing for a version it does not have.
  if (response.Snapshot.Id < 1)
    return VrRefused<TVrVersionDetailsResponse>("Version was not found.", "Version was not found.");
  return VrServed(std::move(response), "Loaded version details.");
}

}  // namespace tarvon::vr
