#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "HostScanStage.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The items of a first scan of a root that holds no items yet: staged as the
// walk finds them (THostScanStage, outside the index: the walk's commits
// carry only its heartbeat), and written at the end as a bulk load: the
// items in the order staged in one statement, their extraction jobs in one
// statement, the item and job tables' secondary indexes built once
// afterwards when the tables held fewer rows than the load brings, and the
// name index entered in one statement (see
// TFSSearchIndex::SuspendNameTriggers). The rows are those the per-item path
// writes for a new item: the same columns, a pending job for a file with an
// extractor and a skipped one for anything else.
//
// Borrows the run's connection; Write runs inside the caller's write
// transaction and never commits, so other programs see the root's items
// all at once when the caller commits, and a run killed before that leaves
// nothing of the load. One thread. A staging file that cannot be written
// (its disk full) throws EError with the system's reason.
class THostBulkItemLoad {
public:
  explicit THostBulkItemLoad(TSqliteDatabase& db);
  ~THostBulkItemLoad();
  THostBulkItemLoad(const THostBulkItemLoad&) = delete;
  THostBulkItemLoad& operator=(const THostBulkItemLoad&) = delete;

  // A path staged twice keeps its last snapshot.
  void Stage(const TFSFileSystemItemSnapshot& snapshot, const std::string& seenUtc);
  // Writes every staged item as a new item (a path that is stored already
  // fails the load: the caller checks first) and empties the stage.
  void Write();
  // The staged items in the order staged, for a caller that writes them one
  // at a time after all (the root got items while the walk ran).
  void VisitStaged(const std::function<void(const TFSFileSystemItemSnapshot&)>& visit);

private:
  void WriteStaged();
  // One at a time, a path staged twice taking its later snapshot; a path
  // stored before the load (up to lastIdBefore) fails it all the same.
  void WriteStagedOneByOne(std::int64_t lastIdBefore);

  TSqliteDatabase& FDb;
  THostScanStage FStage;
};

}  // namespace tarvon::fs
