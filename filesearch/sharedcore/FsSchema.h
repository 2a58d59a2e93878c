#pragma once
#include <string>

#include "base/Sqlite.h"

namespace tarvon::fs {

// The index database schema and its step-by-step migrations. A database is
// brought to this build's version (7 with database roots, 6 without) in one
// write transaction, with the search's indexes (FsSearchIndex) made when they
// are missing and then filled in steps; a database at a newer version (a
// later build's, or the database-roots build's opened by the other) is
// refused untouched.
struct TFSSchema {
  // The page size of a new index, set before anything else is written to it:
  // a scan writes each page twice (log, then database), and fewer, fuller
  // pages than SQLite's default cost fewer writes and less room per item.
  // An existing index keeps its own.
  static constexpr int kNewIndexPageSize = 16384;
  // Sets it when the database has no pages yet; does nothing otherwise.
  static void UseNewIndexPageSize(TSqliteDatabase& db);
  // Creates schema_migrations and applies every missing version, each
  // recorded with the same migration time, then completes the search's
  // indexes (TFSSearchIndex::CompleteBuild). A failure leaves the database at
  // the version it had. Throws RefuseNewerVersion's error before any write.
  static void EnsureSchema(TSqliteDatabase& db);
  // Throws an EError naming both versions when the stored version is above
  // this build's; only reads.
  static void RefuseNewerVersion(TSqliteDatabase& db);
  // The stored version, 0 when schema_migrations does not exist.
  static int ReadStoredVersion(TSqliteDatabase& db);
  // The statement batch of a version (empty for version 7, which only adds
  // columns and indexes); version 2 leaves its column to ApplyVersion.
  static std::string BuildMigrationSQL(int version, const std::string& migrationUtc);
  // Runs a batch: lines trimmed, blank lines skipped, a line ending in ";"
  // ends a statement, a last statement without ";" runs as well.
  static void ExecuteSqlBatch(TSqliteDatabase& db, const std::string& text);
  // Adds a column unless one of that name (any letter case) exists.
  static void EnsureColumn(TSqliteDatabase& db, const std::string& table, const std::string& column,
                           const std::string& declaration);
  static int ReadCurrentVersion(TSqliteDatabase& db);
  static void RecordMigration(TSqliteDatabase& db, int version, const std::string& migrationUtc);
  static void ApplyVersion(TSqliteDatabase& db, int version, const std::string& migrationUtc);
};

}  // namespace tarvon::fs
