#pragma once
#include <string>

#include "HostIndexingRepository.h"
#include "base/UtcTime.h"

namespace tarvon::fs {

inline constexpr int STALE_SCAN_HEARTBEAT_SECONDS = 600;

// The indexing commands. Each opens its own connection and closes it whatever happens.
struct THostIndexingController {
  static void HandleScanStatus(const std::string& responseFile, const std::string& databasePath);
};

// A running scan whose heartbeat (updated time, else started time) is missing,
// unreadable or more than 600 whole seconds away from now is dead.
bool IsScanStatusStale(const TFSScanStatus& status, TUtcSeconds now = UtcNowSeconds());
// The row as a dead scan is reported and recovered: failed, no current root,
// finished and updated now.
TFSScanStatus StaleScanReport(const TFSScanStatus& status, const std::string& message);
void RecoverStaleScanState(THostIndexingRepository& repository, const TFSScanStatus& status);

}  // namespace tarvon::fs
