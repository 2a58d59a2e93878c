#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "HostIndexingRepository.h"
#include "HostScanStage.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The items of a first scan of a root that holds no items yet: staged as the
// walk finds them (THostScanStage, outside the index: the walk's commits
// carry only its heartbeat), and written at the end as a bulk load, in
// pieces of kPieceRows staged items: each piece's items in one statement and
// their extraction jobs in one statement; the names of the items a
// transaction added are entered into the name index in one statement at its
// end (see TFSSearchIndex::SuspendNameTriggers). The rows are those the
// per-item path writes for a new item: the same columns, a pending job for a
// file with an extractor and a skipped one for anything else.
//
// Borrows the run's connection and runs inside the caller's write
// transaction; between two pieces the caller may commit (TWriteOptions), and
// what it commits is whole (items, jobs, name entries and triggers alike). So
// another writer (a metadata save) waits for one piece, not for the whole
// load, which held the index's writer for all of a large tree. Other
// programs see the root's items as they are committed, as a scan item by
// item shows them; a run killed between two commits leaves what it
// committed, which the next scan compares as a rescan does. One thread. A
// staging file that cannot be written (its disk full) throws EError with
// the system's reason.
class THostBulkItemLoad {
public:
  static constexpr std::int64_t kPieceRows = THostScanStage::kWindowStep;

  explicit THostBulkItemLoad(TSqliteDatabase& db);
  ~THostBulkItemLoad();
  THostBulkItemLoad(const THostBulkItemLoad&) = delete;
  THostBulkItemLoad& operator=(const THostBulkItemLoad&) = delete;

  // A path staged twice keeps its last snapshot.
  void Stage(const TFSFileSystemItemSnapshot& snapshot, const std::string& seenUtc);
  std::int64_t Count() const { return FStage.Count(); }

  struct TWriteOptions {
    // Asked between two pieces: whether the caller commits there (another
    // writer waits, say), which Commit then does.
    std::function<bool()> CommitNow;
    std::function<void()> Commit;
    // The items of the root are compared as a rescan compares them: paths
    // stored before the load are written through items (which also counts
    // them as seen), as are the items the load adds. Without it, a path
    // stored before the load fails the load, since the caller checked first.
    THostIndexingRepository* Items = nullptr;
  };
  // Writes every staged item and empties the stage. A path that another
  // program stored while the load ran (the metadata editor made the item
  // between two pieces) keeps its row, which takes the staged snapshot, as
  // does a path staged twice. Returns how many staged items were stored
  // already. A piece that fails leaves nothing of itself.
  std::int64_t Write(const TWriteOptions& options);
  std::int64_t Write();

private:
  // The load's part of a caller's transaction: a savepoint, and the name
  // index's triggers away while it lasts (see TFSSearchIndex).
  void BeginLoadTransaction();
  void EndLoadTransaction();
  void SuspendNames();
  void ResumeNames();
  std::int64_t WritePiece(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                          const TWriteOptions& options);
  // A piece some of whose paths are stored: the others at once, those one
  // at a time (all of it so when a path is staged twice in it).
  std::int64_t WritePieceAroundStored(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                                      std::int64_t lastIdOfPieceBefore, const std::string& now,
                                      const TWriteOptions& options);
  // One at a time (only the staged places given, when given), a path stored
  // already taking the snapshot; a path stored before the load (up to
  // lastIdBefore) fails it unless options.Items.
  std::int64_t WritePieceOneByOne(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                                  const TWriteOptions& options, const std::set<std::int64_t>* only = nullptr);

  TSqliteDatabase& FDb;
  THostScanStage FStage;
  bool FNamesSuspended = false;
  std::int64_t FNamesAfter = 0;  // the items above it have no name entry yet
};

}  // namespace tarvon::fs
