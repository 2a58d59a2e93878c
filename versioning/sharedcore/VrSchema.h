#pragma once
#include <string>

#include "base/Sqlite.h"

namespace tarvon::vr {

inline constexpr int VR_SCHEMA_VERSION = 100;

// The versioning database's schema. There is no step-by-step migration: a
// database at an older version (a new empty file reads as 0) is rebuilt empty
// from one script; one at a newer version is refused and left untouched,
// because rebuilding it would orphan every version in the store.
class TVrSchema {
public:
  TVrSchema() = delete;

  // Brings the database to VR_SCHEMA_VERSION. A database already there is only
  // read (no write lock is taken). Otherwise, inside the transaction: refuses a
  // newer version (EError, nothing changed), copies an older database that holds
  // rows to "<database>.bak-<utc>" (BackupBeforeRebuild), drops the known tables,
  // runs the bootstrap script, records the version and commits. A failure leaves
  // the transaction to be rolled back by its owner, so the database keeps its
  // earlier tables and rows.
  static void EnsureSchema(TSqliteDatabase& db, TSqliteTransaction& transaction);
  // The highest recorded version; 0 when none is recorded or there is no
  // schema_migrations table. Reads only.
  static int ReadCurrentVersion(TSqliteDatabase& db);
  // Throws the refusal when version is newer than this build knows.
  static void RefuseNewerVersion(const TSqliteDatabase& db, int version);
  // When any table other than schema_migrations holds a row, copies the whole
  // database to a new "<database>.bak-<yyyymmddThhnnssZ>" (a "-2", "-3"...
  // suffix when taken) and returns that path; otherwise returns "".
  static std::string BackupBeforeRebuild(TSqliteDatabase& db);
  // Drops the twelve current tables and the four names of earlier schemas,
  // children before parents.
  static void DropKnownTables(TSqliteDatabase& db);
  // The whole creation script: tables, seed rows and indexes, one column per line.
  static std::string BuildBootstrapScript();
  // Runs a script statement by statement: a statement ends at a line whose last
  // character is ";" (a ";" inside a line does not split it).
  static void ExecuteSqlBatch(TSqliteDatabase& db, const std::string& script);
  static void RecordMigration(TSqliteDatabase& db, int version);
};

}  // namespace tarvon::vr
