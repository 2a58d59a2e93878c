/*
 * Creates the index database's tables and brings an older database up to this build's schema
 * version. EnsureSchema drives it: it refuses a newer database, then, under one write transaction,
 * applies each version after the stored one and records it in schema_migrations. Additions that
 * carry no version number follow and are recognised by whether their table or column is there. The
 * SQL texts hold one or more statements each and are cut up by ExecuteSqlBatch, while columns for
 * existing tables go through EnsureColumn, as SQLite has no ADD COLUMN IF NOT EXISTS.
 */
#include "FsSchema.h"

#include "FsBuild.h"
#include "FsSearchIndex.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <utility>
#include <vector>

namespace tarvon::fs {

namespace {

using TColumns = std::vector<std::pair<const char*, const char*>>;

// SQLite adds a NOT NULL column to an existing table only with a default that is not NULL; rows
// already there then read as that default.
const char* const kText = "TEXT NOT NULL DEFAULT ''";
const char* const kIntNull = "INTEGER NULL";
const char* const kIntZero = "INTEGER NOT NULL DEFAULT 0";

// Added to fs_item before the version 4 batch runs, because that batch builds indexes on root_id,
// file_name, extension and is_missing.
const TColumns kVersion4ItemColumns = {
    {"root_id", kIntNull},          {"file_name", kText},         {"extension", kText},
    {"size_bytes", kIntNull},       {"file_created_utc", kText},  {"file_modified_utc", kText},
    {"file_accessed_utc", kText},   {"is_hidden", kIntZero},      {"is_system", kIntZero},
    {"last_seen_utc", kText},       {"missing_since_utc", kText}, {"is_missing", kIntZero},
};

// These extend fs_runtime_state, a table of version 5, so they can only be added once that version
// has been applied.
const TColumns kVersion6RuntimeColumns = {
    {"extraction_pending_count", kIntZero},
    {"extraction_running_count", kIntZero},
};

// The defaults describe the roots stored before this version: an old row becomes a 'filesystem'
// root with blank connection fields and needs no update of its own.
const TColumns kVersion7RootColumns = {
    {"source_kind", "TEXT NOT NULL DEFAULT 'filesystem'"},
    {"connection_name", kText},
    {"db_engine", "TEXT NOT NULL DEFAULT 'sqlite'"},
    {"db_host", kText},
    {"db_port", kIntZero},
    {"database_name", kText},
    {"database_path", kText},
    {"db_user_name", kText},
    {"db_password", kText},
    {"ssh_enabled", kIntZero},
    {"ssh_host", kText},
    {"ssh_port", "INTEGER NOT NULL DEFAULT 22"},
    {"ssh_user_name", kText},
    {"ssh_key_file", kText},
    {"ssh_local_port", kIntZero},
};

// fs_item is the parent of the per-item tables here and in later versions. The cascades remove an
// item's rows along with it, but SQLite obeys them only on a connection that has foreign keys
// switched on. As in the other batches, each statement has to end its line with ";" for
// ExecuteSqlBatch to find its end.
const char* const kVersion1 = R"(
CREATE TABLE IF NOT EXISTS fs_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  normalized_path TEXT NOT NULL UNIQUE,
  display_path TEXT NOT NULL,
  item_kind INTEGER NOT NULL,
  created_utc TEXT NOT NULL,
  updated_utc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS fs_metadata_value (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL,
  field_name TEXT NOT NULL,
  field_value TEXT NOT NULL,
  updated_utc TEXT NOT NULL,
  UNIQUE(item_id, field_name),
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS fs_tag (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tag_name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS fs_item_tag (
  item_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  PRIMARY KEY (item_id, tag_id),
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE,
  FOREIGN KEY(tag_id) REFERENCES fs_tag(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS fs_custom_field (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  field_name TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  field_kind TEXT NOT NULL,
  created_utc TEXT NOT NULL
);
)";

// Version 2's column addition to fs_custom_field runs between these two
// tables, and only when the column is missing (see ApplyVersion).
const char* const kVersion2 = R"(
CREATE TABLE IF NOT EXISTS fs_item_metadata (
  item_id INTEGER PRIMARY KEY,
  description TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  keywords TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  importance INTEGER NULL,
  is_favorite INTEGER NULL,
  updated_utc TEXT NOT NULL,
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
)";

// The primary key allows one value per item and field. Deleting either the item or the field
// definition takes the value along.
const char* const kVersion2Values = R"(
CREATE TABLE IF NOT EXISTS fs_custom_field_value (
  item_id INTEGER NOT NULL,
  field_id INTEGER NOT NULL,
  field_value TEXT NOT NULL,
  updated_utc TEXT NOT NULL,
  PRIMARY KEY (item_id, field_id),
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE,
  FOREIGN KEY(field_id) REFERENCES fs_custom_field(id) ON DELETE CASCADE
);
)";

// Indexes only, on tables that versions 1 and 2 create, so this cannot run ahead of them.
const char* const kVersion3 = R"(
CREATE INDEX IF NOT EXISTS idx_fs_item_kind ON fs_item(item_kind);
CREATE INDEX IF NOT EXISTS idx_fs_item_display_path ON fs_item(display_path);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_category ON fs_item_metadata(category);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_favorite ON fs_item_metadata(is_favorite);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_importance ON fs_item_metadata(importance);
CREATE INDEX IF NOT EXISTS idx_fs_tag_name ON fs_tag(tag_name);
CREATE INDEX IF NOT EXISTS idx_fs_custom_field_value_text ON fs_custom_field_value(field_value);
)";

// fs_scan_state holds a single row: the CHECK admits no id but 1, and INSERT OR IGNORE puts the
// row in once and leaves an existing one as it is. %UTC% is filled in by BuildMigrationSQL; run
// without that step, the literal text would be stored as the time.
const char* const kVersion4 = R"(
CREATE TABLE IF NOT EXISTS fs_indexed_root (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root_path TEXT NOT NULL,
  normalized_path TEXT NOT NULL UNIQUE,
  is_enabled INTEGER NOT NULL DEFAULT 1,
  recursive INTEGER NOT NULL DEFAULT 1,
  include_hidden INTEGER NOT NULL DEFAULT 0,
  include_system INTEGER NOT NULL DEFAULT 0,
  respect_gitignore INTEGER NOT NULL DEFAULT 0,
  created_utc TEXT NOT NULL,
  updated_utc TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS fs_scan_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  state TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  current_root_id INTEGER NULL,
  current_root_path TEXT NOT NULL DEFAULT '',
  started_utc TEXT NOT NULL DEFAULT '',
  finished_utc TEXT NOT NULL DEFAULT '',
  total_roots INTEGER NOT NULL DEFAULT 0,
  completed_roots INTEGER NOT NULL DEFAULT 0,
  scanned_items INTEGER NOT NULL DEFAULT 0,
  discovered_items INTEGER NOT NULL DEFAULT 0,
  updated_items INTEGER NOT NULL DEFAULT 0,
  missing_items INTEGER NOT NULL DEFAULT 0,
  error_count INTEGER NOT NULL DEFAULT 0,
  updated_utc TEXT NOT NULL
);
INSERT OR IGNORE INTO fs_scan_state (id, state, updated_utc) VALUES (1, 'idle', '%UTC%');
CREATE INDEX IF NOT EXISTS idx_fs_item_root_id ON fs_item(root_id);
CREATE INDEX IF NOT EXISTS idx_fs_item_file_name ON fs_item(file_name);
CREATE INDEX IF NOT EXISTS idx_fs_item_extension ON fs_item(extension);
CREATE INDEX IF NOT EXISTS idx_fs_item_missing ON fs_item(is_missing);
CREATE INDEX IF NOT EXISTS idx_fs_root_enabled ON fs_indexed_root(is_enabled);
)";

// One row with id 1, kept the same way as in fs_scan_state. The insert names only id and
// updated_utc, so the other columns rely on their defaults.
const char* const kVersion5 = R"(
CREATE TABLE IF NOT EXISTS fs_runtime_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  is_active INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  started_utc TEXT NOT NULL DEFAULT '',
  last_heartbeat_utc TEXT NOT NULL DEFAULT '',
  last_reconcile_utc TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  watcher_state TEXT NOT NULL DEFAULT '',
  queue_count INTEGER NOT NULL DEFAULT 0,
  active_root_count INTEGER NOT NULL DEFAULT 0,
  stop_requested INTEGER NOT NULL DEFAULT 0,
  updated_utc TEXT NOT NULL
);
INSERT OR IGNORE INTO fs_runtime_state (id, updated_utc) VALUES (1, '%UTC%');
)";

// item_id is the primary key of both tables, so an item has at most one extraction result and one
// job; queueing it again has to reuse the job's row.
const char* const kVersion6 = R"(
CREATE TABLE IF NOT EXISTS fs_extracted_metadata (
  item_id INTEGER PRIMARY KEY,
  extractor_kind TEXT NOT NULL DEFAULT 'none',
  title_like TEXT NOT NULL DEFAULT '',
  text_preview TEXT NOT NULL DEFAULT '',
  image_width INTEGER NULL,
  image_height INTEGER NULL,
  exif_date_utc TEXT NOT NULL DEFAULT '',
  camera_model TEXT NOT NULL DEFAULT '',
  source_modified_utc TEXT NOT NULL DEFAULT '',
  extracted_utc TEXT NOT NULL DEFAULT '',
  updated_utc TEXT NOT NULL DEFAULT '',
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS fs_extraction_job (
  item_id INTEGER PRIMARY KEY,
  extractor_kind TEXT NOT NULL DEFAULT 'none',
  state TEXT NOT NULL DEFAULT 'pending',
  source_modified_utc TEXT NOT NULL DEFAULT '',
  last_enqueued_utc TEXT NOT NULL DEFAULT '',
  started_utc TEXT NOT NULL DEFAULT '',
  finished_utc TEXT NOT NULL DEFAULT '',
  last_extracted_utc TEXT NOT NULL DEFAULT '',
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  next_attempt_utc TEXT NOT NULL DEFAULT '',
  updated_utc TEXT NOT NULL DEFAULT '',
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_fs_extraction_job_state ON fs_extraction_job(state, next_attempt_utc);
CREATE INDEX IF NOT EXISTS idx_fs_extracted_metadata_title ON fs_extracted_metadata(title_like);
CREATE INDEX IF NOT EXISTS idx_fs_extraction_job_claim ON fs_extraction_job(state, updated_utc, item_id);
)";

// Kept apart from the columns because both indexes name columns of kVersion7RootColumns, which
// have to exist first.
const char* const kVersion7Indexes = R"(
CREATE INDEX IF NOT EXISTS idx_fs_root_source_kind ON fs_indexed_root(source_kind);
CREATE INDEX IF NOT EXISTS idx_fs_root_connection_name ON fs_indexed_root(connection_name);
)";

// The job's change key moved out of its modification time: a database whose
// jobs still hold "<time with fraction>Z <size>" there gets both back apart.
const char* const kKeyInModifiedTime =
    "source_modified_utc GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].*Z *'";

// Facts kept beside what a person typed on an item, for when its texts
// change hands: the file it names (its real path, device and inode, looked
// at while the item's name still led there), and for each text that was not
// typed on the item's own name, the name it was (typed_on; '' for a join
// whose parts carry their names), while the text is still typed_text.
const char* const kItemFacts = R"(
CREATE TABLE IF NOT EXISTS fs_item_file (
  item_id INTEGER PRIMARY KEY,
  real_path TEXT NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS fs_item_typed (
  item_id INTEGER NOT NULL,
  field TEXT NOT NULL,
  typed_text TEXT NOT NULL,
  typed_on TEXT NOT NULL,
  PRIMARY KEY (item_id, field),
  FOREIGN KEY(item_id) REFERENCES fs_item(id) ON DELETE CASCADE
);
)";

// Splits the old combined value, once: the missing column is the sign that the split is still to
// be done. Both extraction tables must exist, so version 6 has to be applied before this is
// called.
void EnsureSourceChangeKey(TSqliteDatabase& db) {
  if (db.ColumnExists("fs_extraction_job", "source_change_key")) return;
  db.Execute("ALTER TABLE fs_extraction_job ADD COLUMN source_change_key TEXT NOT NULL DEFAULT ''");
  // Both right-hand sides see the row as it was before the update, so the key gets the whole old
  // text although the same statement shortens its source. "2024-03-05T10:20:30.123Z 4096" stays
  // whole as the key and leaves "2024-03-05T10:20:30Z" as the time. Rows that don't match the
  // pattern keep their time and an empty key.
  db.Execute(std::string("UPDATE fs_extraction_job SET source_change_key = source_modified_utc, source_modified_utc = "
                         "substr(source_modified_utc, 1, 19) || 'Z' WHERE ") +
             kKeyInModifiedTime);
  // The extracted rows held the same combined form but get no key column; only their time is cut
  // to whole seconds, so it still equals the time of a job split above.
  db.Execute(std::string("UPDATE fs_extracted_metadata SET source_modified_utc = substr(source_modified_utc, 1, 19) || "
                         "'Z' WHERE ") +
             kKeyInModifiedTime);
}

// Each column is tested by itself, so a table that has only some of them gets just the rest.
void EnsureColumns(TSqliteDatabase& db, const char* table, const TColumns& columns) {
  for (const auto& [column, declaration] : columns) TFSSchema::EnsureColumn(db, table, column, declaration);
}

}  // namespace

// Gives the fixed text of a version, which is not always the whole version: 2 lacks the added
// column and the values table, 4 and 6 lack their added columns, and 7 has no text here at all.
// ApplyVersion supplies those parts, so running this text alone doesn't complete such a version.
std::string TFSSchema::BuildMigrationSQL(int version, const std::string& migrationUtc) {
  // The migration time is our own timestamp text, never outside input.
  switch (version) {
    case 1: return kVersion1;
    case 2: return kVersion2;
    case 3: return kVersion3;
    case 4: return ReplaceAll(kVersion4, "%UTC%", migrationUtc);
    case 5: return ReplaceAll(kVersion5, "%UTC%", migrationUtc);
    case 6: return kVersion6;
    default: return "";
  }
}

// Splits by lines, not by SQL grammar: a statement ends where a trimmed line ends with ";". Lines
// are joined with one blank, so "CREATE TABLE t (", "a", ");" runs as "CREATE TABLE t ( a )". A
// "--" comment inside a text would therefore swallow the rest of its statement, and a string
// literal can't span lines.
void TFSSchema::ExecuteSqlBatch(TSqliteDatabase& db, const std::string& text) {
  if (Trim(text).empty()) return;
  std::string statement;
  for (const std::string& rawLine : Split(ReplaceAll(text, "\r", ""), '\n')) {
    std::string line = Trim(rawLine);
    if (line.empty()) continue;
    if (!statement.empty()) statement += ' ';
    statement += line;
    if (EndsWith(line, ";")) {
      // The line just appended ends with ";", so the last character dropped is that one.
      statement.pop_back();
      db.Execute(statement);
      statement.clear();
    }
  }
  // A last statement without a closing ";" still runs.
  if (!statement.empty()) db.Execute(statement);
}

// Names and declaration are joined into the SQL, since SQLite takes no bound parameters there;
// pass only fixed texts of the program. The test makes repeated calls harmless, where a second ADD
// COLUMN would be an error.
void TFSSchema::EnsureColumn(TSqliteDatabase& db, const std::string& table, const std::string& column,
                             const std::string& declaration) {
  if (!db.ColumnExists(table, column))
    db.Execute("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration);
}

// The highest recorded version counts, and no value counts as 0, which makes version 1 the next to
// apply. The table must exist: ReadStoredVersion tests for it, EnsureSchema creates it first.
int TFSSchema::ReadCurrentVersion(TSqliteDatabase& db) {
  return static_cast<int>(db.QueryInt64("SELECT MAX(version) AS current_version FROM schema_migrations").value_or(0));
}

// A plain INSERT on purpose of the primary key: recording a version twice violates it instead of
// quietly replacing the first time.
void TFSSchema::RecordMigration(TSqliteDatabase& db, int version, const std::string& migrationUtc) {
  db.Prepare("INSERT INTO schema_migrations (version, applied_utc) VALUES (?, ?)")
      .Bind(1, version)
      .Bind(2, migrationUtc)
      .Execute();
}

// Runs one version's steps but doesn't record it; the caller does that next, in the same
// transaction. Versions that add columns have their own case, because the order of columns, tables
// and indexes matters there.
void TFSSchema::ApplyVersion(TSqliteDatabase& db, int version, const std::string& migrationUtc) {
  switch (version) {
    case 2:
      // The column may exist already (a database an older build half-migrated);
      // adding it only when missing lets the version complete either way.
      ExecuteSqlBatch(db, kVersion2);
      EnsureColumn(db, "fs_custom_field", "choice_options", kText);
      ExecuteSqlBatch(db, kVersion2Values);
      break;
    // Columns first: the batch's indexes on fs_item would fail on a missing column.
    case 4:
      EnsureColumns(db, "fs_item", kVersion4ItemColumns);
      ExecuteSqlBatch(db, BuildMigrationSQL(4, migrationUtc));
      break;
    // The batch and the columns touch different tables, so their order is free here.
    case 6:
      ExecuteSqlBatch(db, kVersion6);
      EnsureColumns(db, "fs_runtime_state", kVersion6RuntimeColumns);
      break;
    // Columns first again, for the two indexes on them.
    case 7:
      EnsureColumns(db, "fs_indexed_root", kVersion7RootColumns);
      ExecuteSqlBatch(db, kVersion7Indexes);
      break;
    // Versions 1, 3 and 5 are complete in their text. A number BuildMigrationSQL doesn't know
    // gives an empty text and runs nothing, yet the caller would still record it, so a new version
    // needs its text or case before FS_SCHEMA_VERSION is raised.
    default:
      ExecuteSqlBatch(db, BuildMigrationSQL(version, migrationUtc));
      break;
  }
}

// SQLite takes a new page size directly only while the database has no pages. This must therefore
// come before EnsureSchema, whose first table fixes the size; on a filled database it does
// nothing.
void TFSSchema::UseNewIndexPageSize(TSqliteDatabase& db) {
  if (db.QueryInt64("PRAGMA page_count").value_or(0) == 0)
    db.Execute("PRAGMA page_size = " + std::to_string(kNewIndexPageSize));
}

// A new database has no schema_migrations table, and querying it would fail, so that case is
// answered with 0 beforehand.
int TFSSchema::ReadStoredVersion(TSqliteDatabase& db) {
  return db.TableExists("schema_migrations") ? ReadCurrentVersion(db) : 0;
}

// An equal or older version passes. A newer one throws, as its tables may follow rules this build
// would break by writing.
void TFSSchema::RefuseNewerVersion(TSqliteDatabase& db) {
  const int version = ReadStoredVersion(db);
  if (version <= FS_SCHEMA_VERSION) return;
  throw EError("The index database " + db.Path() + " has schema version " + std::to_string(version) +
               ", newer than this " + kFsWorkerName + " knows (" + std::to_string(FS_SCHEMA_VERSION) +
               "). It was left unchanged.");
}

// Safe to repeat: each step tests for what it adds. The version alone doesn't decide whether to
// write, since the search index, the change key, the error list and the item facts have no version
// number; a database at the right version that lacks one of them also enters the transaction.
void TFSSchema::EnsureSchema(TSqliteDatabase& db) {
  RefuseNewerVersion(db);
  // A database already at this build's version is only read, so status runs
  // never take the write lock.
  if (ReadStoredVersion(db) != FS_SCHEMA_VERSION || !TFSSearchIndex::IsComplete(db) ||
      !db.ColumnExists("fs_extraction_job", "source_change_key") || !db.ColumnExists("fs_scan_state", "error_list") ||
      !db.TableExists("fs_item_typed")) {
    // Immediate mode takes the write lock at the start, so the version read below can't be changed
    // by another connection before the commit.
    TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Immediate);
    transaction.Start();
    db.Execute("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL)");
    // Read again under the write lock: another run may have migrated meanwhile.
    RefuseNewerVersion(db);
    // One time for the whole run: versions applied together get the same applied_utc.
    const std::string migrationUtc = BuildUtcTimestamp();
    // With 4 stored, the loop starts at 5. If another run finished the migration while this one
    // waited for the lock, the loop has no turn and the steps below find their parts in place.
    for (int version = ReadCurrentVersion(db) + 1; version <= FS_SCHEMA_VERSION; ++version) {
      ApplyVersion(db, version, migrationUtc);
      RecordMigration(db, version, migrationUtc);
    }
    // After the loop, since these additions alter or refer to tables the versions create.
    EnsureSourceChangeKey(db);
    // The scan's errors, a JSON array of texts; an index without the column
    // (read-only, not migrated) shows none.
    EnsureColumn(db, "fs_scan_state", "error_list", "TEXT NOT NULL DEFAULT ''");
    // Both tables come into being in this transaction, so the test above needs to look for only
    // one of them.
    ExecuteSqlBatch(db, kItemFacts);
    TFSSearchIndex::Ensure(db);
    // New tables, converted rows and version records become visible to other connections together,
    // never a version without its changes.
    transaction.Commit();
  }
  // Outside the block and after the commit, so it is also called when the schema was already
  // current.
  TFSSearchIndex::CompleteBuild(db);
}

}  // namespace tarvon::fs
