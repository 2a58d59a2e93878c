#include "HostBulkItemLoad.h"

#include "HostExtractionRepository.h"
#include "filesearch/sharedcore/FsExtractionService.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/UtcTime.h"

#include <vector>

namespace tarvon::fs {

namespace {

// Keyed by the path, so the stage is read back in path order without a sort.
const char* const kCreateStage =
    "CREATE TEMP TABLE IF NOT EXISTS fs_scan_load (normalized_path TEXT PRIMARY KEY, display_path TEXT, "
    "item_kind INTEGER, root_id INTEGER, file_name TEXT, extension TEXT, size_bytes INTEGER, "
    "file_created_utc TEXT, file_modified_utc TEXT, file_accessed_utc TEXT, is_hidden INTEGER, is_system INTEGER, "
    "last_seen_utc TEXT, source_change_key TEXT, extractor_kind TEXT) WITHOUT ROWID";

const char* const kItemColumns =
    "normalized_path, display_path, item_kind, root_id, file_name, extension, size_bytes, file_created_utc, "
    "file_modified_utc, file_accessed_utc, is_hidden, is_system, last_seen_utc";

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

// The connection with an empty stage.
TSqliteDatabase& WithEmptyStage(TSqliteDatabase& db) {
  db.Execute(kCreateStage);
  db.Execute("DELETE FROM temp.fs_scan_load");
  return db;
}

}  // namespace

THostBulkItemLoad::THostBulkItemLoad(TSqliteDatabase& db)
    : FDb(WithEmptyStage(db)),
      FStage(db.Prepare(std::string("INSERT OR REPLACE INTO temp.fs_scan_load (") + kItemColumns +
                        ", source_change_key, extractor_kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")) {}

THostBulkItemLoad::~THostBulkItemLoad() {
  try {
    FDb.Execute("DELETE FROM temp.fs_scan_load");
  } catch (...) {
    // The table is the connection's own and goes with it.
  }
}

void THostBulkItemLoad::Stage(const TFSFileSystemItemSnapshot& s, const std::string& seenUtc) {
  FStage.Reset();
  FStage.Bind(1, s.NormalizedPath).Bind(2, s.DisplayPath).Bind(3, static_cast<int>(s.Kind)).Bind(4, s.RootId);
  FStage.Bind(5, s.FileName).Bind(6, s.Extension);
  if (s.HasSize) FStage.Bind(7, s.SizeBytes);
  else FStage.BindNull(7);
  FStage.Bind(8, s.CreatedUtc).Bind(9, s.ModifiedUtc).Bind(10, s.AccessedUtc).Bind(11, s.IsHidden);
  FStage.Bind(12, s.IsSystem).Bind(13, seenUtc).Bind(14, s.SourceChangeKey);
  FStage.Bind(15, FsExtractorKindToString(TFSExtractionService::DetermineExtractorKind(s.Kind, s.Extension)));
  FStage.Execute();
}

void THostBulkItemLoad::Write() {
  const std::int64_t rows = FDb.QueryInt64("SELECT count(*) FROM temp.fs_scan_load").value_or(0);
  if (rows == 0) return;
  // A load that fails half-way leaves nothing behind, least of all tables
  // without their indexes or the name index without its triggers: the
  // caller's error handling commits what its transaction holds.
  FDb.Execute("SAVEPOINT fs_bulk_load");
  try {
    WriteStaged(rows);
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
}

void THostBulkItemLoad::WriteStaged(std::int64_t rows) {
  const std::int64_t lastIdBefore = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
  const std::string now = BuildUtcTimestamp();
  std::vector<std::string> rebuild = DropIndexesForLoad(FDb, "fs_item", rows);
  for (const std::string& definition : DropIndexesForLoad(FDb, "fs_extraction_job", rows))
    rebuild.push_back(definition);
  const bool nameTriggersSuspended = TFSSearchIndex::SuspendNameTriggers(FDb);

  FDb.Prepare(std::string("INSERT INTO fs_item (") + kItemColumns +
              ", missing_since_utc, is_missing, created_utc, updated_utc) SELECT " + kItemColumns +
              ", '', 0, ?1, ?1 FROM temp.fs_scan_load ORDER BY normalized_path")
      .Bind(1, now)
      .Execute();
  // The stage leads: its rows come in path order, and so do the new items'
  // ids, so each job goes in after the last.
  const std::string none = FsExtractorKindToString(fsekNone);
  FDb.Prepare(
         "INSERT INTO fs_extraction_job (item_id, extractor_kind, state, source_modified_utc, source_change_key, "
         "last_enqueued_utc, started_utc, finished_utc, last_extracted_utc, attempt_count, last_error, "
         "next_attempt_utc, updated_utc) SELECT i.id, s.extractor_kind, CASE WHEN s.extractor_kind = ?2 THEN ?3 "
         "ELSE ?4 END, s.file_modified_utc, s.source_change_key, ?1, '', CASE WHEN s.extractor_kind = ?2 THEN ?1 "
         "ELSE '' END, '', 0, CASE WHEN s.extractor_kind = ?2 THEN ?5 ELSE '' END, CASE WHEN s.extractor_kind = ?2 "
         "THEN '' ELSE ?1 END, ?1 FROM temp.fs_scan_load s CROSS JOIN fs_item i ON i.normalized_path = "
         "s.normalized_path ORDER BY s.normalized_path")
      .Bind(1, now)
      .Bind(2, none)
      .Bind(3, FsExtractionJobStateToString(fsejsSkipped))
      .Bind(4, FsExtractionJobStateToString(fsejsPending))
      .Bind(5, kFsUnsupportedExtractionError)
      .Execute();

  for (const std::string& definition : rebuild) FDb.Execute(definition);
  if (nameTriggersSuspended) TFSSearchIndex::ResumeNameTriggers(FDb, lastIdBefore);
  FDb.Execute("DELETE FROM temp.fs_scan_load");
}

void THostBulkItemLoad::VisitStaged(const std::function<void(const TFSFileSystemItemSnapshot&)>& visit) {
  TSqliteStatement rows = FDb.Prepare(std::string("SELECT ") + kItemColumns +
                                      ", source_change_key FROM temp.fs_scan_load ORDER BY normalized_path");
  TFSFileSystemItemSnapshot s;
  while (rows.Step()) {
    s.NormalizedPath = rows.Text(0);
    s.DisplayPath = rows.Text(1);
    s.Kind = static_cast<TFSItemKind>(rows.Int(2));
    s.RootId = rows.Int64(3);
    s.FileName = rows.Text(4);
    s.Extension = rows.Text(5);
    s.HasSize = !rows.IsNull(6);
    s.SizeBytes = s.HasSize ? rows.Int64(6) : 0;
    s.CreatedUtc = rows.Text(7);
    s.ModifiedUtc = rows.Text(8);
    s.AccessedUtc = rows.Text(9);
    s.IsHidden = rows.Bool(10);
    s.IsSystem = rows.Bool(11);
    s.SourceChangeKey = rows.Text(13);
    visit(s);
  }
}

}  // namespace tarvon::fs
