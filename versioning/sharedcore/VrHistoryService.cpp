#include "VrHistoryService.h"

namespace tarvon::vr {

namespace {
void Refuse(TVrResponseEnvelope& response, const char* message, const char* error) {
  response.Success = false;
  response.Message = message;
  response.ValidationErrors.push_back(error);
}
}  // namespace

TVrHistoryService::TVrHistoryService(std::shared_ptr<IVrHistoryRepository> repository)
    : FRepository(std::move(repository)) {}

TVrHistoryListResponse TVrHistoryService::LoadVersionSets(const TVrHistoryListRequest& request) {
  TVrHistoryListResponse response;
  if (request.Limit < 1) {
    Refuse(response, "History list request failed validation.", "Limit must be greater than zero.");
    return response;
  }
  FRepository->LoadVersionSets(request, response);
  response.Success = true;
  response.Message = "Loaded histories.";
  return response;
}

TVrVersionListResponse TVrHistoryService::LoadSnapshots(const TVrVersionListRequest& request) {
  TVrVersionListResponse response;
  if (request.HistoryId < 1) {
    Refuse(response, "Version list request failed validation.", "A valid history id is required.");
    return response;
  }
  FRepository->LoadSnapshots(request, response);
  response.Success = true;
  response.Message = "Loaded versions.";
  return response;
}

TVrVersionDetailsResponse TVrHistoryService::LoadSnapshotDetails(const TVrVersionDetailsRequest& request) {
  TVrVersionDetailsResponse response;
  if (request.SnapshotId < 1) {
    Refuse(response, "Version details request failed validation.", "A valid version id is required.");
    return response;
  }
  FRepository->LoadSnapshotDetails(request, response);
  if (response.Snapshot.Id < 1) {
    Refuse(response, "Version was not found.", "Version was not found.");
    return response;
  }
  response.Success = true;
  response.Message = "Loaded version details.";
  return response;
}

}  // namespace tarvon::vr
