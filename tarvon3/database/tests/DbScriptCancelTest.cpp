// CSV imports and SQL scripts that end part-way on every engine, natively
// and through ODBC: a cancel pressed between two rows or two statements ends
// the work there, and a run that ends early commits nothing but what the
// engine commits at once (MariaDB's create table), which its message names.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbScriptCancelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    ConfigureDbServers();
  }
};

struct TPlace {
  std::string Key, Database;
  bool Maria;  // MariaDB behind it, which commits a create table at once
  TDatabaseConnectionEntry Entry() const { return Configured(Key); }
};

const std::vector<TPlace>& Places() {
  static const std::vector<TPlace> places = {
      {"lite", "", false},       {"pg", "src", false},     {"maria", "src", true},
      {"odbc-lite", "", false}, {"odbc-pg", "", false},   {"odbc-maria", "", true},
  };
  return places;
}

bool TableExists(const TPlace& place, const std::string& table) {
  return tarvon::t3::test::TableExists(place.Entry(), place.Database, table);
}

// Presses the prompter's cancel at the n-th step of that name, and counts
// the steps that came after it.
struct TCancelAt {
  TCancelAt(TCancellingPrompter& prompter, const char* name, int at) {
    SetRunStepHook([&prompter, name, at, this](const char* step) {
      if (std::string(step) != name) return;
      if (prompter.Cancel->Cancelled()) ++After;
      if (++Seen == at) prompter.Cancel->Cancel();
    });
  }
  ~TCancelAt() { SetRunStepHook(nullptr); }
  int Seen = 0, After = 0;
};

TFileEntry FileOf(const std::string& path) {
  TFileEntry entry;
  entry.FullPath = path;
  entry.Name = ExtractFileName(path);
  return entry;
}

}  // namespace

// A cancel pressed while a CSV file is imported, or a script runs, ends it
// before its next row or statement (SQLite's interrupt reaches only a
// running statement, so both ran to the end and committed everything). What
// each engine keeps: nothing, except the create table that MariaDB commits
// at once, which the message names; the pane says the import was cancelled.
TEST_F(DbScriptCancelTest, ACancelEndsAnImportOrAScriptBetweenStepsAndSaysWhatStayed) {
  TTempDir folder;
  std::string csv = "id,name\r\n", script = "create table cancel_sc (id int);\n";
  for (int i = 1; i <= 200; ++i) csv += std::to_string(i) + ",row " + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 100; ++i) script += "insert into cancel_sc values (" + std::to_string(i) + ");\n";
  WriteTextFile(folder / "cancel_me.csv", csv);
  WriteTextFile(folder / "cancel_me.sql", script);
  // The pane's copy of the file into the target, cancelled at the n-th
  // step: no step after the cancel, and a note that says so.
  const auto cancelledCopy = [&](const std::string& name, const std::string& target, const char* step, int at) {
    TCancellingPrompter prompter;
    TCancelAt cancel(prompter, step, at);
    const TDbOperationResult r = CopyDatabaseItems({FileOf(folder / name)}, target, prompter);
    EXPECT_EQ(cancel.After, 0);
    EXPECT_EQ(r.Caption, "Database import cancelled");
    EXPECT_EQ(r.StatusText, "Import of \"" + name + "\" cancelled");
    EXPECT_FALSE(r.IsError);
    return r.Message;
  };
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Key);
    const std::string target = TargetPathOf(place.Key, place.Database);
    std::string message = cancelledCopy("cancel_me.csv", target, "import: row inserted", 50);
    EXPECT_TRUE(EndsWith(message, "was cancelled. Nothing of \"cancel_me.csv\" was imported.")) << message;
    EXPECT_FALSE(TableExists(place, "cancel_me"));
    if (place.Maria) {
      EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from information_schema.tables where "
                                                    "table_schema = database() and table_name like 'tarvon_copy%'"),
                std::vector<std::string>{"0"});
    }
    message = cancelledCopy("cancel_me.sql", target, "script: statement run", 10);
    const std::string kept =
        place.Maria ? "Statement 1 of 101 stayed applied: MariaDB and MySQL commit \"create table cancel_sc (id "
                      "int)\" (statement 1) at once, with every statement before it; nothing after statement 1 "
                      "was committed."
                    : "None of the statements of \"cancel_me.sql\" was committed.";
    EXPECT_TRUE(EndsWith(message, "was cancelled. " + kept)) << message;
    EXPECT_EQ(TableExists(place, "cancel_sc"), place.Maria);
    if (place.Maria) {
      EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from cancel_sc"), std::vector<std::string>{"0"});
      Exec(place.Entry(), place.Database, {"drop table cancel_sc"});
    }
  }
}

// A MariaDB script that fails after its create table left that table with
// the rows inserted before the failure, and said nothing of it: now the rows
// are rolled back, as they are through ODBC, and the message names what
// MariaDB committed at once. A create that fails commits what came before
// it too. Elsewhere a failed script leaves nothing.
TEST_F(DbScriptCancelTest, AScriptThatFailsPartWaySaysWhatTheEngineKept) {
  TTempDir folder;
  WriteTextFile(folder / "after_create.sql",
                "insert into keep_before values (1);\n-- the table\ncreate table made (id int);\n"
                "insert into made values (1);\ninsert into made values (2);\ninsert into no_such_table values (3);\n");
  WriteTextFile(folder / "failing_create.sql", "insert into keep_before values (2);\ncreate table keep_before (id int);\n");
  // The part of each script's message after the engine's own words.
  const auto keptText = [](const std::string& file, const std::string& target) {
    std::string status, message;
    try {
      ExecuteSqlFileInDatabase(file, target, status);
    } catch (const EError& e) {
      message = e.what();
    }
    EXPECT_NE(message, "") << file;
    const std::size_t cut = message.find("\n\n");
    return cut == std::string::npos ? std::string() : message.substr(cut + 2);
  };
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Key);
    Exec(place.Entry(), place.Database, {"create table keep_before (id int)"});
    const std::string target = TargetPathOf(place.Key, place.Database);
    EXPECT_EQ(keptText(folder / "after_create.sql", target),
              place.Maria ? "Statements 1 to 2 of 5 stayed applied: MariaDB and MySQL commit \"create table made "
                            "(id int)\" (statement 2) at once, with every statement before it; nothing after "
                            "statement 2 was committed."
                          : "");
    EXPECT_EQ(TableExists(place, "made"), place.Maria);
    if (place.Maria) {
      EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from made"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(keptText(folder / "failing_create.sql", target),
              place.Maria ? "Statement 1 of 2 stayed applied: MariaDB and MySQL commit every statement before "
                            "\"create table keep_before (id int)\" (statement 2) as that statement starts; nothing "
                            "after statement 1 was committed."
                          : "");
    const std::vector<std::string> kept = place.Maria ? std::vector<std::string>{"1", "2"} : std::vector<std::string>{};
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select id from keep_before order by id"), kept);
    Exec(place.Entry(), place.Database, {"drop table keep_before"});
    if (place.Maria) Exec(place.Entry(), place.Database, {"drop table made"});
  }
}

// A script's own transaction statements on every engine, natively and
// through ODBC. SQLite's commit ran, yet the tools' own commit then failed
// ("cannot commit - no transaction is active") and the statements after it
// had each been committed as they ran; a SQLite dump (PRAGMA, BEGIN
// TRANSACTION, ..., COMMIT) failed at its begin; PostgreSQL's rollback
// undid the statements before the script's begin, and a vacuum refused to
// run at all. Now the script's commit commits what came before it and the
// rest runs in a transaction again, its begin commits what came before so
// that its rollback undoes what came after alone, PostgreSQL's begin keeps
// its isolation level, a statement that runs only outside a transaction runs
// between two, and MariaDB's "set autocommit = 1" is told: a run that ends
// part-way names what stayed.
TEST_F(DbScriptCancelTest, AScriptsOwnTransactionStatementsKeepWhatTheySayAndTheMessageSaysIt) {
  TTempDir folder;
  enum TOn { All, Lite, Pg, Maria };
  const struct {
    std::string Name;
    TOn On;
    std::string Script;
    std::vector<std::string> Rows;
    std::string Kept;  // the message's last sentence; empty where the script ran whole
  } rows[] = {
      {"commit, then a failure", All,
       "create table own_t (id int);\ninsert into own_t values (1);\ncommit;\ninsert into own_t values (2);\n"
       "insert into no_such_table values (3);",
       {"1"},
       "Statements 1 to 3 of 5 stayed applied: the script's own \"commit\" (statement 3) committed every statement up "
       "to it; nothing after statement 3 was committed."},
      {"commit at the end", All, "create table own_t (id int);\ninsert into own_t values (1);\ncommit;", {"1"}, ""},
      {"begin, rollback", All,
       "create table own_t (id int);\nbegin;\ninsert into own_t values (1);\nrollback;\ninsert into own_t values (2);",
       {"2"}, ""},
      {"a dump of SQLite's", Lite,
       "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCREATE TABLE own_t(id int);\nINSERT INTO own_t VALUES(1);\n"
       "COMMIT;",
       {"1"}, ""},
      {"end, vacuum, then a failure", Lite,
       "create table own_t (id int);\ninsert into own_t values (1);\nend;\nvacuum;\ninsert into own_t values (2);\n"
       "insert into no_such_table values (3);",
       {"1"},
       "Statements 1 to 4 of 6 stayed applied: \"vacuum\" (statement 4) runs only outside a transaction: every "
       "statement before it was committed first, and it ran on its own; nothing after statement 4 was committed."},
      {"foreign keys on", Lite,
       "pragma foreign_keys = on;\ncreate table own_p (id integer primary key);\n"
       "create table own_t (id int references own_p (id));\ninsert into own_t values (1);",
       {"no table"},
       "Statement 1 of 4 stayed applied: \"pragma foreign_keys = on\" (statement 1) runs only outside a transaction: "
       "every statement before it was committed first, and it ran on its own; nothing after statement 1 was "
       "committed."},
      {"vacuum, then a failure", Pg,
       "create table own_t (id int);\ninsert into own_t values (1);\nvacuum own_t;\ninsert into own_t values (2);\n"
       "insert into no_such_table values (3);",
       {"1"},
       "Statements 1 to 3 of 5 stayed applied: \"vacuum own_t\" (statement 3) runs only outside a transaction: every "
       "statement before it was committed first, and it ran on its own; nothing after statement 3 was committed."},
      {"begin with an isolation level", Pg,
       "create table own_t (id text);\nbegin isolation level serializable;\n"
       "insert into own_t select current_setting('transaction_isolation');\ncommit;",
       {"serializable"}, ""},
      {"autocommit on, then a failure", Maria,
       "create table own_t (id int);\nset autocommit = 1;\ninsert into own_t values (1);\n"
       "insert into no_such_table values (3);",
       {"1"},
       "Statements 1 to 3 of 4 stayed applied: the script's \"set autocommit = 1\" (statement 2) made MariaDB and "
       "MySQL commit every statement before it, and each one after it as it ran; nothing after statement 3 was "
       "committed."},
  };
  for (const TPlace& place : Places()) {
    const TOn on = place.Maria ? Maria : place.Key.find("pg") != std::string::npos ? Pg : Lite;
    for (const auto& row : rows) {
      if (row.On != All && row.On != on) continue;
      SCOPED_TRACE(place.Key + ": " + row.Name);
      WriteTextFile(folder / "own.sql", row.Script);
      std::string status, message;
      try {
        ExecuteSqlFileInDatabase(folder / "own.sql", TargetPathOf(place.Key, place.Database), status);
      } catch (const EError& e) {
        message = e.what();
      }
      if (row.Kept.empty()) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(StartsWith(status, "Executed ")) << status;
      } else {
        EXPECT_TRUE(EndsWith(message, "\n\n" + row.Kept)) << message;
      }
      EXPECT_EQ(TableExists(place, "own_t") ? Rows(place.Entry(), place.Database, "select id from own_t order by id")
                                            : std::vector<std::string>{"no table"},
                row.Rows);
      for (const char* table : {"own_t", "own_p"})
        if (TableExists(place, table)) Exec(place.Entry(), place.Database, {std::string("drop table ") + table});
    }
    // A cancel after the script's own commit: what the commit kept stays, and the message says so.
    SCOPED_TRACE(place.Key + ": cancelled after the script's commit");
    WriteTextFile(folder / "own_cancel.sql",
                  "create table own_t (id int);\ninsert into own_t values (1);\ncommit;\ninsert into own_t values (2);\n"
                  "insert into own_t values (3);");
    TCancellingPrompter prompter;
    TCancelAt cancel(prompter, "script: statement run", 4);
    const TDbOperationResult r =
        CopyDatabaseItems({FileOf(folder / "own_cancel.sql")}, TargetPathOf(place.Key, place.Database), prompter);
    EXPECT_EQ(cancel.After, 0);
    EXPECT_EQ(r.Caption, "Database import cancelled");
    EXPECT_TRUE(EndsWith(r.Message, "was cancelled. Statements 1 to 3 of 5 stayed applied: the script's own "
                                    "\"commit\" (statement 3) committed every statement up to it; nothing after "
                                    "statement 3 was committed."))
        << r.Message;
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select id from own_t order by id"), std::vector<std::string>{"1"});
    Exec(place.Entry(), place.Database, {"drop table own_t"});
  }
}

namespace {

// Every commit of the PostgreSQL server waits, while the object lives, for a
// synchronous standby that never comes; a cancel of the wait answers that the
// transaction committed all the same.
struct TStandbyWait {
  TStandbyWait() { Set("alter system set synchronous_standby_names = 'no_standby'"); }
  ~TStandbyWait() { Set("alter system reset synchronous_standby_names"); }
  static void Set(const std::string& sql) {
    DbServers()->Postgres->Psql("postgres", sql);
    DbServers()->Postgres->Psql("postgres", "select pg_reload_conf()");
  }
};

}  // namespace

// A cancel pressed while the database commits: the connection was cut, and
// the work said nothing was committed, where PostgreSQL, waiting for its
// synchronous standby, had committed (a cancel of that wait keeps the
// commit). The commit is no longer cut: the server is asked to stop it and
// says how it ended, committed (the work is complete), or stopped at a
// deferred trigger before it committed (nothing was), natively and through ODBC.
TEST_F(DbScriptCancelTest, ACancelWhileTheDatabaseCommitsTellsHowTheCommitEnded) {
  TTempDir folder;
  WriteTextFile(folder / "at_commit.csv", "id,name\r\n1,a\r\n2,b\r\n");
  WriteTextFile(folder / "at_commit.sql",
                "create table at_commit (id int);\n"
                "create function at_commit_wait() returns trigger language plpgsql as "
                "'begin perform pg_sleep(3600); return null; end';\n"
                "create constraint trigger at_commit_waits after insert on at_commit deferrable initially deferred "
                "for each row execute function at_commit_wait();\n"
                "insert into at_commit values (1);");
  const struct {
    std::string File, Waits;
    bool Committed;
  } rows[] = {{"at_commit.csv", "SyncRep", true}, {"at_commit.sql", "PgSleep", false}};
  for (const TPlace& place : Places()) {
    if (place.Key.find("pg") == std::string::npos) continue;
    for (const auto& row : rows) {
      SCOPED_TRACE(place.Key + ": " + row.File);
      std::optional<TStandbyWait> standby;
      if (row.Waits == "SyncRep") standby.emplace();
      TCancellingPrompter prompter;
      std::atomic<bool> ended{false}, seen{false};
      // The cancel comes once the work's commit waits on the server.
      std::thread presser([&] {
        const auto ceiling = HungDeadline();
        while (!ended && std::chrono::steady_clock::now() < ceiling) {
          if (Rows("pg", "src", "select count(*) from pg_stat_activity where wait_event = '" + row.Waits +
                                    "' and query ilike 'commit%'") != std::vector<std::string>{"0"}) {
            seen = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        prompter.Cancel->Cancel();
      });
      const TDbOperationResult r =
          CopyDatabaseItems({FileOf(folder / row.File)}, TargetPathOf(place.Key, place.Database), prompter);
      ended = true;
      presser.join();
      EXPECT_TRUE(seen);
      standby.reset();
      const std::string table = row.File.substr(0, row.File.find('.'));
      if (row.Committed) {
        EXPECT_EQ(r.Caption, "") << r.Message;
        EXPECT_EQ(r.StatusText, "Database import complete: 1 CSV table(s), 0 SQL file(s).");
        EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from " + table), std::vector<std::string>{"2"});
        Exec(place.Entry(), place.Database, {"drop table " + table});
      } else {
        EXPECT_EQ(r.Caption, "Database import cancelled");
        EXPECT_TRUE(EndsWith(r.Message, "was cancelled. None of the statements of \"at_commit.sql\" was committed."))
            << r.Message;
        EXPECT_FALSE(TableExists(place, table));
      }
    }
  }
}

// A SQLite script's attach (and "vacuum into") opens a database file as a
// connection does, and SQLite took a person's file at its "-journal" name for
// that database's journal and deleted it. The file a statement names gets the
// same look first, natively and through ODBC, whatever comment comes before
// the statement ("/*! ... */" is a comment to SQLite, code only to MySQL); a
// file named by anything but one quoted name cannot be looked at and is
// refused. Nothing runs then.
TEST_F(DbScriptCancelTest, ASqliteScriptsAttachLooksBesideTheFileItOpens) {
  TTempDir folder;
  const std::string other = folder / "other's [1].db", copy = folder / "copy.db";
  Exec(FileEntry("other", other), "", {"create table kept (a)", "insert into kept values ('there')"});
  const std::string quoted = ReplaceAll(other, "'", "''");
  const struct {
    std::string Name, Script, Persons, Refusal;
  } rows[] = {
      {"attach", "create table own_t (id int);\nattach database '" + quoted + "' as o;\ninsert into own_t select 1 from o.kept;",
       other + "-journal", "Cannot open the database " + other + ": " + other + "-journal is a file SQLite did not write"},
      {"attach after a comment of MySQL's form",
       "create table own_t (id int);\n/*! merge the archive */ attach '" + quoted + "' as o;\n"
       "insert into own_t select 1 from o.kept;",
       other + "-journal", "Cannot open the database " + other + ": " + other + "-journal is a file SQLite did not write"},
      {"vacuum into", "create table own_t (id int);\nvacuum into '" + copy + "';", copy + "-journal",
       "Cannot create the database " + copy + ": " + copy + "-journal is already there"},
      {"attach by an expression", "create table own_t (id int);\nattach '" + quoted + "' || '' as o;", "",
       "\"attach '" + quoted + "' || '' as o\" opens a database file named by something other than one quoted name"},
  };
  for (const TPlace& place : Places()) {
    if (place.Key.find("lite") == std::string::npos) continue;
    for (const auto& row : rows) {
      SCOPED_TRACE(place.Key + ": " + row.Name);
      if (!row.Persons.empty()) WriteTextFile(row.Persons, "my own notes\n");
      WriteTextFile(folder / "attach.sql", row.Script);
      std::string status, message;
      try {
        ExecuteSqlFileInDatabase(folder / "attach.sql", TargetPathOf(place.Key, ""), status);
      } catch (const EError& e) {
        message = e.what();
      }
      EXPECT_EQ(message.rfind(row.Refusal, 0), 0u) << message;
      if (!row.Persons.empty()) {
        EXPECT_EQ(PathExists(row.Persons) ? ReadFileBytes(row.Persons) : "gone", "my own notes\n");
        ::unlink(row.Persons.c_str());
      }
      EXPECT_FALSE(TableExists(place, "own_t"));
      EXPECT_FALSE(PathExists(copy));
    }
    // With nothing beside it the attach runs.
    WriteTextFile(folder / "attach.sql", rows[0].Script);
    std::string status;
    ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / "attach.sql", TargetPathOf(place.Key, ""), status));
    EXPECT_EQ(Rows(place.Entry(), "", "select id from own_t"), std::vector<std::string>{"1"});
    Exec(place.Entry(), "", {"drop table own_t"});
  }
}
