#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrHistoryTypes.h"
#include "VrTrackedSetTypes.h"

namespace tarvon::vr {

// selection-resolve: which histories and tracked sets hold the paths selected in a pane.
struct TVrSelectionResolveRequest {
  std::vector<std::string> Paths;
  bool operator==(const TVrSelectionResolveRequest&) const = default;
};

struct TVrSelectionResolveResponse : TVrResponseEnvelope {
  std::vector<std::string> SelectedPaths;
  std::vector<TVrHistoryListItem> VersionSets;
  std::vector<TVrTrackedSet> TrackedSets;
  std::int64_t PrimaryHistoryId = 0;  // best match, 0 when none
  std::int64_t PrimaryTrackedSetId = 0;
  bool operator==(const TVrSelectionResolveResponse&) const = default;
};

}  // namespace tarvon::vr
