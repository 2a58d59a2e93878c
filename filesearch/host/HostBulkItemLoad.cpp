#include "HostBulkItemLoad.h"

#include "HostExtractionRepository.h"
#include "HostIndexingRepository.h"
#include "filesearch/sharedcore/FsExtractionService.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/Errors.h"
#include "base/UtcTime.h"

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

// A secondary index costs a look-up per row while rows go in, and a sort
// once when it is built over them: built afterwards when the load brings
// more rows than the table holds. The statements that make them come from
// the schema itself, so they are made again exactly as they were.
std::vector<std::string> DropIndexesForLoad(TSqliteDatabase& db, const char* table, std::int64_t loadRows) {
  {
    // Finished before the drop: a statement still reading the table locks it.
    TSqliteStatement held = db.Prepare(std::string("SELECT count(*) FROM (SELECT 1 FROM ") + table + " LIMIT ?)");
    held.Bind(1, loadRows);
    if (!held.Step() || held.Int64(0) >= loadRows) return {};
  }
  std::vector<std::string> names, definitions;
  TSqliteStatement indexes =
      db.Prepare("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL");
  indexes.Bind(1, std::string(table));
  while (indexes.Step()) {
    names.push_back(indexes.Text(0));
    definitions.push_back(indexes.Text(1));
  }
  for (const std::string& name : names) db.Execute("DROP INDEX " + QuoteSqlIdentifier(name));
  return definitions;
}

}  // namespace

THostBulkItemLoad::THostBulkItemLoad(TSqliteDatabase& db) : FDb(db) {}

THostBulkItemLoad::~THostBulkItemLoad() = default;

void THostBulkItemLoad::Stage(const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
  FStage.Append(s, seenUtc);
}

void THostBulkItemLoad::Write() {
  if (FStage.Count() == 0) return;
  // A load that fails half-way leaves nothing behind, least of all tables
  // without their indexes or the name index without its triggers: the
  // caller's error handling commits what its transaction holds.
  FDb.Execute("SAVEPOINT fs_bulk_load");
  try {
    WriteStaged();
  } catch (...) {
    try {
      FDb.Execute("ROLLBACK TO fs_bulk_load");
      FDb.Execute("RELEASE fs_bulk_load");
    } catch (...) {
      // The connection is broken: its transaction is lost with it.
    }
    throw;
  }
  FDb.Execute("RELEASE fs_bulk_load");
  FStage.Clear();
}

void THostBulkItemLoad::WriteStaged() {
  const std::int64_t rows = FStage.Count();
  const std::int64_t lastIdBefore = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
  const std::string now = BuildUtcTimestamp();
  std::vector<std::string> rebuild = DropIndexesForLoad(FDb, "fs_item", rows);
  for (const std::string& definition : DropIndexesForLoad(FDb, "fs_extraction_job", rows))
    rebuild.push_back(definition);
  const bool nameTriggersSuspended = TFSSearchIndex::SuspendNameTriggers(FDb);

  const THostScanStage::TTable table(FDb, FStage);
  const std::string stage = THostScanStage::kTableName;
  bool oneByOne = false;
  try {
    FDb.Prepare(std::string("INSERT INTO fs_item (") + kItemColumns +
                ", missing_since_utc, is_missing, created_utc, updated_utc) SELECT " + kItemColumns +
                ", '', 0, ?1, ?1 FROM " + stage)
        .Bind(1, now)
        .Execute();
  } catch (const ESqliteError& e) {
    // A path staged twice: the failed statement undid itself.
    if (e.Code() != SQLITE_CONSTRAINT) throw;
    oneByOne = true;
  }
  if (oneByOne) {
    WriteStagedOneByOne(lastIdBefore);
  } else {
    // One statement's new rows take consecutive ids in the order they come:
    // the staged item at place n has the id firstId - 1 + n.
    const std::int64_t firstId = FDb.LastInsertRowId() - rows + 1;
    TSqliteStatement taken = FDb.Prepare("SELECT count(*) FROM fs_item WHERE id >= ?");
    taken.Bind(1, firstId);
    if (firstId <= lastIdBefore || !taken.Step() || taken.Int64(0) != rows)
      throw EError("The items of the bulk load did not take consecutive ids.");
    const std::string none = FsExtractorKindToString(fsekNone);
    FDb.Prepare(std::string(kInsertJobs) +
                "SELECT ?6 - 1 + s.rowid, s.extractor_kind, CASE WHEN s.extractor_kind = ?2 THEN ?3 ELSE ?4 END, "
                "s.file_modified_utc, s.source_change_key, ?1, '', CASE WHEN s.extractor_kind = ?2 THEN ?1 ELSE '' "
                "END, '', 0, CASE WHEN s.extractor_kind = ?2 THEN ?5 ELSE '' END, CASE WHEN s.extractor_kind = ?2 "
                "THEN '' ELSE ?1 END, ?1 FROM " + stage + " s")
        .Bind(1, now)
        .Bind(2, none)
        .Bind(3, FsExtractionJobStateToString(fsejsSkipped))
        .Bind(4, FsExtractionJobStateToString(fsejsPending))
        .Bind(5, kFsUnsupportedExtractionError)
        .Bind(6, firstId)
        .Execute();
  }
  for (const std::string& definition : rebuild) FDb.Execute(definition);
  if (nameTriggersSuspended) TFSSearchIndex::ResumeNameTriggers(FDb, lastIdBefore);
}

void THostBulkItemLoad::WriteStagedOneByOne(std::int64_t lastIdBefore) {
  THostIndexingRepository items(FDb);
  THostExtractionRepository jobs(FDb);
  FStage.Read([&](const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
    const std::int64_t stored = items.FindItemId(s.NormalizedPath);
    if (stored != 0 && stored <= lastIdBefore)
      throw ESqliteError(SQLITE_CONSTRAINT, "UNIQUE constraint failed: fs_item.normalized_path");
    std::int64_t id = 0;
    bool inserted = false, updated = false;
    items.UpsertScannedItem(s, seenUtc, id, inserted, updated);
    if (id != 0) jobs.UpsertExtractionJobForSnapshot(id, s);
  });
}

void THostBulkItemLoad::VisitStaged(const std::function<void(const TFSFileSystemItemSnapshot&)>& visit) {
  FStage.Read([&](const TFSFileSystemItemSnapshot& s, const std::string&) { visit(s); });
}

}  // namespace tarvon::fs
