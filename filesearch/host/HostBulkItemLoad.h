#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The items of a first scan of a root that holds no items yet: staged as the
// walk finds them, in a temporary table of the run's connection that other
// programs never see, and written at the end as a bulk load: the items in
// path order in one statement, their extraction jobs in one statement, the
// item and job tables' secondary indexes built once afterwards when the
// tables held fewer rows than the load brings, and the name index entered
// in one statement (see TFSSearchIndex::SuspendNameTriggers). The rows are
// those the per-item path writes for a new item: the same columns, a pending
// job for a file with an extractor and a skipped one for anything else.
//
// Borrows the run's connection; Write runs inside the caller's write
// transaction and never commits, so other programs see the root's items
// all at once when the caller commits, and a run killed before that leaves
// nothing of the load. One thread.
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
  // The staged items in path order, for a caller that writes them one at a
  // time after all (the root got items while the walk ran).
  void VisitStaged(const std::function<void(const TFSFileSystemItemSnapshot&)>& visit);

private:
  void WriteStaged(std::int64_t rows);
  TSqliteDatabase& FDb;
  TSqliteStatement FStage;
};

}  // namespace tarvon::fs
