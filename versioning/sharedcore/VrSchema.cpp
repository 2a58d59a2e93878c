/*
 * Brings a SQLite database to the one schema this program works with, by rebuilding it from a
 * script instead of altering tables in place. Control runs through EnsureSchema: it compares the
 * recorded version with VR_SCHEMA_VERSION and, when they differ, calls the other steps inside one
 * transaction. Their order carries the meaning: refuse first, copy next, then drop, create and
 * record. The methods keep no state of their own; what they share is the database connection, and
 * the row written to schema_migrations at the end is what lets the next call return early.
 */
#include "VrSchema.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <limits>
#include <vector>

namespace tarvon::vr {

namespace {

// The order matters when SQLite enforces foreign keys, because DROP TABLE then first deletes the
// table's rows. vr_tracked_set refers to vr_history without ON DELETE CASCADE, so dropping
// vr_history first would fail while sets still point at it. A table added to the bootstrap script
// belongs here too: its CREATE TABLE IF NOT EXISTS would otherwise keep an old table with the old
// columns.
const char* const kKnownTables[] = {
    "vr_runtime_event",   "vr_runtime_tracked_set_state", "vr_runtime_state", "vr_snapshot_remote_storage",
    "vr_version_remote_storage", "vr_snapshot_target",    "vr_version_target", "vr_snapshot",
    "vr_version",         "vr_tracked_set_member",        "vr_tracked_set",   "vr_version_set",
    "vr_history",         "vr_storage_backend",           "vr_credential_profile", "schema_migrations"};

// Makes a time fit for a file name by leaving out the dashes and colons: "2024-05-01T10:20:30Z"
// becomes "20240501T102030Z". Stamps of this form still sort by time.
std::string CompactUtcStamp() {
  std::string stamp = BuildUtcTimestamp();
  std::string compact;
  for (char c : stamp)
    if (c != '-' && c != ':') compact += c;
  return compact;
}

}  // namespace

int TVrSchema::ReadCurrentVersion(TSqliteDatabase& db) {
  // A new file has no such table, and the query below would fail on it, so the absence is answered
  // first.
  if (!db.TableExists("schema_migrations")) return 0;
  // MAX over an empty table gives one row holding NULL, not zero rows; value_or turns the missing
  // number into 0.
  std::int64_t version = db.QueryInt64("SELECT MAX(version) AS current_version FROM schema_migrations").value_or(0);
  // SQLite integers have 64 bits, so the value is clamped and not just cast. A recorded 4294967396
  // is 2^32 + 100, and cutting it to 32 bits would typically give 100, which would pass for the
  // current version; clamped to the largest int it counts as newer and is refused.
  if (version > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (version < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(version);
}

void TVrSchema::RefuseNewerVersion(const TSqliteDatabase& db, int version) {
  // With VR_SCHEMA_VERSION at 100, versions up to 100 pass and 101 throws. The caller has to ask
  // before it changes anything, since the message promises an unchanged database.
  if (version <= VR_SCHEMA_VERSION) return;
  throw EError("The versioning database " + db.Path() + " has schema version " + std::to_string(version) +
               ", newer than this VorrelWorker knows (" + std::to_string(VR_SCHEMA_VERSION) +
               "). It was left unchanged.");
}

void TVrSchema::EnsureSchema(TSqliteDatabase& db, TSqliteTransaction& transaction) {
  // The early return is only for a caller whose transaction is not running yet. One that is
  // already active goes on to the code below, where each way out either commits it or throws.
  if (!transaction.Active() && ReadCurrentVersion(db) == VR_SCHEMA_VERSION) return;
  transaction.Start();
  // Read again under the write lock: another run may have rebuilt it meanwhile.
  int version = ReadCurrentVersion(db);
  // Nothing was written on this path; the commit ends the transaction and so gives up the lock for
  // other connections.
  if (version == VR_SCHEMA_VERSION) {
    transaction.Commit();
    return;
  }
  RefuseNewerVersion(db, version);
  // Copying comes before dropping because the check for rows runs on this same connection, which
  // would no longer see the dropped tables and could decide there is nothing to keep. The write
  // lock held since Start also keeps other writers from adding rows between the copy and the drop.
  BackupBeforeRebuild(db);
  DropKnownTables(db);
  ExecuteSqlBatch(db, BuildBootstrapScript());
  // Comes after the script, which creates schema_migrations anew. Being in the same transaction as
  // the tables, the version number cannot be stored without them.
  RecordMigration(db, VR_SCHEMA_VERSION);
  transaction.Commit();
}

// One row anywhere is enough to copy the whole file. The bootstrap script seeds vr_storage_backend
// and vr_runtime_state, so a database it built counts as holding rows even if nobody has used it
// yet.
std::string TVrSchema::BackupBeforeRebuild(TSqliteDatabase& db) {
  bool holdsRows = false;
  {
    // In LIKE an underscore matches any character, so it is escaped to skip only SQLite's own
    // "sqlite_" tables, such as the sqlite_sequence that AUTOINCREMENT brings. Without the escape
    // a table named "sqlitedata" would be passed over and its rows not noticed.
    auto tables = db.Prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND name <> 'schema_migrations'");
    while (!holdsRows && tables.Step()) {
      try {
        // EXISTS stops at the first row, so a large table costs no more than a small one. The name
        // is quoted because it comes from the database and may hold spaces or be a keyword.
        holdsRows = db.QueryInt64("SELECT EXISTS (SELECT 1 FROM " + QuoteSqlIdentifier(tables.Text(0)) + ")")
                        .value_or(0) != 0;
      } catch (const ESqliteError&) {
        holdsRows = true;  // a table we cannot look into may hold anything: keep a copy
      }
    }
  }
  if (!holdsRows) return "";
  std::string base = db.Path() + ".bak-" + CompactUtcStamp();
  std::string target = base;
  // The stamp is exact to the second, so two rebuilds within one second ask for the same name. If
  // base is taken, the loop tries base-2, then base-3, until a free name turns up.
  for (int n = 2; PathExists(target); ++n) target = base + "-" + std::to_string(n);
  BackupSqliteDatabase(db.Path(), target);
  return target;
}

void TVrSchema::DropKnownTables(TSqliteDatabase& db) {
  // IF EXISTS lets the same list serve a new file, where none of these tables exist, and older
  // ones that have just some of them. Tables outside the list are left as they are.
  for (const char* table : kKnownTables) db.Execute(std::string("DROP TABLE IF EXISTS ") + table);
}

// The text has to suit ExecuteSqlBatch: the last line of each statement ends with ";" and no line
// inside a statement may. A "--" comment must stay out, because the lines are joined with spaces
// and it would swallow the rest of its statement.
std::string TVrSchema::BuildBootstrapScript() {
  // Seed rows follow their table and the indexes come last, as both need the table to exist. The
  // CHECK on vr_runtime_state limits it to the single row with id 1, seeded here.
  // vr_version.tracked_set_id and the ids in vr_runtime_event have no foreign key, so deleting a
  // tracked set neither removes nor is blocked by them. Neighbouring literals without a comma
  // between them form one line.
  std::vector<std::string> lines = {
      "CREATE TABLE IF NOT EXISTS schema_migrations (",
      "  version INTEGER PRIMARY KEY,",
      "  applied_utc TEXT NOT NULL",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_history (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  history_key TEXT NOT NULL UNIQUE,",
      "  display_name TEXT NOT NULL,",
      "  created_utc TEXT NOT NULL,",
      "  updated_utc TEXT NOT NULL",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_version (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  history_id INTEGER NOT NULL,",
      "  tracked_set_id INTEGER NULL,",
      "  branch_name TEXT NOT NULL,",
      "  version_number TEXT NOT NULL,",
      "  label_text TEXT NOT NULL DEFAULT '',",
      "  description_text TEXT NOT NULL DEFAULT '',",
      "  storage_kind TEXT NOT NULL,",
      "  storage_path TEXT NOT NULL,",
      "  created_utc TEXT NOT NULL,",
      "  FOREIGN KEY(history_id) REFERENCES vr_history(id) ON DELETE CASCADE",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_version_target (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  version_id INTEGER NOT NULL,",
      "  original_path TEXT NOT NULL,",
      "  normalized_path TEXT NOT NULL,",
      "  source_kind TEXT NOT NULL,",
      "  stored_path TEXT NOT NULL,",
      "  FOREIGN KEY(version_id) REFERENCES vr_version(id) ON DELETE CASCADE",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_storage_backend (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  backend_key TEXT NOT NULL UNIQUE,",
      "  display_name TEXT NOT NULL,",
      "  backend_kind TEXT NOT NULL,",
      "  is_enabled INTEGER NOT NULL DEFAULT 1,",
      "  configuration_json TEXT NOT NULL DEFAULT '',",
      "  created_utc TEXT NOT NULL,",
      "  updated_utc TEXT NOT NULL",
      ");",
      "INSERT OR IGNORE INTO vr_storage_backend (backend_key, display_name, backend_kind, is_enabled, "
      "configuration_json, created_utc, updated_utc)",
      "VALUES ('local-default', 'Local storage', 'local', 1, '{}', '" + BuildUtcTimestamp() + "', '" +
          BuildUtcTimestamp() + "');",
      "CREATE TABLE IF NOT EXISTS vr_tracked_set (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  history_id INTEGER NOT NULL,",
      "  name TEXT NOT NULL,",
      "  description TEXT NOT NULL DEFAULT '',",
      "  mode TEXT NOT NULL,",
      "  default_branch TEXT NOT NULL,",
      "  respect_gitignore INTEGER NOT NULL DEFAULT 0,",
      "  auto_version_enabled INTEGER NOT NULL DEFAULT 0,",
      "  auto_version_debounce_sec INTEGER NOT NULL DEFAULT 10,",
      "  storage_policy TEXT NOT NULL DEFAULT 'local',",
      "  remote_backend_kind TEXT NOT NULL DEFAULT 'filesystem',",
      "  remote_mirror_root TEXT NOT NULL DEFAULT '',",
      "  s3_endpoint TEXT NOT NULL DEFAULT '',",
      "  s3_bucket TEXT NOT NULL DEFAULT '',",
      "  s3_region TEXT NOT NULL DEFAULT '',",
      "  credential_profile_id INTEGER NOT NULL DEFAULT 0,",
      "  s3_access_key TEXT NOT NULL DEFAULT '',",
      "  s3_access_key_protected TEXT NOT NULL DEFAULT '',",
      "  s3_secret_key TEXT NOT NULL DEFAULT '',",
      "  s3_secret_key_protected TEXT NOT NULL DEFAULT '',",
      "  s3_key_prefix TEXT NOT NULL DEFAULT '',",
      "  is_active INTEGER NOT NULL DEFAULT 1,",
      "  created_utc TEXT NOT NULL,",
      "  updated_utc TEXT NOT NULL,",
      "  FOREIGN KEY(history_id) REFERENCES vr_history(id)",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_tracked_set_member (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  tracked_set_id INTEGER NOT NULL,",
      "  original_path TEXT NOT NULL,",
      "  normalized_path TEXT NOT NULL,",
      "  source_kind TEXT NOT NULL,",
      "  include_children INTEGER NOT NULL DEFAULT 1,",
      "  sort_order INTEGER NOT NULL DEFAULT 0,",
      "  FOREIGN KEY(tracked_set_id) REFERENCES vr_tracked_set(id) ON DELETE CASCADE",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_runtime_state (",
      "  id INTEGER PRIMARY KEY CHECK (id = 1),",
      "  is_active INTEGER NOT NULL DEFAULT 0,",
      "  stop_requested INTEGER NOT NULL DEFAULT 0,",
      "  started_utc TEXT NOT NULL DEFAULT '',",
      "  updated_utc TEXT NOT NULL DEFAULT '',",
      "  watched_tracked_set_count INTEGER NOT NULL DEFAULT 0,",
      "  dirty_tracked_set_count INTEGER NOT NULL DEFAULT 0,",
      "  pending_tracked_set_count INTEGER NOT NULL DEFAULT 0,",
      "  next_debounce_utc TEXT NOT NULL DEFAULT '',",
      "  last_version_utc TEXT NOT NULL DEFAULT '',",
      "  last_runtime_error TEXT NOT NULL DEFAULT '',",
      "  owner_token TEXT NOT NULL DEFAULT '',",
      "  owner_process_id INTEGER NOT NULL DEFAULT 0,",
      "  owner_process_path TEXT NOT NULL DEFAULT '',",
      "  heartbeat_utc TEXT NOT NULL DEFAULT '',",
      "  watcher_kind TEXT NOT NULL DEFAULT '',",
      "  last_event_utc TEXT NOT NULL DEFAULT '',",
      "  change_event_count INTEGER NOT NULL DEFAULT 0,",
      "  reload_requested INTEGER NOT NULL DEFAULT 0",
      ");",
      "INSERT OR IGNORE INTO vr_runtime_state (id, updated_utc) VALUES (1, '" + BuildUtcTimestamp() + "');",
      "CREATE TABLE IF NOT EXISTS vr_runtime_tracked_set_state (",
      "  tracked_set_id INTEGER PRIMARY KEY,",
      "  tracked_set_name TEXT NOT NULL DEFAULT '',",
      "  is_watched INTEGER NOT NULL DEFAULT 0,",
      "  is_dirty INTEGER NOT NULL DEFAULT 0,",
      "  debounce_until_utc TEXT NOT NULL DEFAULT '',",
      "  last_change_utc TEXT NOT NULL DEFAULT '',",
      "  last_version_utc TEXT NOT NULL DEFAULT '',",
      "  last_error TEXT NOT NULL DEFAULT '',",
      "  watched_path_summary TEXT NOT NULL DEFAULT '',",
      "  FOREIGN KEY(tracked_set_id) REFERENCES vr_tracked_set(id) ON DELETE CASCADE",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_runtime_event (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  created_utc TEXT NOT NULL,",
      "  event_kind TEXT NOT NULL,",
      "  severity TEXT NOT NULL,",
      "  message TEXT NOT NULL,",
      "  primary_path TEXT NOT NULL DEFAULT '',",
      "  path_count INTEGER NOT NULL DEFAULT 0,",
      "  tracked_set_id INTEGER NOT NULL DEFAULT 0,",
      "  tracked_set_name TEXT NOT NULL DEFAULT '',",
      "  version_id INTEGER NOT NULL DEFAULT 0,",
      "  version_number TEXT NOT NULL DEFAULT '',",
      "  target_count INTEGER NOT NULL DEFAULT 0,",
      "  details_text TEXT NOT NULL DEFAULT ''",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_version_remote_storage (",
      "  version_id INTEGER PRIMARY KEY,",
      "  remote_backend_kind TEXT NOT NULL DEFAULT 'none',",
      "  remote_mirror_root TEXT NOT NULL DEFAULT '',",
      "  s3_endpoint TEXT NOT NULL DEFAULT '',",
      "  s3_bucket TEXT NOT NULL DEFAULT '',",
      "  s3_region TEXT NOT NULL DEFAULT '',",
      "  s3_access_key TEXT NOT NULL DEFAULT '',",
      "  s3_access_key_protected TEXT NOT NULL DEFAULT '',",
      "  s3_secret_key TEXT NOT NULL DEFAULT '',",
      "  s3_secret_key_protected TEXT NOT NULL DEFAULT '',",
      "  s3_key_prefix TEXT NOT NULL DEFAULT '',",
      "  FOREIGN KEY(version_id) REFERENCES vr_version(id) ON DELETE CASCADE",
      ");",
      "CREATE TABLE IF NOT EXISTS vr_credential_profile (",
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,",
      "  profile_name TEXT NOT NULL,",
      "  provider_kind TEXT NOT NULL,",
      "  notes TEXT NOT NULL DEFAULT '',",
      "  access_key TEXT NOT NULL DEFAULT '',",
      "  access_key_protected TEXT NOT NULL DEFAULT '',",
      "  secret_key TEXT NOT NULL DEFAULT '',",
      "  secret_key_protected TEXT NOT NULL DEFAULT '',",
      "  access_key_env_name TEXT NOT NULL DEFAULT '',",
      "  secret_key_env_name TEXT NOT NULL DEFAULT '',",
      "  rotation_count INTEGER NOT NULL DEFAULT 0,",
      "  last_rotated_utc TEXT NOT NULL DEFAULT '',",
      "  is_active INTEGER NOT NULL DEFAULT 1,",
      "  created_utc TEXT NOT NULL,",
      "  updated_utc TEXT NOT NULL",
      ");",
      "CREATE INDEX IF NOT EXISTS idx_vr_version_history_branch_created ON vr_version(history_id, branch_name, "
      "created_utc);",
      "CREATE INDEX IF NOT EXISTS idx_vr_version_created ON vr_version(created_utc);",
      "CREATE INDEX IF NOT EXISTS idx_vr_version_target_version ON vr_version_target(version_id);",
      "CREATE INDEX IF NOT EXISTS idx_vr_tracked_set_active ON vr_tracked_set(is_active, updated_utc);",
      "CREATE INDEX IF NOT EXISTS idx_vr_tracked_set_member_set ON vr_tracked_set_member(tracked_set_id, "
      "sort_order);",
      "CREATE INDEX IF NOT EXISTS idx_vr_runtime_tracked_dirty ON vr_runtime_tracked_set_state(is_dirty, "
      "debounce_until_utc);",
      "CREATE INDEX IF NOT EXISTS idx_vr_runtime_event_created ON vr_runtime_event(created_utc);",
      "CREATE INDEX IF NOT EXISTS idx_vr_credential_profile_active ON vr_credential_profile(is_active, "
      "updated_utc);",
  };
  return Join(lines, "\r\n");
}

void TVrSchema::ExecuteSqlBatch(TSqliteDatabase& db, const std::string& script) {
  if (Trim(script).empty()) return;
  std::string statement;
  // Brings "\r\n" and a lone "\r" to "\n", so that one Split handles scripts with any of these
  // line endings.
  std::string normalized = ReplaceAll(ReplaceAll(script, "\r\n", "\n"), "\r", "\n");
  for (const std::string& rawLine : Split(normalized, '\n')) {
    std::string line = Trim(rawLine);
    if (line.empty()) continue;
    // The space stands in for the line break, so words of two lines don't run together: "CREATE
    // TABLE t (", "  x INTEGER" and ");" are executed as "CREATE TABLE t ( x INTEGER )".
    if (!statement.empty()) statement += ' ';
    if (line.back() == ';') {
      statement += line.substr(0, line.size() - 1);
      db.Execute(statement);
      statement.clear();
    } else {
      statement += line;
    }
  }
  // A last statement without a closing ";" still runs.
  if (!statement.empty()) db.Execute(statement);
}

void TVrSchema::RecordMigration(TSqliteDatabase& db, int version) {
  // version is the table's primary key, so recording the same number twice fails. EnsureSchema
  // doesn't meet this, as it has just dropped and recreated the table.
  db.Prepare("INSERT INTO schema_migrations (version, applied_utc) VALUES (:version, :applied_utc)")
      .Bind(":version", version)
      .Bind(":applied_utc", BuildUtcTimestamp())
      .Execute();
}

}  // namespace tarvon::vr
