#include "FsSchema.h"

#include "FsBuild.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace tarvon::fs {

namespace {

using TColumns = std::vector<std::pair<const char*, const char*>>;

const char* const kText = "TEXT NOT NULL DEFAULT ''";
const char* const kIntNull = "INTEGER NULL";
const char* const kIntZero = "INTEGER NOT NULL DEFAULT 0";

const TColumns kVersion4ItemColumns = {
    {"root_id", kIntNull},          {"file_name", kText},         {"extension", kText},
    {"size_bytes", kIntNull},       {"file_created_utc", kText},  {"file_modified_utc", kText},
    {"file_accessed_utc", kText},   {"is_hidden", kIntZero},      {"is_system", kIntZero},
    {"last_seen_utc", kText},       {"missing_since_utc", kText}, {"is_missing", kIntZero},
};

const TColumns kVersion6RuntimeColumns = {
    {"extraction_pending_count", kIntZero},
    {"extraction_running_count", kIntZero},
};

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

const char* const kVersion3 = R"(
CREATE INDEX IF NOT EXISTS idx_fs_item_kind ON fs_item(item_kind);
CREATE INDEX IF NOT EXISTS idx_fs_item_display_path ON fs_item(display_path);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_category ON fs_item_metadata(category);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_favorite ON fs_item_metadata(is_favorite);
CREATE INDEX IF NOT EXISTS idx_fs_item_metadata_importance ON fs_item_metadata(importance);
CREATE INDEX IF NOT EXISTS idx_fs_tag_name ON fs_tag(tag_name);
CREATE INDEX IF NOT EXISTS idx_fs_custom_field_value_text ON fs_custom_field_value(field_value);
)";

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

const char* const kVersion7Indexes = R"(
CREATE INDEX IF NOT EXISTS idx_fs_root_source_kind ON fs_indexed_root(source_kind);
CREATE INDEX IF NOT EXISTS idx_fs_root_connection_name ON fs_indexed_root(connection_name);
)";

// The text the name index holds for an item (row alias %R): its display
// path, and the normalised path, file name and extension where the display
// path does not already hold them, one per line. A search that finds a term
// in none of these fields finds it in none of the item's path or name
// fields, which is all the index has to promise.
const char* const kNameTextTemplate =
    "%R.display_path"
    " || CASE WHEN instr(%R.display_path, %R.normalized_path) > 0 THEN '' ELSE char(10) || %R.normalized_path END"
    " || CASE WHEN instr(%R.display_path, %R.file_name) > 0 THEN '' ELSE char(10) || %R.file_name END"
    " || CASE WHEN instr(%R.display_path, %R.extension) > 0 THEN '' ELSE char(10) || %R.extension END";

std::string NameText(const char* alias) { return ReplaceAll(kNameTextTemplate, "%R", alias); }

// fs_item's triggers, which queue every change of an item's name texts,
// and the change queue's own, which folds the queue into the index.
const char* const kNameIndexTriggers[] = {"fs_item_name_index_insert", "fs_item_name_index_delete",
                                          "fs_item_name_index_update", "fs_item_name_change_fold"};

// The queue is folded in once it holds this many changes: a full-text
// index pays for every transaction that writes to it, and a scan commits
// every few items.
constexpr int kNameChangesPerFold = 4096;

// The build's mark: the highest item id it has entered. The index holds the
// items up to the mark, each with its text of when it was entered or last
// folded; those above it wait for the build, which enters their text of
// then and drops their queued changes. A finished build leaves the largest
// id, so that every item counts as entered.
constexpr std::int64_t kNameIndexBuilt = std::numeric_limits<std::int64_t>::max();
const char* const kBuiltUpTo = "(SELECT built_up_to FROM fs_item_name_index_build)";

// The build enters this many items per transaction: short enough that other
// programs' writes wait a fraction of a second for one step. It pauses
// between steps for longer than a writer waiting on its busy time-out sleeps
// between its tries (SQLite's handler tries every 100 ms at the most), so
// that the writer gets the lock instead of the next step.
constexpr int kNameIndexStepItems = 40000;
constexpr int kNameIndexStepPauseMs = 200;

// Folds the queued changes of the items the index holds into it: each
// changed item's entry is removed with the text the index was given for it
// (the oldest change's), and an item that still exists is entered again with
// its texts of now. Changes of items the build has not reached yet stay
// queued for it.
std::vector<std::string> FoldStatements() {
  const std::string table = TFSSchema::kNameIndexTable;
  const std::string changes = TFSSchema::kNameChangeTable;
  const std::string built = std::string(" <= ") + kBuiltUpTo;
  return {
      "INSERT INTO " + table + " (" + table + ", rowid, name_text) SELECT 'delete', c.item_id, c.old_text FROM " +
          changes + " c WHERE c.old_text IS NOT NULL AND c.seq IN (SELECT min(seq) FROM " + changes +
          " GROUP BY item_id) AND c.item_id" + built,
      "INSERT INTO " + table + " (rowid, name_text) SELECT i.id, " + NameText("i") + " FROM fs_item i WHERE i.id IN " +
          "(SELECT item_id FROM " + changes + ") AND i.id" + built,
      "DELETE FROM " + changes + " WHERE item_id" + built,
  };
}

// Contentless, and without positions: the index keeps only which items
// hold each trigram, not a second copy of every path, so a term is looked up
// as all of its trigrams and the search checks the items it gets. The
// triggers only queue each change with the text the index holds for the
// item (none for a new one); the queue is folded in when it is long enough,
// and a search takes the queued items as candidates besides the index's.
// The items themselves are entered by the build, in steps (BuildNameIndexStep).
std::vector<std::string> NameIndexStatements(std::int64_t builtUpTo) {
  const std::string table = TFSSchema::kNameIndexTable;
  const std::string changes = TFSSchema::kNameChangeTable;
  const std::string queue = "INSERT INTO " + changes + " (item_id, old_text) VALUES ";
  std::string fold;
  for (const std::string& statement : FoldStatements()) fold += statement + "; ";
  return {
      "CREATE VIRTUAL TABLE " + table +
          " USING fts5(name_text, content='', tokenize='trigram', detail='none', columnsize=0)",
      "CREATE TABLE " + changes + " (seq INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, old_text TEXT NULL)",
      std::string("CREATE TABLE ") + TFSSchema::kNameIndexBuildTable +
          " (id INTEGER PRIMARY KEY CHECK (id = 1), built_up_to INTEGER NOT NULL)",
      std::string("INSERT INTO ") + TFSSchema::kNameIndexBuildTable + " (id, built_up_to) VALUES (1, " +
          std::to_string(builtUpTo) + ")",
      "CREATE TRIGGER " + std::string(kNameIndexTriggers[0]) + " AFTER INSERT ON fs_item BEGIN " + queue +
          "(new.id, NULL); END",
      "CREATE TRIGGER " + std::string(kNameIndexTriggers[1]) + " AFTER DELETE ON fs_item BEGIN " + queue + "(old.id, " +
          NameText("old") + "); END",
      "CREATE TRIGGER " + std::string(kNameIndexTriggers[2]) +
          " AFTER UPDATE OF display_path, normalized_path, file_name, extension ON fs_item"
          " WHEN old.display_path IS NOT new.display_path OR old.normalized_path IS NOT new.normalized_path"
          " OR old.file_name IS NOT new.file_name OR old.extension IS NOT new.extension BEGIN " +
          queue + "(old.id, " + NameText("old") + "); END",
      "CREATE TRIGGER " + std::string(kNameIndexTriggers[3]) + " AFTER INSERT ON " + changes + " WHEN new.seq % " +
          std::to_string(kNameChangesPerFold) + " = 0 BEGIN " + fold + "END",
  };
}

// Whether each of the name index's objects is there: the two tables and the
// four triggers an earlier build made, and the build's mark.
struct TNameIndexObjects {
  int Found = 0;
  bool HasBuildTable = false;
  bool Complete() const { return Found == 6 && HasBuildTable; }
  // Made in one go by an earlier build, before the build went in steps: whole.
  bool MadeWhole() const { return Found == 6 && !HasBuildTable; }
};

TNameIndexObjects FindNameIndexObjects(TSqliteDatabase& db) {
  TSqliteStatement find = db.Prepare(
      "SELECT name FROM sqlite_master WHERE (type = 'table' AND name IN (?, ?, ?)) OR "
      "(type = 'trigger' AND name IN (?, ?, ?, ?))");
  find.Bind(1, TFSSchema::kNameIndexTable).Bind(2, TFSSchema::kNameChangeTable).Bind(3, TFSSchema::kNameIndexBuildTable);
  for (int i = 0; i < 4; ++i) find.Bind(4 + i, kNameIndexTriggers[i]);
  TNameIndexObjects objects;
  while (find.Step()) {
    if (find.Text(0) == TFSSchema::kNameIndexBuildTable) objects.HasBuildTable = true;
    else ++objects.Found;
  }
  return objects;
}

std::int64_t ReadBuiltUpTo(TSqliteDatabase& db) {
  return db.QueryInt64(std::string("SELECT built_up_to FROM ") + TFSSchema::kNameIndexBuildTable).value_or(0);
}

// The job's change key moved out of its modification time: a database whose
// jobs still hold "<time with fraction>Z <size>" there gets both back apart.
const char* const kKeyInModifiedTime =
    "source_modified_utc GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].*Z *'";

void EnsureSourceChangeKey(TSqliteDatabase& db) {
  if (db.ColumnExists("fs_extraction_job", "source_change_key")) return;
  db.Execute("ALTER TABLE fs_extraction_job ADD COLUMN source_change_key TEXT NOT NULL DEFAULT ''");
  db.Execute(std::string("UPDATE fs_extraction_job SET source_change_key = source_modified_utc, source_modified_utc = "
                         "substr(source_modified_utc, 1, 19) || 'Z' WHERE ") +
             kKeyInModifiedTime);
  db.Execute(std::string("UPDATE fs_extracted_metadata SET source_modified_utc = substr(source_modified_utc, 1, 19) || "
                         "'Z' WHERE ") +
             kKeyInModifiedTime);
}

void EnsureColumns(TSqliteDatabase& db, const char* table, const TColumns& columns) {
  for (const auto& [column, declaration] : columns) TFSSchema::EnsureColumn(db, table, column, declaration);
}

}  // namespace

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

void TFSSchema::ExecuteSqlBatch(TSqliteDatabase& db, const std::string& text) {
  if (Trim(text).empty()) return;
  std::string statement;
  for (const std::string& rawLine : Split(ReplaceAll(text, "\r", ""), '\n')) {
    std::string line = Trim(rawLine);
    if (line.empty()) continue;
    if (!statement.empty()) statement += ' ';
    statement += line;
    if (EndsWith(line, ";")) {
      statement.pop_back();
      db.Execute(statement);
      statement.clear();
    }
  }
  if (!statement.empty()) db.Execute(statement);
}

void TFSSchema::EnsureColumn(TSqliteDatabase& db, const std::string& table, const std::string& column,
                             const std::string& declaration) {
  if (!db.ColumnExists(table, column))
    db.Execute("ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration);
}

int TFSSchema::ReadCurrentVersion(TSqliteDatabase& db) {
  return static_cast<int>(db.QueryInt64("SELECT MAX(version) AS current_version FROM schema_migrations").value_or(0));
}

void TFSSchema::RecordMigration(TSqliteDatabase& db, int version, const std::string& migrationUtc) {
  db.Prepare("INSERT INTO schema_migrations (version, applied_utc) VALUES (?, ?)")
      .Bind(1, version)
      .Bind(2, migrationUtc)
      .Execute();
}

void TFSSchema::ApplyVersion(TSqliteDatabase& db, int version, const std::string& migrationUtc) {
  switch (version) {
    case 2:
      // The column may exist already (a database an older build half-migrated);
      // adding it only when missing lets the version complete either way.
      ExecuteSqlBatch(db, kVersion2);
      EnsureColumn(db, "fs_custom_field", "choice_options", kText);
      ExecuteSqlBatch(db, kVersion2Values);
      break;
    case 4:
      EnsureColumns(db, "fs_item", kVersion4ItemColumns);
      ExecuteSqlBatch(db, BuildMigrationSQL(4, migrationUtc));
      break;
    case 6:
      ExecuteSqlBatch(db, kVersion6);
      EnsureColumns(db, "fs_runtime_state", kVersion6RuntimeColumns);
      break;
    case 7:
      EnsureColumns(db, "fs_indexed_root", kVersion7RootColumns);
      ExecuteSqlBatch(db, kVersion7Indexes);
      break;
    default:
      ExecuteSqlBatch(db, BuildMigrationSQL(version, migrationUtc));
      break;
  }
}

int TFSSchema::ReadStoredVersion(TSqliteDatabase& db) {
  return db.TableExists("schema_migrations") ? ReadCurrentVersion(db) : 0;
}

void TFSSchema::RefuseNewerVersion(TSqliteDatabase& db) {
  const int version = ReadStoredVersion(db);
  if (version <= FS_SCHEMA_VERSION) return;
  throw EError("The index database " + db.Path() + " has schema version " + std::to_string(version) +
               ", newer than this " + kFsWorkerName + " knows (" + std::to_string(FS_SCHEMA_VERSION) +
               "). It was left unchanged.");
}

bool TFSSchema::HasNameIndex(TSqliteDatabase& db) { return FindNameIndexObjects(db).Complete(); }

bool TFSSchema::NameIndexReady(TSqliteDatabase& db) {
  const TNameIndexObjects objects = FindNameIndexObjects(db);
  return objects.MadeWhole() || (objects.Complete() && ReadBuiltUpTo(db) == kNameIndexBuilt);
}

void TFSSchema::EnsureNameIndex(TSqliteDatabase& db) {
  const TNameIndexObjects objects = FindNameIndexObjects(db);
  if (objects.Complete()) return;
  if (objects.MadeWhole()) {
    db.Execute(std::string("CREATE TABLE ") + kNameIndexBuildTable +
               " (id INTEGER PRIMARY KEY CHECK (id = 1), built_up_to INTEGER NOT NULL)");
    db.Execute(std::string("INSERT INTO ") + kNameIndexBuildTable + " (id, built_up_to) VALUES (1, " +
               std::to_string(kNameIndexBuilt) + ")");
    return;
  }
  for (const char* trigger : kNameIndexTriggers) db.Execute(std::string("DROP TRIGGER IF EXISTS ") + trigger);
  for (const char* table : {kNameIndexTable, kNameChangeTable, kNameIndexBuildTable})
    db.Execute(std::string("DROP TABLE IF EXISTS ") + table);
  // Without items there is nothing to enter: the index is whole at once.
  const bool empty = !db.Prepare("SELECT 1 FROM fs_item LIMIT 1").Step();
  for (const std::string& statement : NameIndexStatements(empty ? kNameIndexBuilt : 0)) db.Execute(statement);
}

bool TFSSchema::BuildNameIndexStep(TSqliteDatabase& db) {
  TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Immediate);
  transaction.Start();
  // Read under the write lock: another program may be building too, and
  // each step takes the items after the mark it finds.
  if (!HasNameIndex(db)) return false;
  const std::int64_t from = ReadBuiltUpTo(db);
  if (from == kNameIndexBuilt) return false;
  TSqliteStatement last = db.Prepare("SELECT max(id) FROM (SELECT id FROM fs_item WHERE id > ? ORDER BY id LIMIT " +
                                     std::to_string(kNameIndexStepItems) + ")");
  last.Bind(1, from);
  const bool more = last.Step() && !last.IsNull(0);
  // Past the last item: the changes still queued above the mark are of items
  // gone since, never entered, so there is nothing of them to take out.
  const std::int64_t to = more ? last.Int64(0) : kNameIndexBuilt;
  if (more) {
    TSqliteStatement enter = db.Prepare(std::string("INSERT INTO ") + kNameIndexTable + " (rowid, name_text) SELECT i.id, " +
                                        NameText("i") + " FROM fs_item i WHERE i.id > ? AND i.id <= ?");
    enter.Bind(1, from).Bind(2, to).Execute();
  }
  // The entered texts are of now: the changes queued before are in them.
  db.Prepare(std::string("DELETE FROM ") + kNameChangeTable + " WHERE item_id > ? AND item_id <= ?")
      .Bind(1, from)
      .Bind(2, to)
      .Execute();
  db.Prepare(std::string("UPDATE ") + kNameIndexBuildTable + " SET built_up_to = ?").Bind(1, to).Execute();
  transaction.Commit();
  return more;
}

void TFSSchema::CompleteNameIndex(TSqliteDatabase& db) {
  // Looked at first without the write lock: a whole index costs a read only.
  if (!HasNameIndex(db) || ReadBuiltUpTo(db) == kNameIndexBuilt) return;
  while (BuildNameIndexStep(db)) std::this_thread::sleep_for(std::chrono::milliseconds(kNameIndexStepPauseMs));
}

void TFSSchema::FoldNameChanges(TSqliteDatabase& db) {
  for (const std::string& statement : FoldStatements()) db.Execute(statement);
}

void TFSSchema::EnsureSchema(TSqliteDatabase& db) {
  RefuseNewerVersion(db);
  // A database already at this build's version is only read, so status runs
  // never take the write lock.
  if (ReadStoredVersion(db) != FS_SCHEMA_VERSION || !HasNameIndex(db) ||
      !db.ColumnExists("fs_extraction_job", "source_change_key")) {
    TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Immediate);
    transaction.Start();
    db.Execute("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL)");
    // Read again under the write lock: another run may have migrated meanwhile.
    RefuseNewerVersion(db);
    const std::string migrationUtc = BuildUtcTimestamp();
    for (int version = ReadCurrentVersion(db) + 1; version <= FS_SCHEMA_VERSION; ++version) {
      ApplyVersion(db, version, migrationUtc);
      RecordMigration(db, version, migrationUtc);
    }
    EnsureSourceChangeKey(db);
    EnsureNameIndex(db);
    transaction.Commit();
  }
  CompleteNameIndex(db);
}

}  // namespace tarvon::fs
