#pragma once
#include <string>

#include "HostIndexingRepository.h"
#include "base/UtcTime.h"

namespace tarvon::fs {

inline constexpr int STALE_RUNTIME_HEARTBEAT_SECONDS = 15;

// The runtime commands. Each opens its own connection and closes it whatever happens.
struct THostRuntimeController {
  static void HandleRuntimeStatus(const std::string& responseFile, const std::string& databasePath);
  // Sets the stop flag and commits; neither checks that a runtime runs nor waits for it.
  static void HandleRuntimeStop(const std::string& databasePath);
};

// An active runtime whose last heartbeat is missing, unreadable or more than
// 15 whole seconds away from now is dead.
bool IsRuntimeStatusStale(const TFSRuntimeStatus& status, TUtcSeconds now = UtcNowSeconds());
void RecoverStaleRuntimeState(THostIndexingRepository& repository, const TFSRuntimeStatus& status);

}  // namespace tarvon::fs
