#include "base/Sqlite.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;

TEST(Sqlite, BoundValuesTransactionsAndQuoting) {
  test::TTempDir dir;
  TSqliteDatabase db(dir / "t.db");
  db.ApplyStandardPragmas();
  db.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER NULL)");
  {
    TSqliteTransaction tx(db);
    tx.Start();
    auto insert = db.Prepare("INSERT INTO t (name, n) VALUES (:name, :n)");
    insert.Bind(":name", std::string("it's; DROP TABLE t")).BindNull(":n").Execute();
    tx.Commit();
  }
  {
    TSqliteTransaction tx(db);
    tx.Start();
    db.Execute("DELETE FROM t");
  }  // destroyed while active: rolled back
  auto select = db.Prepare("SELECT name, n FROM t");
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.Text("name"), "it's; DROP TABLE t");
  EXPECT_TRUE(select.IsNull("n"));
  EXPECT_EQ(QuoteSqlIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_TRUE(db.ColumnExists("t", "NAME"));
  EXPECT_EQ(*db.QueryInt64("PRAGMA busy_timeout"), 15000);
  EXPECT_THROW(db.Execute("SELECT * FROM missing"), ESqliteError);
}

TEST(Sqlite, RetryRunsOnlyForTransientFailures) {
  int calls = 0;
  auto transient = [](const std::string& m) { return m == "database is locked"; };
  RunWithRetry(3, transient, [](int) { return 1u; }, [&] {
    if (++calls < 3) throw ESqliteError(5, "database is locked");
  });
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_THROW(RunWithRetry(3, transient, [](int) { return 1u; }, [&] {
                 ++calls;
                 throw ESqliteError(1, "no such table: x");
               }),
               ESqliteError);
  EXPECT_EQ(calls, 1);
}
