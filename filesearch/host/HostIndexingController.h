#pragma once
#include <string>

#include "HostIndexingRepository.h"
#include "base/UtcTime.h"

namespace tarvon::fs {

inline constexpr int STALE_SCAN_HEARTBEAT_SECONDS = 600;

// The indexing commands. Each opens its own connection and closes it whatever happens.
struct THostIndexingController {
  static void HandleRootsLoad(const std::string& responseFile, const std::string& databasePath);
  // Asks a live runtime to yield (WaitForRuntimeToYield) once the roots
  // passed validation; a refused save leaves it running.
  static void HandleRootsSave(const std::string& requestFile, const std::string& responseFile,
                              const std::string& databasePath);
  // The whole scan runs in this run, holding its slot of the scan lock; a
  // named request file that does not exist means the default request. Throws
  // "A scan is already running." while another scan lives (IsScanDead).
  static void HandleScanStart(const std::string& requestFile, const std::string& databasePath);
  static void HandleScanStatus(const std::string& responseFile, const std::string& databasePath);
};

// Requests a runtime stop and waits (200 ms steps, 5000 ms in all) until the
// runtime is no longer active or is dead (IsRuntimeDead); throws the runtime-busy message
// otherwise, having withdrawn its own stop request: a save that gave up does
// not stop the runtime later. A stop another run asked for stays asked.
void WaitForRuntimeToYield(THostIndexingRepository& repository, TSqliteTransaction& transaction,
                           const std::string& databasePath);

// A running scan whose heartbeat (updated time, else started time) is missing,
// unreadable or more than 600 whole seconds away from now is dead.
bool IsScanStatusStale(const TFSScanStatus& status, TUtcSeconds now = UtcNowSeconds());
// A running scan whose lock slots are both free is dead at once (the system
// frees them however a scan ends); when the lock cannot be asked, the
// heartbeat decides (IsScanStatusStale).
// A caller holding the scan-start slot itself (scan-start) asks about the
// runtime's only.
bool IsScanDead(const TFSScanStatus& status, const std::string& databasePath, bool holdingScanStartSlot = false);
// The row as a dead scan is reported and recovered: failed, no current root,
// finished and updated now.
TFSScanStatus StaleScanReport(const TFSScanStatus& status, const std::string& message);
void RecoverStaleScanState(THostIndexingRepository& repository, const TFSScanStatus& status);

}  // namespace tarvon::fs
