#include "HostRuntimeController.h"

#include "HostBootstrap.h"
#include "HostRuntimeRunner.h"
#include "HostRuntimeStopFlag.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LockFile.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "filesearch/sharedcore/FsIndexingContract.h"

#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <sys/statvfs.h>
#include <thread>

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
  recovered.QueueCount = 0;
  recovered.ExtractionRunningCount = 0;
  recovered.Message = "Recovered stale runtime state.";
  recovered.WatcherState = "stopped";
  repository.SaveRuntimeStatus(recovered);
}

bool DiskIsFull(const std::string& folder) {
  struct statvfs fs {};
  return ::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

bool IsRuntimeDead(const TFSRuntimeStatus& status, const std::string& databasePath) {
  if (!status.IsActive) return false;
  switch (TLockFile::Probe(RuntimeLockFileName(databasePath))) {
    case TLockFile::TProbe::Free: return true;
    case TLockFile::TProbe::Held: return false;
    case TLockFile::TProbe::Unknown: break;
  }
  return IsRuntimeStatusStale(status);
}

void THostRuntimeController::HandleRuntimeStart(const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
  THostIndexingRepository repository(database.Db());
  // A stop asked before this run began was meant for an earlier runtime (or
  // for none) and is dropped once this one takes over. One asked from now on
  // is this run's, though it comes while the run still waits for the lock or
  // recovers a dead runtime's row (a desk already shows a runtime that holds
  // the lock as active): a person who pressed Stop then wants it stopped.
  // Read outside a transaction: a writer holding the index does not delay it.
  const bool stopAskedBefore = repository.StopRequested();
  // Held until this run ends; the system frees it however the process ends.
  std::unique_ptr<TLockFile> lock = TLockFile::TryAcquire(RuntimeLockFileName(databasePath));
  if (!lock) {
    // A runtime asked to stop ends at its next turn or checkpoint; one that
    // was not asked keeps running. Its last write marks it inactive and
    // clears the flag a moment before its lock is freed, so a holder whose
    // row says inactive is ending too (or only starting), and is waited for.
    database.Start();
    const TFSRuntimeStatus held = repository.LoadRuntimeStatus();
    const bool stopping = held.StopRequested || !held.IsActive;
    database.Commit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ROOT_EDIT_WAIT_TIMEOUT_MS);
    while (stopping && !lock && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ROOT_EDIT_WAIT_STEP_MS));
      lock = TLockFile::TryAcquire(RuntimeLockFileName(databasePath));
    }
    if (!lock) throw EError("Runtime is already active.");
  }
  database.Start();
  TFSRuntimeStatus status = repository.LoadRuntimeStatus();
  if (status.IsActive) {
    // The lock is ours, so the runtime that marked the row is gone.
    RecoverStaleRuntimeState(repository, status);
    database.Commit();
    database.Start();
  }
  if (stopAskedBefore) repository.ClearRuntimeStopRequested();
  database.Commit();
  // Its blocks are taken now, while there is room: a stop then needs none.
  // A flag raised since this run began stays raised.
  if (stopAskedBefore || !PathExists(RuntimeStopFileName(databasePath))) LowerRuntimeStopFlag(databasePath);
  database.Start();
  THostRuntimeRunner runner(database.Db(), *database.Transaction, repository);
  runner.KeepLockNamed(lock.get());
  runner.Execute();
}

void THostRuntimeController::HandleRuntimeStatus(const std::string& responseFile, const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  THostIndexingRepository repository(database.Db());
  TFSRuntimeStatusResponse response;
  TFSRuntimeStatus status = repository.LoadRuntimeStatus();
  if (IsRuntimeDead(status, databasePath)) {
    // Reported only; the stored row stays until runtime-start recovers it.
    status.IsActive = false;
    status.StopRequested = false;
    status.WatcherState = "stale";
    status.Message = "Runtime heartbeat is stale. Start runtime to recover.";
  } else if (status.IsActive && DiskIsFull(ExtractFileDir(ExpandFileName(databasePath)))) {
    // A runtime whose disk is full cannot write its row; it waits for room
    // and goes on then. The row it last wrote would say nothing of it.
    status.LastError = FsSqliteSupport::DescribeFullDisk(databasePath, Reason(ENOSPC));
  }
  response.Status = status;
  response.Success = true;
  response.Message = status.Message;
  database.Commit();
  TFSIndexingContract::SaveRuntimeStatusResponseToFile(response, responseFile);
}

void THostRuntimeController::HandleRuntimeStop(const std::string& databasePath) {
  try {
    THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
    database.Start();
    THostIndexingRepository(database.Db()).RequestRuntimeStop();
    database.Commit();
  } catch (const std::exception& e) {
    // On a full disk the row has no room for the request; the flag needs
    // none, and the runtime stops all the same. (Raised only then: the row
    // is what desks read, and a runtime that saw the flag first could end
    // before the row said "Stop requested.".)
    const bool full = FsSqliteSupport::IsFullDiskSqliteIssue(e.what()) ||
                      DiskIsFull(ExtractFileDir(ExpandFileName(databasePath)));
    if (!full || !RaiseRuntimeStopFlag(databasePath)) throw;
  }
}

}  // namespace tarvon::fs
