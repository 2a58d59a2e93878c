#pragma once
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The worker's access to the single-row state tables fs_scan_state and
// fs_runtime_state, through which worker runs learn of each other. Borrows
// the run's connection; never starts, commits or rolls back: the caller
// decides when the work becomes visible to other runs.
class THostIndexingRepository {
public:
  explicit THostIndexingRepository(TSqliteDatabase& db) : FDb(db) {}

  // Row 1 of fs_scan_state; defaults (idle, zeros) when the row is missing.
  TFSScanStatus LoadScanStatus();
  // Upserts row 1; current_root_id NULL for 0; updated_utc now when empty.
  void SaveScanStatus(const TFSScanStatus& status);
  // Row 1 of fs_runtime_state; defaults when the row is missing.
  TFSRuntimeStatus LoadRuntimeStatus();
  // Upserts row 1 with updated_utc now.
  void SaveRuntimeStatus(const TFSRuntimeStatus& status);

  bool StopRequested();
  // Sets the stop flag and the message "Stop requested.".
  void RequestRuntimeStop();
  void ClearRuntimeStopRequested();

private:
  TSqliteDatabase& FDb;
};

}  // namespace tarvon::fs
