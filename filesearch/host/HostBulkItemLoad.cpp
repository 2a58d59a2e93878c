#include "HostBulkItemLoad.h"

#include "HostExtractionRepository.h"
#include "HostIndexingRepository.h"
#include "filesearch/sharedcore/FsExtractionService.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sqlite3.h>

namespace tarvon::fs {

namespace {

const char* const kItemColumns =
    "normalized_path, display_path, item_kind, root_id, file_name, extension, size_bytes, file_created_utc, "
    "file_modified_utc, file_accessed_utc, is_hidden, is_system, last_seen_utc";

// The job columns of a new item; the item's id, its extractor kind and its
// staged fields come from the query that the statement is completed with.
// The job of each staged item of the query it completes (a stage "s"):
// ?1 now, ?2 the kind with no extractor, ?3 skipped, ?4 pending, ?5 the
// error of a skipped job, ?6 + s.rowid the item's id.
const char* const kJobsOfStaged =
    "SELECT ?6 + s.rowid, s.extractor_kind, CASE WHEN s.extractor_kind = ?2 THEN ?3 ELSE ?4 END, "
    "s.file_modified_utc, s.source_change_key, ?1, '', CASE WHEN s.extractor_kind = ?2 THEN ?1 ELSE '' "
    "END, '', 0, CASE WHEN s.extractor_kind = ?2 THEN ?5 ELSE '' END, CASE WHEN s.extractor_kind = ?2 "
    "THEN '' ELSE ?1 END, ?1";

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
  const std::string insert = std::string("INSERT INTO fs_item (") + kItemColumns +
                             ", missing_since_utc, is_missing, created_utc, updated_utc) SELECT " + kItemColumns +
                             ", '', 0, ?1, ?1 FROM " + stage + " s";
  try {
    FDb.Prepare(insert).Bind(1, now).Execute();
  } catch (const ESqliteError& e) {
    if (e.Code() != SQLITE_CONSTRAINT) throw;
    // Paths stored already (items the metadata editor made while the walk
    // ran): the failed statement undid itself; the rest of the piece still
    // goes in at once, and only those paths one at a time, where one such
    // item in each piece sent the whole piece down the slow road.
    return WritePieceAroundStored(first, count, lastIdBefore, lastIdOfPieceBefore, now, options);
  }
  // One statement's new rows take consecutive ids in the order they come:
  // the staged item at place n has the id firstId - first + n.
  const std::int64_t firstId = FDb.LastInsertRowId() - count + 1;
  TSqliteStatement taken = FDb.Prepare("SELECT count(*) FROM fs_item WHERE id >= ?");
  taken.Bind(1, firstId);
  if (firstId <= lastIdOfPieceBefore || !taken.Step() || taken.Int64(0) != count)
    throw EError("The items of the bulk load did not take consecutive ids.");
  FDb.Prepare(std::string(kInsertJobs) + kJobsOfStaged + " FROM " + stage + " s")
      .Bind(1, now)
      .Bind(2, FsExtractorKindToString(fsekNone))
      .Bind(3, FsExtractionJobStateToString(fsejsSkipped))
      .Bind(4, FsExtractionJobStateToString(fsejsPending))
      .Bind(5, kFsUnsupportedExtractionError)
      .Bind(6, firstId - first)
      .Execute();
  if (options.Items) options.Items->MarkSeenFrom(firstId);
  FStage.SetTableWindow(1, 0);
  return 0;
}

std::int64_t THostBulkItemLoad::WritePieceAroundStored(std::int64_t first, std::int64_t count,
                                                       std::int64_t lastIdBefore, std::int64_t lastIdOfPieceBefore,
                                                       const std::string& now, const TWriteOptions& options) {
  const std::string stage = THostScanStage::kTableName;
  std::set<std::int64_t> places;  // of the staged items whose paths are stored
  {
    TSqliteStatement q = FDb.Prepare("SELECT s.rowid FROM " + stage +
                                     " s WHERE EXISTS (SELECT 1 FROM fs_item f WHERE f.normalized_path = "
                                     "s.normalized_path)");
    while (q.Step()) places.insert(q.Int64(0));
  }
  bool whole = false;
  try {
    FDb.Execute("SAVEPOINT fs_bulk_piece");
    FDb.Prepare(std::string("INSERT INTO fs_item (") + kItemColumns +
                ", missing_since_utc, is_missing, created_utc, updated_utc) SELECT " + kItemColumns +
                ", '', 0, ?1, ?1 FROM " + stage + " s WHERE NOT EXISTS (SELECT 1 FROM fs_item f WHERE " +
                "f.normalized_path = s.normalized_path)")
        .Bind(1, now)
        .Execute();
    const std::int64_t added = FDb.Changes();
    const std::int64_t firstId = added == 0 ? lastIdOfPieceBefore + 1 : FDb.LastInsertRowId() - added + 1;
    TSqliteStatement taken = FDb.Prepare("SELECT count(*) FROM fs_item WHERE id >= ?");
    taken.Bind(1, firstId);
    if (firstId <= lastIdOfPieceBefore || !taken.Step() || taken.Int64(0) != added)
      throw EError("The items of the bulk load did not take consecutive ids.");
    // The new rows found by their paths, which the piece's own rows now hold.
    FDb.Prepare(std::string(kInsertJobs) + ReplaceAll(kJobsOfStaged, "?6 + s.rowid", "f.id") + " FROM " + stage +
                " s JOIN fs_item f ON f.normalized_path = s.normalized_path AND f.id >= ?6")
        .Bind(1, now)
        .Bind(2, FsExtractorKindToString(fsekNone))
        .Bind(3, FsExtractionJobStateToString(fsejsSkipped))
        .Bind(4, FsExtractionJobStateToString(fsejsPending))
        .Bind(5, kFsUnsupportedExtractionError)
        .Bind(6, firstId)
        .Execute();
    FDb.Execute("RELEASE fs_bulk_piece");
    if (options.Items && added != 0) options.Items->MarkSeenFrom(firstId);
  } catch (const ESqliteError& e) {
    // A path staged twice in the piece: all of it one item at a time.
    if (e.Code() != SQLITE_CONSTRAINT) throw;
    FDb.Execute("ROLLBACK TO fs_bulk_piece");
    FDb.Execute("RELEASE fs_bulk_piece");
    whole = true;
  }
  FStage.SetTableWindow(1, 0);
  // An item may change rather than be added there: the name index's
  // triggers are in place for them.
  ResumeNames();
  const std::int64_t stored = WritePieceOneByOne(first, count, lastIdBefore, options, whole ? nullptr : &places);
  SuspendNames();
  return stored;
}

std::int64_t THostBulkItemLoad::WritePieceOneByOne(std::int64_t first, std::int64_t count, std::int64_t lastIdBefore,
                                                   const TWriteOptions& options, const std::set<std::int64_t>* only) {
  std::optional<THostIndexingRepository> own;
  THostIndexingRepository& items = options.Items ? *options.Items : own.emplace(FDb);
  THostExtractionRepository jobs(FDb);
  std::int64_t stored = 0;
  std::int64_t place = first - 1;
  FStage.ReadWindow(first, count, [&](const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
    if (only && !only->count(++place)) return;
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
