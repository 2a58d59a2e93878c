#pragma once
#include <memory>

#include "VrHistoryTypes.h"
#include "VrRepoIntf.h"

namespace tarvon::vr {

// Serves "histories-list", "versions-list" and "version-details". Each call
// returns a new response; a refused request has Success false and a message.
class TVrHistoryService {
public:
  explicit TVrHistoryService(std::shared_ptr<IVrHistoryRepository> repository);

  // Limit below 1 is refused; there is no upper bound.
  TVrHistoryListResponse LoadVersionSets(const TVrHistoryListRequest& request);
  // A history that does not exist gives an empty, successful list.
  TVrVersionListResponse LoadSnapshots(const TVrVersionListRequest& request);
  // A missing version is refused with "Version was not found.".
  TVrVersionDetailsResponse LoadSnapshotDetails(const TVrVersionDetailsRequest& request);

private:
  std::shared_ptr<IVrHistoryRepository> FRepository;
};

}  // namespace tarvon::vr
