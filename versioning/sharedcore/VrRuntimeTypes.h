#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// The automatic-versioning runtime's view of one tracked set.
struct TVrRuntimeSetState {
  std::int64_t TrackedSetId = 0;
  std::string TrackedSetName;
  bool IsWatched = false;
  bool IsDirty = false;  // changes wait for an automatic version
  std::string DebounceUntilUtc;
  std::string LastChangeUtc;
  std::string LastVersionUtc;
  std::string LastError;
  std::string WatchedPathSummary;
  bool operator==(const TVrRuntimeSetState&) const = default;
};

// The answer of runtime-status and runtime-stop (runtime-start's failure answer too).
struct TVrRuntimeStatusResponse : TVrResponseEnvelope {
  bool IsActive = false;
  bool StopRequested = false;
  std::string StartedUtc;
  std::string UpdatedUtc;
  std::int32_t WatchedTrackedSetCount = 0;
  std::int32_t DirtyTrackedSetCount = 0;
  std::int32_t PendingTrackedSetCount = 0;
  std::string NextDebounceUtc;
  std::string LastVersionUtc;
  std::string LastRuntimeError;
  std::int64_t LatestEventId = 0;
  std::string OwnerToken;
  std::int64_t OwnerProcessId = 0;
  std::string OwnerProcessPath;
  std::string HeartbeatUtc;
  std::string WatcherKind;
  std::string LastEventUtc;
  std::int32_t ChangeEventCount = 0;
  bool ReloadRequested = false;
  bool OwnershipStale = false;  // heartbeat too old or owner process gone
  std::vector<TVrRuntimeSetState> Sets;
  bool operator==(const TVrRuntimeStatusResponse&) const = default;
};

}  // namespace tarvon::vr
