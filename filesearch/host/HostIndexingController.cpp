#include "HostIndexingController.h"

#include "HostBootstrap.h"
#include "HostRuntimeController.h"
#include "HostScanRoom.h"
#include "HostScanRunner.h"
#include "filesearch/sharedcore/FsIndexedRootService.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LockFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tarvon::fs {

bool IsScanStatusStale(const TFSScanStatus& status, TUtcSeconds now) {
  if (status.State != fsssRunning) return false;
  const std::string& heartbeat = status.UpdatedUtc.empty() ? status.StartedUtc : status.UpdatedUtc;
  if (heartbeat.empty()) return true;
  std::optional<TUtcSeconds> beat = ParseIso8601Utc(heartbeat);
  if (!beat) return true;
  return std::llabs(now - *beat) > STALE_SCAN_HEARTBEAT_SECONDS;
}

bool IsScanDead(const TFSScanStatus& status, const std::string& databasePath, bool holdingScanStartSlot) {
  if (status.State != fsssRunning) return false;
  bool unknown = false;
  for (off_t slot : {SCAN_START_LOCK_SLOT, RUNTIME_SCAN_LOCK_SLOT}) {
    if (holdingScanStartSlot && slot == SCAN_START_LOCK_SLOT) continue;  // a probe sees one's own lock too
    switch (TLockFile::Probe(ScanLockFileName(databasePath), slot)) {
      case TLockFile::TProbe::Held: return false;
      case TLockFile::TProbe::Unknown: unknown = true; break;
      case TLockFile::TProbe::Free: break;
    }
  }
  return !unknown || IsScanStatusStale(status);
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
  // A scan that died walking a root removed meanwhile left its last rows
  // under that root's id.
  repository.ReleaseItemsOfRemovedRoot(status.CurrentRootId);
  repository.SaveScanStatus(StaleScanReport(status, "Recovered stale scan state."));
}

void WaitForRuntimeToYield(THostIndexingRepository& repository, TSqliteTransaction& transaction,
                           const std::string& databasePath) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ROOT_EDIT_WAIT_TIMEOUT_MS);
  auto yielded = [&] {
    TFSRuntimeStatus status = repository.LoadRuntimeStatus();
    return !status.IsActive || IsRuntimeDead(status, databasePath);
  };
  // A stop that someone else asked for stays asked; ours goes with the save
  // that gave up, which leaves the runtime running.
  const bool askedBefore = repository.StopRequested();
  while (std::chrono::steady_clock::now() < deadline) {
    if (yielded()) return;
    repository.RequestRuntimeStop();
    transaction.Commit();
    std::this_thread::sleep_for(std::chrono::milliseconds(ROOT_EDIT_WAIT_STEP_MS));
    transaction.Start();
  }
  if (yielded()) return;
  if (!askedBefore) {
    repository.ClearRuntimeStopRequested();
    transaction.Commit();
  }
  throw EError(kFsRuntimeBusyMessage);
}

void THostIndexingController::HandleRootsLoad(const std::string& responseFile, const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSIndexedRootsResponse response;
  TFSIndexedRootService(repository).LoadRoots(response);
  database.Commit();
  TFSIndexingContract::SaveIndexedRootsResponseToFile(response, responseFile);
}

void THostIndexingController::HandleRootsSave(const std::string& requestFile, const std::string& responseFile,
                                              const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSIndexedRootsSaveRequest request = TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(requestFile);
  TFSIndexedRootsResponse response;
  // Only a save that will change the roots asks the runtime to yield: a
  // refused one must not stop it for nothing.
  TFSIndexedRootService(repository).SaveRoots(
      request, response, [&] { WaitForRuntimeToYield(repository, *database.Transaction, databasePath); });
  database.Commit();
  TFSIndexingContract::SaveIndexedRootsResponseToFile(response, responseFile);
}

void THostIndexingController::HandleScanStart(const std::string& requestFile, const std::string& databasePath) {
  // The room is kept before the index is opened: an open that fails for want
  // of room (a disk with less room than the index's shared-memory file, which
  // the open makes) writes no row, and the stored one goes on saying how the
  // last scan ended. The failure waits in the room's head for scan-status
  // then, until a scan writes its row. Nothing is noted where no room is left
  // for even the head, or the room's name holds another item.
  KeepScanRoom(databasePath);
  THostDatabase database;
  try {
    database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
  } catch (const std::exception& e) {
    NoteFailedScan(databasePath, BuildUtcTimestamp(), BuildUtcTimestamp(), e.what());
    throw;
  }
  // Held until this run ends; the system frees it however the process ends.
  const std::unique_ptr<TLockFile> lock = TLockFile::TryAcquire(ScanLockFileName(databasePath), SCAN_START_LOCK_SLOT);
  if (!lock) throw EError("A scan is already running.");
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSScanStatus status = repository.LoadScanStatus();
  if (status.State == fsssRunning) {
    if (!IsScanDead(status, databasePath, true)) throw EError("A scan is already running.");
    RecoverStaleScanState(repository, status);
    database.Commit();
    database.Start();
  }
  TFSScanRequest request;
  if (!requestFile.empty() && FileExists(requestFile)) request = TFSIndexingContract::LoadScanRequestFromFile(requestFile);
  THostScanRunner runner(database.Db(), *database.Transaction, repository, nullptr, false);
  runner.UseScanStartPaths(true);
  runner.KeepLockNamed(lock.get());
  runner.Execute(request);
  database.Commit();
}

void THostIndexingController::HandleScanStatus(const std::string& responseFile, const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSScanResponse response;
  TFSScanStatus status = repository.LoadScanStatus();
  // A dead scan is only reported here; the next scan-start recovers the row.
  // One that could not say why it ended, on a disk with no room left, ended
  // for want of room.
  std::string started, finished, failure;
  if (ReadFailedScanNote(databasePath, started, finished, failure)) {
    // A scan that failed with no room for its row left it beside the index.
    response.Status = TFSScanStatus {};
    response.Status.State = fsssFailed;
    response.Status.StartedUtc = started;
    response.Status.FinishedUtc = finished;
    response.Status.UpdatedUtc = finished;
    response.Status.Message = failure;
  } else if (IsScanDead(status, databasePath)) {
    response.Status = StaleScanReport(status, FsSqliteSupport::IndexDiskIsFull(databasePath)
                                                  ? FsSqliteSupport::DescribeFullDisk(databasePath, Reason(ENOSPC))
                                                  : "Scan heartbeat is stale. Start a new scan to recover.");
  } else {
    response.Status = status;
  }
  response.Success = true;
  response.Message = response.Status.Message;
  database.Commit();
  TFSIndexingContract::SaveScanResponseToFile(response, responseFile);
}

}  // namespace tarvon::fs
