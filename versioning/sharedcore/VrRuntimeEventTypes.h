#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// One entry of the runtime's event log.
struct TVrRuntimeEventItem {
  std::int64_t EventId = 0;  // increasing
  std::string CreatedUtc;
  std::string EventKind;
  std::string Severity;  // "info" or "error"
  std::string Message;
  std::string PrimaryPath;
  std::int32_t PathCount = 0;
  std::int64_t TrackedSetId = 0;
  std::string TrackedSetName;
  std::int64_t VersionId = 0;
  std::string VersionNumber;
  std::int32_t TargetCount = 0;
  std::string DetailsText;
  bool operator==(const TVrRuntimeEventItem&) const = default;
};

// runtime-events: the events with an id above AfterEventId, oldest first.
struct TVrRuntimeEventsRequest {
  std::int64_t AfterEventId = 0;
  std::int32_t Limit = 100;
  bool operator==(const TVrRuntimeEventsRequest&) const = default;
};

struct TVrRuntimeEventsResponse : TVrResponseEnvelope {
  std::int64_t NextAfterEventId = 0;  // pass as AfterEventId next time
  bool HasMore = false;
  std::vector<TVrRuntimeEventItem> Events;
  bool operator==(const TVrRuntimeEventsResponse&) const = default;
};

}  // namespace tarvon::vr
