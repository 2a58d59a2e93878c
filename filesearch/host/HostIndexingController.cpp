#include "HostIndexingController.h"

#include "HostBootstrap.h"
#include "filesearch/sharedcore/FsIndexingContract.h"

#include <cstdlib>

namespace tarvon::fs {

bool IsScanStatusStale(const TFSScanStatus& status, TUtcSeconds now) {
  if (status.State != fsssRunning) return false;
  const std::string& heartbeat = status.UpdatedUtc.empty() ? status.StartedUtc : status.UpdatedUtc;
  if (heartbeat.empty()) return true;
  std::optional<TUtcSeconds> beat = ParseIso8601Utc(heartbeat);
  if (!beat) return true;
  return std::llabs(now - *beat) > STALE_SCAN_HEARTBEAT_SECONDS;
}

TFSScanStatus StaleScanReport(const TFSScanStatus& status, const std::string& message) {
  TFSScanStatus report = status;
  report.State = fsssFailed;
  report.Message = message;
  report.CurrentRootId = 0;
  report.CurrentRootPath.clear();
  report.FinishedUtc = BuildUtcTimestamp();
  report.UpdatedUtc = report.FinishedUtc;
  return report;
}

void RecoverStaleScanState(THostIndexingRepository& repository, const TFSScanStatus& status) {
  repository.SaveScanStatus(StaleScanReport(status, "Recovered stale scan state."));
}

void THostIndexingController::HandleScanStatus(const std::string& responseFile, const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSScanResponse response;
  TFSScanStatus status = repository.LoadScanStatus();
  // A dead scan is only reported here; the next scan-start recovers the row.
  response.Status = IsScanStatusStale(status)
                        ? StaleScanReport(status, "Scan heartbeat is stale. Start a new scan to recover.")
                        : status;
  response.Success = true;
  response.Message = response.Status.Message;
  database.Commit();
  TFSIndexingContract::SaveScanResponseToFile(response, responseFile);
}

}  // namespace tarvon::fs
