#include "HostIndexingRepository.h"

#include "base/UtcTime.h"

namespace tarvon::fs {

TFSScanStatus THostIndexingRepository::LoadScanStatus() {
  TFSScanStatus status;
  TSqliteStatement q = FDb.Prepare(
      "SELECT state, message, current_root_id, current_root_path, started_utc, finished_utc, total_roots, "
      "completed_roots, scanned_items, discovered_items, updated_items, missing_items, error_count , updated_utc "
      "FROM fs_scan_state WHERE id = 1");
  if (!q.Step()) return status;
  status.State = FsScanStateFromString(q.Text("state"));
  status.Message = q.Text("message");
  status.CurrentRootId = q.IsNull("current_root_id") ? 0 : q.Int64("current_root_id");
  status.CurrentRootPath = q.Text("current_root_path");
  status.StartedUtc = q.Text("started_utc");
  status.FinishedUtc = q.Text("finished_utc");
  status.TotalRoots = q.Int("total_roots");
  status.CompletedRoots = q.Int("completed_roots");
  status.ScannedItems = q.Int64("scanned_items");
  status.DiscoveredItems = q.Int64("discovered_items");
  status.UpdatedItems = q.Int64("updated_items");
  status.MissingItems = q.Int64("missing_items");
  status.ErrorCount = q.Int("error_count");
  status.UpdatedUtc = q.Text("updated_utc");
  return status;
}

void THostIndexingRepository::SaveScanStatus(const TFSScanStatus& s) {
  TSqliteStatement q = FDb.Prepare(
      "INSERT INTO fs_scan_state (id, state, message, current_root_id, current_root_path, started_utc, "
      "finished_utc, total_roots, completed_roots, scanned_items, discovered_items, updated_items, missing_items, "
      "error_count, updated_utc) VALUES (1, :state, :message, :current_root_id, :current_root_path, :started_utc, "
      ":finished_utc, :total_roots, :completed_roots, :scanned_items, :discovered_items, :updated_items, "
      ":missing_items, :error_count, :updated_utc) "
      "ON CONFLICT(id) DO UPDATE SET state = excluded.state, message = excluded.message, "
      "current_root_id = excluded.current_root_id, current_root_path = excluded.current_root_path, "
      "started_utc = excluded.started_utc, finished_utc = excluded.finished_utc, "
      "total_roots = excluded.total_roots, completed_roots = excluded.completed_roots, "
      "scanned_items = excluded.scanned_items, discovered_items = excluded.discovered_items, "
      "updated_items = excluded.updated_items, missing_items = excluded.missing_items, "
      "error_count = excluded.error_count, updated_utc = excluded.updated_utc");
  q.Bind(":state", FsScanStateToString(s.State)).Bind(":message", s.Message);
  if (s.CurrentRootId == 0) q.BindNull(":current_root_id");
  else q.Bind(":current_root_id", s.CurrentRootId);
  q.Bind(":current_root_path", s.CurrentRootPath)
      .Bind(":started_utc", s.StartedUtc)
      .Bind(":finished_utc", s.FinishedUtc)
      .Bind(":total_roots", s.TotalRoots)
      .Bind(":completed_roots", s.CompletedRoots)
      .Bind(":scanned_items", s.ScannedItems)
      .Bind(":discovered_items", s.DiscoveredItems)
      .Bind(":updated_items", s.UpdatedItems)
      .Bind(":missing_items", s.MissingItems)
      .Bind(":error_count", s.ErrorCount)
      .Bind(":updated_utc", s.UpdatedUtc.empty() ? BuildUtcTimestamp() : s.UpdatedUtc);
  q.Execute();
}

TFSRuntimeStatus THostIndexingRepository::LoadRuntimeStatus() {
  TFSRuntimeStatus status;
  TSqliteStatement q = FDb.Prepare(
      "SELECT is_active, message, started_utc, last_heartbeat_utc, last_reconcile_utc, last_error, watcher_state, "
      "queue_count, active_root_count, extraction_pending_count, extraction_running_count, stop_requested "
      "FROM fs_runtime_state WHERE id = 1");
  if (!q.Step()) return status;
  status.IsActive = q.Int64("is_active") != 0;
  status.Message = q.Text("message");
  status.StartedUtc = q.Text("started_utc");
  status.LastHeartbeatUtc = q.Text("last_heartbeat_utc");
  status.LastReconcileUtc = q.Text("last_reconcile_utc");
  status.LastError = q.Text("last_error");
  status.WatcherState = q.Text("watcher_state");
  status.QueueCount = q.Int("queue_count");
  status.ActiveRootCount = q.Int("active_root_count");
  status.ExtractionPendingCount = q.Int("extraction_pending_count");
  status.ExtractionRunningCount = q.Int("extraction_running_count");
  status.StopRequested = q.Int64("stop_requested") != 0;
  return status;
}

void THostIndexingRepository::SaveRuntimeStatus(const TFSRuntimeStatus& s) {
  TSqliteStatement q = FDb.Prepare(
      "INSERT INTO fs_runtime_state (id, is_active, message, started_utc, last_heartbeat_utc, last_reconcile_utc, "
      "last_error, watcher_state, queue_count, active_root_count, extraction_pending_count, "
      "extraction_running_count, stop_requested, updated_utc) VALUES (1, :is_active, :message, :started_utc, "
      ":last_heartbeat_utc, :last_reconcile_utc, :last_error, :watcher_state, :queue_count, :active_root_count, "
      ":extraction_pending_count, :extraction_running_count, :stop_requested, :updated_utc) "
      "ON CONFLICT(id) DO UPDATE SET is_active = excluded.is_active, message = excluded.message, "
      "started_utc = excluded.started_utc, last_heartbeat_utc = excluded.last_heartbeat_utc, "
      "last_reconcile_utc = excluded.last_reconcile_utc, last_error = excluded.last_error, "
      "watcher_state = excluded.watcher_state, queue_count = excluded.queue_count, "
      "active_root_count = excluded.active_root_count, "
      "extraction_pending_count = excluded.extraction_pending_count, "
      "extraction_running_count = excluded.extraction_running_count, stop_requested = excluded.stop_requested, "
      "updated_utc = excluded.updated_utc");
  q.Bind(":is_active", s.IsActive)
      .Bind(":message", s.Message)
      .Bind(":started_utc", s.StartedUtc)
      .Bind(":last_heartbeat_utc", s.LastHeartbeatUtc)
      .Bind(":last_reconcile_utc", s.LastReconcileUtc)
      .Bind(":last_error", s.LastError)
      .Bind(":watcher_state", s.WatcherState)
      .Bind(":queue_count", s.QueueCount)
      .Bind(":active_root_count", s.ActiveRootCount)
      .Bind(":extraction_pending_count", s.ExtractionPendingCount)
      .Bind(":extraction_running_count", s.ExtractionRunningCount)
      .Bind(":stop_requested", s.StopRequested)
      .Bind(":updated_utc", BuildUtcTimestamp());
  q.Execute();
}

bool THostIndexingRepository::StopRequested() { return LoadRuntimeStatus().StopRequested; }

void THostIndexingRepository::RequestRuntimeStop() {
  TFSRuntimeStatus status = LoadRuntimeStatus();
  status.StopRequested = true;
  status.Message = "Stop requested.";
  SaveRuntimeStatus(status);
}

void THostIndexingRepository::ClearRuntimeStopRequested() {
  TFSRuntimeStatus status = LoadRuntimeStatus();
  status.StopRequested = false;
  SaveRuntimeStatus(status);
}

}  // namespace tarvon::fs
