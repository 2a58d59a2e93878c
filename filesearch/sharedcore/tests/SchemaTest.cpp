/*
 * Runs the schema migrations against throwaway SQLite files and checks the result both through the
 * open connection and through the sqlite3 command line. Databases are brought to a chosen older
 * version, altered by hand, and then handed to EnsureSchema, which must finish the job or refuse.
 * Expected versions and counts depend on FS_DATABASE_ROOTS, which adds version 7 to the build.
 */
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {
std::string Cli(const std::string& db, const std::string& sql) { return test::Sqlite3Cli(db, sql); }

// Brings a database to exactly the given version with this build's steps.
void MigrateTo(TSqliteDatabase& db, int version) {
  // The table has to exist first, because the loop records a row in it after each version.
  db.Execute("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL)");
  // Starting one above the recorded version makes this a no-op on a database already at or past
  // the target. Each version is applied before it is recorded, so a step that throws leaves no row
  // claiming success.
  for (int v = TFSSchema::ReadCurrentVersion(db) + 1; v <= version; ++v) {
    TFSSchema::ApplyVersion(db, v, "2020-01-01T00:00:00Z");
    TFSSchema::RecordMigration(db, v, "2020-01-01T00:00:00Z");
  }
}
}  // namespace

TEST(FsSchema, FreshDatabaseReachesTheBuildVersionWithStateRows) {
  test::TTempDir dir;
  std::string path = dir / "index.db";
  {
    TSqliteDatabase db(path);
    TFSSchema::EnsureSchema(db);
  }
  // One distinct applied_utc shows that a single EnsureSchema run stamps every version it applies
  // with the same time.
  std::string versions = Cli(path, "SELECT group_concat(version) || '|' || count(DISTINCT applied_utc) FROM schema_migrations");
  EXPECT_EQ(versions, FS_DATABASE_ROOTS ? "1,2,3,4,5,6,7|1\n" : "1,2,3,4,5,6|1\n");
  EXPECT_EQ(Cli(path, "SELECT id, state FROM fs_scan_state"), "1|idle\n");
  EXPECT_EQ(Cli(path, "SELECT id, is_active, stop_requested, extraction_pending_count FROM fs_runtime_state"), "1|0|0|0\n");
  EXPECT_EQ(Cli(path, "SELECT count(*) FROM pragma_table_info('fs_item')"), "18\n");
  EXPECT_EQ(Cli(path, "SELECT count(*) FROM pragma_table_info('fs_indexed_root')"), FS_DATABASE_ROOTS ? "25\n" : "10\n");
  EXPECT_EQ(Cli(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_fs_%'"),
            FS_DATABASE_ROOTS ? "17\n" : "15\n");
  EXPECT_EQ(Cli(path, "SELECT dflt_value FROM pragma_table_info('fs_custom_field') WHERE name = 'choice_options'"), "''\n");
}

TEST(FsSchema, StepwiseMigrationsFromOlderDatabases) {
  test::TTempDir dir;
  // Version 2 finds choice_options present (a half-migrated database): the
  // version still completes with every table.
  {
    std::string path = dir / "v2.db";
    TSqliteDatabase db(path);
    MigrateTo(db, 1);
    db.Execute("ALTER TABLE fs_custom_field ADD COLUMN choice_options TEXT NOT NULL DEFAULT ''");
    // SQLite rejects adding a column that already exists, so version 2 has to cope with
    // choice_options and still go on to create its tables.
    TFSSchema::EnsureSchema(db);
    EXPECT_TRUE(db.TableExists("fs_custom_field_value"));
    EXPECT_TRUE(db.TableExists("fs_item_metadata"));
    EXPECT_EQ(TFSSchema::ReadCurrentVersion(db), FS_SCHEMA_VERSION);
  }
  // Version 7 re-applied over a root table that already has some of its columns.
  if (FS_DATABASE_ROOTS) {
    std::string path = dir / "v6.db";
    TSqliteDatabase db(path);
    MigrateTo(db, 6);
    db.Execute("ALTER TABLE fs_indexed_root ADD COLUMN source_kind TEXT NOT NULL DEFAULT 'filesystem'");
    TFSSchema::EnsureSchema(db);
    // Version 6 must keep the fixed stamp from MigrateTo, while version 7 gets a new one. The
    // nested query's own output supplies the trailing newline. The connection is still open, so
    // the command line sees just what has been committed.
    EXPECT_EQ(Cli(path, "SELECT group_concat(version || '@' || applied_utc) FROM schema_migrations WHERE version >= 6"),
              "6@2020-01-01T00:00:00Z,7@" + Cli(path, "SELECT applied_utc FROM schema_migrations WHERE version = 7"));
    EXPECT_EQ(Cli(path, "SELECT count(*) FROM pragma_table_info('fs_indexed_root')"), "25\n");
  }
}

TEST(FsSchema, NewerDatabaseIsRefusedUnchanged) {
  test::TTempDir dir;
  std::string path = dir / "newer.db";
  {
    TSqliteDatabase db(path);
    MigrateTo(db, FS_SCHEMA_VERSION);
    db.Execute("INSERT INTO schema_migrations VALUES (42, '2030-01-01T00:00:00Z')");
  }
  // Both reads happen while no connection is open, so the comparison covers the whole file as left
  // on disk.
  std::string before = test::ReadTextFile(path);
  {
    TSqliteDatabase db(path);
    EXPECT_THROW(TFSSchema::EnsureSchema(db), EError);
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
  EXPECT_TRUE(test::ReadTextFile(path) == before);
}

TEST(FsSchema, StatementBatchRules) {
  test::TTempDir dir;
  TSqliteDatabase db(dir / "batch.db");
  // A batch of nothing but whitespace must run without throwing.
  TFSSchema::ExecuteSqlBatch(db, "   \n\t");
  TFSSchema::ExecuteSqlBatch(db, "CREATE TABLE a (\r\n  x INTEGER\r\n);\r\n\r\nCREATE TABLE b (y TEXT)");
  EXPECT_TRUE(db.TableExists("a"));
  EXPECT_TRUE(db.TableExists("b"));  // the last statement needs no ";"
}
