#include "HostRuntimeController.h"

#include "HostBootstrap.h"
#include "filesearch/sharedcore/FsIndexingContract.h"

#include <cstdlib>

namespace tarvon::fs {

bool IsRuntimeStatusStale(const TFSRuntimeStatus& status, TUtcSeconds now) {
  if (!status.IsActive) return false;
  if (status.LastHeartbeatUtc.empty()) return true;
  std::optional<TUtcSeconds> beat = ParseIso8601Utc(status.LastHeartbeatUtc);
  if (!beat) return true;
  return std::llabs(now - *beat) > STALE_RUNTIME_HEARTBEAT_SECONDS;
}

void RecoverStaleRuntimeState(THostIndexingRepository& repository, const TFSRuntimeStatus& status) {
  TFSRuntimeStatus recovered = status;
  recovered.IsActive = false;
  recovered.StopRequested = false;
  recovered.QueueCount = 0;
  recovered.ExtractionRunningCount = 0;
  recovered.Message = "Recovered stale runtime state.";
  recovered.WatcherState = "stopped";
  repository.SaveRuntimeStatus(recovered);
}

void THostRuntimeController::HandleRuntimeStatus(const std::string& responseFile, const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSRuntimeStatusResponse response;
  TFSRuntimeStatus status = repository.LoadRuntimeStatus();
  if (IsRuntimeStatusStale(status)) {
    // Reported only; the stored row stays until runtime-start recovers it.
    status.IsActive = false;
    status.StopRequested = false;
    status.WatcherState = "stale";
    status.Message = "Runtime heartbeat is stale. Start runtime to recover.";
  }
  response.Status = status;
  response.Success = true;
  response.Message = status.Message;
  database.Commit();
  TFSIndexingContract::SaveRuntimeStatusResponseToFile(response, responseFile);
}

void THostRuntimeController::HandleRuntimeStop(const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
  database.Start();
  THostIndexingRepository(database.Db()).RequestRuntimeStop();
  database.Commit();
}

}  // namespace tarvon::fs
