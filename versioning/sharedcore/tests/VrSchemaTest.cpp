/*
 * Runs the schema code against real SQLite files in temporary directories: splitting a batch of
 * SQL, building the schema, rebuilding an older one after a backup and refusing a newer one.
 * Backups are observed from outside, by listing the files beside the database, and row counts show
 * what survived.
 */
#include "versioning/sharedcore/VrSchema.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// A query that yields no value gives -1, which cannot be mistaken for a count of zero.
std::int64_t Count(TSqliteDatabase& db, const std::string& sql) { return db.QueryInt64(sql).value_or(-1); }

// Directory order is unspecified, so a caller may rely on names[0] only after checking that there
// is exactly one backup.
std::vector<std::string> BackupsOf(const test::TTempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = entry.path().filename().string();
    if (name.find(".bak-") != std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(VrSchema, SqlBatchEndsAStatementOnlyAtALineThatEndsWithASemicolon) {
  test::TTempDir dir;
  TSqliteDatabase db(dir / "t.db");
  // Input of nothing but spaces and line ends must pass without an error.
  TVrSchema::ExecuteSqlBatch(db, " \r\n\t");
  // The batch mixes all three line ends: CR LF, LF and a lone CR. The semicolon in 'x;y' sits in
  // mid-line and must not split the statement, and the last INSERT has no semicolon but must still
  // run, which makes two rows.
  TVrSchema::ExecuteSqlBatch(db,
                             "CREATE TABLE t (\r\n"
                             "  a TEXT\r\n"
                             ");\n"
                             "\n"
                             "INSERT INTO t VALUES ('x;y');\r"
                             "INSERT INTO t\n"
                             "VALUES ('last')");
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM t WHERE a = 'x;y'"), 1);
  EXPECT_THROW(TVrSchema::ExecuteSqlBatch(db, "INSERT INTO missing VALUES (1);"), ESqliteError);
}

TEST(VrSchema, ASecondEnsureChangesNothing) {
  test::TTempDir dir;
  TSqliteDatabase db(dir / "v.db");
  TSqliteTransaction tx(db);
  TVrSchema::EnsureSchema(db, tx);
  // EnsureSchema ends the transaction itself, so the insert below runs outside it; the same object
  // then serves the second call.
  EXPECT_FALSE(tx.Active());
  // A marker row: a second run that rebuilt the tables would lose it.
  db.Execute("INSERT INTO vr_history (history_key, display_name, created_utc, updated_utc) "
             "VALUES ('k', 'n', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  TVrSchema::EnsureSchema(db, tx);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM vr_history"), 1);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM schema_migrations"), 1);
  EXPECT_TRUE(BackupsOf(dir).empty());
}

TEST(VrSchema, OlderSchemasAreRebuiltAfterABackupOfTheirRows) {
  test::TTempDir dir;
  std::string path = dir / "v.db";
  {
    // An earlier layout without a version row: its tables go, its rows are kept in the backup.
    TSqliteDatabase db(path);
    db.Execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL)");
    db.Execute("CREATE TABLE vr_snapshot (id INTEGER PRIMARY KEY, note TEXT)");
    db.Execute("CREATE TABLE vr_version_set (id INTEGER PRIMARY KEY)");
    db.Execute("INSERT INTO vr_snapshot (note) VALUES ('keep me')");
    db.Execute("CREATE TABLE other_app (x)");
  }
  // The first connection closed with its block, so the old layout is met as an existing file, as
  // at a real start.
  TSqliteDatabase db(path);
  TSqliteTransaction tx(db);
  TVrSchema::EnsureSchema(db, tx);
  EXPECT_FALSE(db.TableExists("vr_snapshot"));
  EXPECT_FALSE(db.TableExists("vr_version_set"));
  EXPECT_TRUE(db.TableExists("other_app")) << "tables the worker does not know stay";
  EXPECT_EQ(Count(db, "SELECT version FROM schema_migrations"), VR_SCHEMA_VERSION);

  auto backups = BackupsOf(dir);
  ASSERT_EQ(backups.size(), 1u);
  TSqliteDatabase backup(dir / backups[0], TSqliteDatabase::TOpenMode::ReadOnly);
  // Step returns true when there is a row; the text of the note is not compared.
  EXPECT_EQ(backup.Prepare("SELECT note FROM vr_snapshot").Step(), true);

  // A second backup within the same second gets its own name.
  std::string second = TVrSchema::BackupBeforeRebuild(db);
  ASSERT_FALSE(second.empty()) << "seed rows count as rows";
  // BackupBeforeRebuild returns a path while BackupsOf collects bare names, so the directory is
  // cut off before comparing.
  EXPECT_NE(ExtractFileName(second), backups[0]);
  EXPECT_EQ(BackupsOf(dir).size(), 2u);
}

TEST(VrSchema, AnEmptyDatabaseIsBuiltWithoutABackupAndANewerOneIsRefused) {
  test::TTempDir dir;
  {
    TSqliteDatabase db(dir / "new.db");
    TSqliteTransaction tx(db);
    EXPECT_EQ(TVrSchema::ReadCurrentVersion(db), 0);
    TVrSchema::EnsureSchema(db, tx);
    EXPECT_EQ(TVrSchema::ReadCurrentVersion(db), VR_SCHEMA_VERSION);
  }
  EXPECT_TRUE(BackupsOf(dir).empty());

  TSqliteDatabase db(dir / "newer.db");
  // The row in vr_history matters: with data present, a refusal that came only after the backup
  // step would leave a backup file behind.
  db.Execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL);"
             "INSERT INTO schema_migrations VALUES (101, 'x');"
             "CREATE TABLE vr_history (id INTEGER PRIMARY KEY);"
             "INSERT INTO vr_history VALUES (1)");
  TSqliteTransaction tx(db);
  // A plain EXPECT_THROW could not look at the message, which has to name the version found.
  try {
    TVrSchema::EnsureSchema(db, tx);
    FAIL() << "a newer schema must be refused";
  } catch (const EError& e) {
    EXPECT_NE(std::string(e.what()).find("has schema version 101"), std::string::npos) << e.what();
  }
  // Undoes whatever the refused run may have begun, so the count below reads the settled state.
  tx.Rollback();
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM vr_history"), 1);
  EXPECT_TRUE(BackupsOf(dir).empty());
}
