#include "base/FileIo.h"
#include "base/Sqlite.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(Sqlite, CachedStatementsAreReusedByTextAndHandedOutReset) {
  test::TTempDir dir;
  TSqliteDatabase db(dir / "t.db");
  db.Execute("CREATE TABLE t (n INTEGER NULL, f INTEGER)");
  TSqliteStatementCache cache(db);
  const char* insert = "INSERT INTO t (n, f) VALUES (:n, :f)";
  cache.Get(insert).BindOrNull(":n", true, 7).Bind(":f", true).Execute();
  // The same text from another buffer is the same statement; what the last
  // use bound is gone, so an unbound value reads as NULL.
  TSqliteStatement& again = cache.Get(std::string(insert));
  again.BindOrNull(":n", false, 8).Execute();
  EXPECT_EQ(&again, &cache.Get(insert));

  TSqliteStatement& rows = cache.Get("SELECT n, f FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Int("n"), 7);
  EXPECT_TRUE(rows.Bool("f"));
  // Left half read, it starts again from the first row.
  TSqliteStatement& fresh = cache.Get("SELECT n, f FROM t ORDER BY rowid");
  ASSERT_TRUE(fresh.Step());
  EXPECT_EQ(fresh.Int(0), 7);
  ASSERT_TRUE(fresh.Step());
  EXPECT_TRUE(fresh.IsNull(0));
  EXPECT_FALSE(fresh.Bool(1));
  EXPECT_FALSE(fresh.Step());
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

TEST(Sqlite, BackupCopiesCommittedRowsWhileAnotherConnectionHoldsTheWriteLock) {
  test::TTempDir dir;
  std::string path = dir / "live.db";
  TSqliteDatabase db(path);
  db.ApplyStandardPragmas();
  db.Execute("PRAGMA wal_autocheckpoint = 0");  // the committed row stays in the log
  db.Execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('committed')");
  TSqliteTransaction tx(db);
  tx.Start();
  db.Execute("INSERT INTO t VALUES ('pending')");

  BackupSqliteDatabase(path, dir / "copy.db");
  TSqliteDatabase copy(dir / "copy.db", TSqliteDatabase::TOpenMode::ReadOnly);
  auto rows = copy.Prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(rows.Step());
  EXPECT_EQ(rows.Text(0), "committed");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "copy.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_THROW(BackupSqliteDatabase(path, dir / "copy.db"), EError) << "an existing file is never replaced";
  EXPECT_THROW(BackupSqliteDatabase(dir / "missing.db", dir / "other.db"), EError);
  EXPECT_FALSE(FileExists(dir / "other.db"));
}

// A quick wait still gives up once the connection's busy timeout has
// passed (none: at once), with SQLite's "database is locked", and leaves the
// connection's timeout as it found it.
TEST(Sqlite, AQuickLockWaitKeepsTheConnectionsTimeout) {
  test::TTempDir dir;
  TSqliteDatabase holder(dir / "t.db");
  holder.ApplyStandardPragmas();
  holder.Execute("CREATE TABLE t (v INTEGER)");
  TSqliteTransaction held(holder);
  held.Start();
  for (const int timeoutMs : {0, 30}) {
    SCOPED_TRACE(timeoutMs);
    TSqliteDatabase waiter(dir / "t.db");
    waiter.ApplyStandardPragmas(timeoutMs);
    {
      const TSqliteQuickLockWait quickly(waiter);
      TSqliteTransaction tx(waiter);
      try {
        tx.Start();
        ADD_FAILURE() << "the write lock was had while another connection held it";
      } catch (const ESqliteError& e) {
        EXPECT_STREQ(e.what(), "database is locked");
      }
    }
    EXPECT_EQ(*waiter.QueryInt64("PRAGMA busy_timeout"), timeoutMs);
  }
  held.Commit();
  TSqliteDatabase waiter(dir / "t.db");
  waiter.ApplyStandardPragmas();
  const TSqliteQuickLockWait quickly(waiter);
  TSqliteTransaction tx(waiter);
  tx.Start();
  waiter.Execute("INSERT INTO t VALUES (1)");
  tx.Commit();
  EXPECT_EQ(*holder.QueryInt64("SELECT count(*) FROM t"), 1);
}

// A read-only open (the search desk's overlay) meets a FIFO at the log's
// name with a refusal naming it, where SQLite would block on it for good.
TEST(Sqlite, AReaderRefusesAFifoAtTheLogsName) {
  test::TTempDir dir;
  const std::string db = dir / "index.db";
  { TSqliteDatabase made(db); made.Execute("CREATE TABLE t (x)"); }
  ASSERT_EQ(::mkfifo((db + "-wal").c_str(), 0600), 0);
  try {
    TSqliteDatabase reader(db, TSqliteDatabase::TOpenMode::ReadOnly);
    ADD_FAILURE() << "opened";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open the database " + db + ": " + db +
                                         "-wal is a FIFO, not a file of its own. Move it away first.");
  }
}

// SQLite's unix layer cuts the shared index ("-shm") of a database it opens
// first to 3 bytes and writes it anew: a person's file at that name would be
// gone. Beside an existing database a file there that SQLite did not leave is
// refused by name and kept as it was; SQLite's own passes, written or cut.
TEST(Sqlite, APersonsFileAtTheSharedIndexNameIsRefusedAndKept) {
  const std::string zeros(32768, '\0');
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Refused;
  } cases[] = {
      {"a short note", "mine", true},
      {"three letters", "abc", true},
      {"a page of text", std::string(4096, 'x'), true},
      {"a big file that begins with zeros", std::string(1 << 20, '\0'), true},
      {"empty", "", false},
      {"cut to three bytes", std::string("\x18\xe2\x2d", 3), false},
      {"a region SQLite grew and wrote no header into yet", zeros, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    const std::string db = dir / "index.db";
    { TSqliteDatabase made(db); made.ApplyStandardPragmas(); made.Execute("CREATE TABLE t (x)"); }
    test::WriteTextFile(db + "-shm", c.Bytes);
    try {
      TSqliteDatabase opened(db);
      opened.ApplyStandardPragmas();
      EXPECT_EQ(opened.QueryInt64("SELECT count(*) FROM t"), 0);
      EXPECT_FALSE(c.Refused) << "opened";
    } catch (const EError& e) {
      EXPECT_TRUE(c.Refused) << e.what();
      EXPECT_EQ(std::string(e.what()), "Cannot open the database " + db + ": " + db +
                                           "-shm is a file SQLite did not write, and SQLite would take it for its own. "
                                           "Move it away first.");
      EXPECT_EQ(ReadFileBytes(db + "-shm"), c.Bytes);
    }
  }
}

// A writer killed -9 at any moment (while it opens the database, grows its
// shared index, writes, commits or checkpoints) leaves SQLite's own
// companions: the next open recovers from them, never refuses them.
TEST(Sqlite, AWriterKilledAtAnyMomentLeavesADatabaseTheNextOpenRecovers) {
  test::TTempDir dir;
  const std::string db = dir / "index.db";
  { TSqliteDatabase made(db); made.ApplyStandardPragmas(); made.Execute("CREATE TABLE t (x BLOB)"); }
  std::int64_t rows = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        TSqliteDatabase writer(db);
        writer.ApplyStandardPragmas();
        for (int i = 0;; ++i) {
          writer.Execute("BEGIN IMMEDIATE");
          for (int j = 0; j < 50; ++j) writer.Execute("INSERT INTO t VALUES (randomblob(700))");
          writer.Execute("COMMIT");
          if (i % 7 == 6) writer.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
      } catch (...) {
      }
      ::_exit(3);
    }
    // From the first instants of the open to many commits in.
    ::usleep(static_cast<useconds_t>((round % 12) * (round % 12) * 150));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
    try {
      TSqliteDatabase reopened(db);
      reopened.ApplyStandardPragmas();
      const std::int64_t now = reopened.QueryInt64("SELECT count(*) FROM t").value_or(-1);
      EXPECT_GE(now, rows);
      EXPECT_EQ(now % 50, 0) << "a commit is whole or not at all";
      rows = now;
      TSqliteStatement check(reopened.Handle(), "PRAGMA integrity_check");
      ASSERT_TRUE(check.Step());
      EXPECT_EQ(check.Text(0), "ok");
    } catch (const EError& e) {
      FAIL() << e.what();
    }
  }
}

// SQLite takes a "-journal" that begins with zeros for a journal it cleared,
// or one a writer began and never committed, and deletes it at its next
// write: a person's file there that merely begins with zeros is refused by
// name and kept. SQLite's own pass: a header cleared to zeros, and what a
// writer killed in the middle of a transaction left.
TEST(Sqlite, AJournalThatBeginsWithZerosPassesOnlyAsSqlitesOwn) {
  test::TTempDir dir;
  const std::string db = dir / "plain.db";
  {
    TSqliteDatabase made(db);
    made.Execute("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  }
  // The journal a writer leaves when it is killed before its commit.
  const auto killedWriter = [](const std::string& path, const std::string& sql) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        TSqliteDatabase writer(path);
        writer.Execute(sql);
        // Killed here, with the transaction open.
        (void)!::write(ready[1], "r", 1);
        ::pause();
      } catch (...) {
      }
      ::_exit(3);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
  };
  killedWriter(db, "BEGIN IMMEDIATE; INSERT INTO t SELECT randomblob(3000) FROM t; UPDATE t SET x = 2");
  // A database's first transaction: the file has no page yet, the journal no record.
  const std::string fresh = dir / "fresh.db";
  killedWriter(fresh, "BEGIN IMMEDIATE; CREATE TABLE f (x)");
  ASSERT_EQ(ReadFileBytes(fresh), "");
  ASSERT_EQ(ReadFileBytes(fresh + "-journal").substr(0, 8), std::string(8, '\0'));
  {
    TSqliteDatabase opened(fresh);
    EXPECT_EQ(opened.QueryInt64("SELECT count(*) FROM sqlite_master").value_or(-1), 0);
  }
  const std::string uncommitted = ReadFileBytes(db + "-journal");
  ASSERT_GT(uncommitted.size(), 512u);
  ASSERT_EQ(uncommitted.substr(0, 8), std::string(8, '\0'));
  ASSERT_TRUE(::unlink((db + "-journal").c_str()) == 0);

  std::string personsAfterZeros = std::string(8, '\0') + "my notes, kept beside the database";
  std::string personsAfterAPage = std::string(4096, '\0') + "my notes";
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Refused;
  } cases[] = {
      {"a person's text after eight zero bytes", personsAfterZeros, true},
      {"a person's text after a page of zeros", personsAfterAPage, true},
      {"zeros longer than a header and its sector", std::string(1 << 20, '\0'), true},
      {"a journal of another page size than the database's", std::string(uncommitted).replace(26, 1, "\x04"), true},
      {"a header cleared to zeros", std::string(28, '\0'), false},
      {"a header and its sector cleared", std::string(4096, '\0'), false},
      {"a writer killed before its commit", uncommitted, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteTextFile(db + "-journal", c.Bytes);
    try {
      TSqliteDatabase opened(db);
      opened.Execute("UPDATE t SET x = 1");
      EXPECT_EQ(opened.QueryInt64("SELECT count(*) FROM t WHERE x = 1").value_or(-1), 1);
      EXPECT_FALSE(c.Refused) << "opened";
    } catch (const EError& e) {
      EXPECT_TRUE(c.Refused) << e.what();
      EXPECT_EQ(std::string(e.what()), "Cannot open the database " + db + ": " + db +
                                           "-journal is a file SQLite did not write, and SQLite would take it for its "
                                           "own. Move it away first.");
      EXPECT_EQ(ReadFileBytes(db + "-journal"), c.Bytes);
    }
    ::unlink((db + "-journal").c_str());
  }
}

// A connection under journal_mode PERSIST keeps its journal after each
// commit, its header cleared: SQLite would write over it and delete it at
// the next write, as it would a person's file shaped so. It is refused,
// named as the kept journal it may be (it was called a file SQLite did not
// write), and kept; a person's file after zeros is named as before.
TEST(Sqlite, AJournalKeptUnderPersistIsNamedAsOneAndKept) {
  test::TTempDir dir;
  const std::string db = dir / "kept.db";
  {
    TSqliteDatabase made(db);
    made.Execute("PRAGMA journal_mode = PERSIST; CREATE TABLE t (x); INSERT INTO t SELECT randomblob(3000) "
                 "FROM (SELECT 1 UNION SELECT 2 UNION SELECT 3); UPDATE t SET x = randomblob(3000)");
  }
  const std::string kept = ReadFileBytes(db + "-journal");
  ASSERT_GT(kept.size(), 512u);
  ASSERT_EQ(kept.substr(0, 28), std::string(28, '\0'));
  for (const auto& [bytes, message] :
       {std::pair<std::string, std::string>{kept, " is shaped as a journal that SQLite keeps after a commit "
                                                  "(journal_mode PERSIST), but the tools cannot tell it from a "
                                                  "person's file, and SQLite would write over it and delete it. If "
                                                  "it is this database's kept journal, delete it while no program "
                                                  "has the database open (or let that program use journal_mode "
                                                  "DELETE or WAL); otherwise move it away first."},
        {std::string(512, '\0') + "my notes", " is a file SQLite did not write, and SQLite would take it for its "
                                               "own. Move it away first."}}) {
    test::WriteTextFile(db + "-journal", bytes);
    try {
      TSqliteDatabase opened(db);
      ADD_FAILURE() << "opened";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open the database " + db + ": " + db + "-journal" + message);
    }
    EXPECT_EQ(ReadFileBytes(db + "-journal"), bytes);
  }
}

// SQLite opens whatever stands at the database's own name and waits on a
// FIFO's first read for good: a FIFO or a folder there is refused by name.
TEST(Sqlite, AFifoOrFolderAtTheDatabasesNameIsRefused) {
  test::TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.db").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder.db").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "fifo.db").c_str(), (dir / "link.db").c_str()), 0);
  for (const auto& [name, kind] : {std::pair<std::string, std::string>{"fifo.db", "a FIFO"}, {"folder.db", "a folder"},
                                   {"link.db", "a FIFO"}}) {
    SCOPED_TRACE(name);
    const std::string db = dir / name;
    try {
      CheckSqliteCompanionFiles(db);
      ADD_FAILURE() << "passed";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open the database " + db + ": it is " + kind + ", not a database file.");
    }
    EXPECT_THROW(TSqliteDatabase(db, TSqliteDatabase::TOpenMode::ReadOnly), EError);
  }
}
