#include "HostBulkItemLoad.h"

#include "HostExtractionRepository.h"
#include "HostIndexingRepository.h"
#include "filesearch/sharedcore/FsExtractionService.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/Errors.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <optional>
#include <sqlite3.h>

namespace tarvon::fs {

namespace {

const char* const kItemColumns =
    "normalized_path, display_path, item_kind, root_id, file_name, extension, size_bytes, file_created_utc, "
    "file_modified_utc, file_accessed_utc, is_hidden, is_system, last_seen_utc";

// The job columns of a new item; the item's id, its extractor kind and its
// staged fields come from the query that the statement is completed with.
const char* const kInsertJobs =
    "INSERT OR REPLACE INTO fs_extraction_job (item_id, extractor_kind, state, source_modified_utc, "
    "source_change_key, last_enqueued_utc, started_utc, finished_utc, last_extracted_utc, attempt_count, last_error, "
    "next_attempt_utc, updated_utc) ";

}  // namespace

THostBulkItemLoad::THostBulkItemLoad(TSqliteDatabase& db) : FDb(db) {}

THostBulkItemLoad::~THostBulkItemLoad() = default;

void THostBulkItemLoad::Stage(const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
  FStage.Append(s, seenUtc);
}

std::int64_t THostBulkItemLoad::Write() { return Write(TWriteOptions()); }

std::int64_t THostBulkItemLoad::Write(const TWriteOptions& options) {
  const std::int64_t rows = FStage.Count();
  if (rows == 0) return 0;
  const std::int64_t lastIdBefore = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
  std::int64_t stored = 0;
  // What the caller's transaction holds of the load is whole at each commit
  // (items, jobs, name entries, triggers), and a load that fails half-way
  // leaves nothing of what it wrote since, least of all the name index
  // without its triggers: the caller's error handling commits what its
  // transaction holds.
  BeginLoadTransaction();
  try {
    for (std::int64_t first = 1; first <= rows; first += kPieceRows) {
      if (first > 1 && options.CommitNow && options.CommitNow()) {
        EndLoadTransaction();
        options.Commit();
        BeginLoadTransaction();
      }
      stored += WritePiece(first, std::min(kPieceRows, rows - first + 1), lastIdBefore, options);
    }
    EndLoadTransaction();
  } catch (...) {
    FStage.SetTableWindow(1, 0);
    try {
      FDb.Execute("ROLLBACK TO fs_bulk_load");
      FDb.Execute("RELEASE fs_bulk_load");
    } catch (...) {
      // The connection is broken: its transaction is lost with it.
    }
    throw;
  }
  FStage.Clear();
  return stored;
}

void THostBulkItemLoad::BeginLoadTransaction() {
  FDb.Execute("SAVEPOINT fs_bulk_load");
  SuspendNames();
}

void THostBulkItemLoad::EndLoadTransaction() {
  ResumeNames();
  FDb.Execute("RELEASE fs_bulk_load");
}

void THostBulkItemLoad::SuspendNames() {
  // The names of the items added from here on are entered at once when the
  // triggers come back, rather than queued and folded one at a time.
  FNamesAfter = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
  FNamesSuspended = TFSSearchIndex::SuspendNameTriggers(FDb);
}

void THostBulkItemLoad::ResumeNames() {
  if (FNamesSuspended) TFSSearchIndex::ResumeNameTriggers(FDb, FNamesAfter);
  FNamesSuspended = false;
}

std::int64_t THostBulkItemLoad::WritePiece(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                                           const TWriteOptions& options) {
  const std::int64_t lastIdOfPieceBefore = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
  const std::string now = BuildUtcTimestamp();
  FStage.SetTableWindow(first, count);
  const THostScanStage::TTable table(FDb, FStage);
  const std::string stage = THostScanStage::kTableName;
  try {
    FDb.Prepare(std::string("INSERT INTO fs_item (") + kItemColumns +
                ", missing_since_utc, is_missing, created_utc, updated_utc) SELECT " + kItemColumns +
                ", '', 0, ?1, ?1 FROM " + stage)
        .Bind(1, now)
        .Execute();
  } catch (const ESqliteError& e) {
    // A path stored already, or staged twice: the failed statement undid
    // itself, and the piece goes one item at a time, with the name index's
    // triggers in place, since an item may change rather than be added.
    if (e.Code() != SQLITE_CONSTRAINT) throw;
    FStage.SetTableWindow(1, 0);
    ResumeNames();
    const std::int64_t stored = WritePieceOneByOne(first, count, lastIdBefore, options);
    SuspendNames();
    return stored;
  }
  // One statement's new rows take consecutive ids in the order they come:
  // the staged item at place n has the id firstId - first + n.
  const std::int64_t firstId = FDb.LastInsertRowId() - count + 1;
  TSqliteStatement taken = FDb.Prepare("SELECT count(*) FROM fs_item WHERE id >= ?");
  taken.Bind(1, firstId);
  if (firstId <= lastIdOfPieceBefore || !taken.Step() || taken.Int64(0) != count)
    throw EError("The items of the bulk load did not take consecutive ids.");
  const std::string none = FsExtractorKindToString(fsekNone);
  FDb.Prepare(std::string(kInsertJobs) +
              "SELECT ?6 + s.rowid, s.extractor_kind, CASE WHEN s.extractor_kind = ?2 THEN ?3 ELSE ?4 END, "
              "s.file_modified_utc, s.source_change_key, ?1, '', CASE WHEN s.extractor_kind = ?2 THEN ?1 ELSE '' "
              "END, '', 0, CASE WHEN s.extractor_kind = ?2 THEN ?5 ELSE '' END, CASE WHEN s.extractor_kind = ?2 "
              "THEN '' ELSE ?1 END, ?1 FROM " + stage + " s")
      .Bind(1, now)
      .Bind(2, none)
      .Bind(3, FsExtractionJobStateToString(fsejsSkipped))
      .Bind(4, FsExtractionJobStateToString(fsejsPending))
      .Bind(5, kFsUnsupportedExtractionError)
      .Bind(6, firstId - first)
      .Execute();
  if (options.Items) options.Items->MarkSeenFrom(firstId);
  FStage.SetTableWindow(1, 0);
  return 0;
}

std::int64_t THostBulkItemLoad::WritePieceOneByOne(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                                                   const TWriteOptions& options) {
  std::optional<THostIndexingRepository> own;
  THostIndexingRepository& items = options.Items ? *options.Items : own.emplace(FDb);
  THostExtractionRepository jobs(FDb);
  std::int64_t stored = 0;
  FStage.ReadWindow(first, count, [&](const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
    const std::int64_t before = items.FindItemId(s.NormalizedPath);
    if (before != 0 && before <= lastIdBefore && !options.Items)
      throw ESqliteError(SQLITE_CONSTRAINT, "UNIQUE constraint failed: fs_item.normalized_path");
    std::int64_t id = 0;
    bool inserted = false, updated = false;
    items.UpsertScannedItem(s, seenUtc, id, inserted, updated);
    if (id != 0) jobs.UpsertExtractionJobForSnapshot(id, s);
    if (!inserted) ++stored;
  });
  return stored;
}

}  // namespace tarvon::fs
