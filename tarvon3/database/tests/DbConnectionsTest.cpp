// The "db:" path grammar, connection entries and the SQL texts, CSV and
// script parsing, and what a SQLite file's connection meets beside it:
// everything that needs no database server.
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbScriptRun.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Sqlite.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "base/OdbcSqliteFiles.h"
#include "base/testsupport/FifoWatch.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestServers.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using Engine = TDatabaseConnectionEngine;

namespace {

TDatabaseConnectionEntry Entry(const std::string& key, Engine engine, const std::string& database = "") {
  TDatabaseConnectionEntry e;
  e.ConnectionKey = key;
  e.DisplayName = key + " name";
  e.Engine = engine;
  e.Host = "db.local";
  e.DatabaseName = database;
  e.DatabasePath = "/data/" + key + ".db";
  e.OdbcDsn = key;
  return e;
}

class DbConnectionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TTarvonAppSettings settings;
    settings.DatabaseConnections = {Entry("sales", Engine::dcePostgreSQL), Entry("shop", Engine::dceMySQL, "shop"),
                                    Entry("local", Engine::dceSQLite), Entry("dsn", Engine::dceODBC)};
    ConfigureDatabaseConnections(settings);
  }
  void TearDown() override { ConfigureDatabaseConnections(TTarvonAppSettings()); }
};

}  // namespace

TEST_F(DbConnectionsTest, PathsParseNormaliseAndName) {
  struct Row {
    std::string path;
    bool parses;
    TDatabasePathKind kind;
    std::string normal, parent, display;
  };
  const Row rows[] = {
      {"db:", true, TDatabasePathKind::dpkRoot, "db:/root", "db:/root", "Databases"},
      {"db:/", true, TDatabasePathKind::dpkRoot, "db:/root", "db:/root", "Databases"},
      {"DB:/ROOT/x/y", true, TDatabasePathKind::dpkRoot, "db:/root", "db:/root", "Databases"},
      {"DB:\\sales\\Database\\my%20db", true, TDatabasePathKind::dpkDatabase, "db:/sales/database/my%20db",
       "db:/sales", "my db"},
      {"db:/sales/foo/bar", true, TDatabasePathKind::dpkConnection, "db:/sales", "db:/root", "sales name"},
      {"db://sales//table/y", true, TDatabasePathKind::dpkTable, "db:/sales/table/y", "db:/sales", "y"},
      {"db:/sales/database/d/table/public.t%c3%bc", true, TDatabasePathKind::dpkTable,
       "db:/sales/database/d/table/public.t%c3%bc", "db:/sales/database/d", "public.tü"},
      {"db:/gone", true, TDatabasePathKind::dpkConnection, "db:/gone", "db:/root", "gone"},
      {"c:\\data", false, TDatabasePathKind::dpkUnknown, "c:/data", "db:/root", "data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string key, database, table;
    TDatabasePathKind kind;
    EXPECT_EQ(ParseDatabasePath(row.path, key, kind, database, table), row.parses);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(NormalizeDatabasePath(row.path), row.normal);
    EXPECT_EQ(ParentDatabasePath(row.path), row.parent);
    EXPECT_EQ(DatabasePathDisplayName(row.path), row.display);
  }
  EXPECT_EQ(PercentDecode("a%zzb%4"), "a?b%4");
  EXPECT_EQ(PercentEncode("a b'ü\"`;"), "a%20b%27%c3%bc%22%60%3b");
  EXPECT_EQ(BuildDatabaseTablePath("k", " ", "t"), "db:/k/table/t");
}

TEST_F(DbConnectionsTest, ListingKindsAndResolvers) {
  EXPECT_TRUE(DatabasePathShowsDatabases("db:/sales"));
  EXPECT_FALSE(DatabasePathShowsDatabases("db:/shop"));
  EXPECT_FALSE(DatabasePathShowsDatabases("db:/local"));
  EXPECT_FALSE(DatabasePathShowsTables("db:/local"));
  EXPECT_TRUE(DatabasePathShowsTables("db:/shop"));
  EXPECT_TRUE(DatabasePathShowsTables("db:/sales/database/x"));

  struct Row {
    std::string path;
    bool ok;
    std::string database, table, message;
  };
  const Row tables[] = {
      {"c:/x", false, "", "", "The selected item is not a database table."},
      {"db:/sales", false, "", "", "The selected database item is not a table."},
      {"db:/gone/table/t", false, "", "", "The selected database connection is no longer configured."},
      {"db:/sales/table", false, "", "", "The selected database table name is empty."},
      {" db:/SHOP/table/t", true, "shop", "t", ""},
      {"db:/shop/database/other/table/t", true, "other", "t", ""},
  };
  for (const Row& row : tables) {
    SCOPED_TRACE(row.path);
    TDatabaseConnectionEntry entry;
    std::string database, table, message;
    EXPECT_EQ(TryResolveDatabaseTablePath(row.path, entry, database, table, message), row.ok);
    EXPECT_EQ(database, row.database);
    EXPECT_EQ(table, row.table);
    EXPECT_EQ(message, row.message);
  }
  const Row targets[] = {
      {"db:/sales/table/t", false, "", "", "Choose a database connection or database folder as the target."},
      {"db:/gone", false, "", "", "The target database connection is no longer configured."},
      {"db:/sales", false, "", "", "Open a database in the target pane before copying a table into it."},
      {"db:/sales/database/crm", true, "crm", "", ""},
      {"db:/local", true, "", "", ""},
      {"db:/shop", true, "shop", "", ""},
  };
  for (const Row& row : targets) {
    SCOPED_TRACE(row.path);
    TDatabaseConnectionEntry entry;
    std::string database, message;
    EXPECT_EQ(TryResolveDatabaseTargetPath(row.path, entry, database, message), row.ok);
    EXPECT_EQ(database, row.database);
    EXPECT_EQ(message, row.message);
  }
}

TEST_F(DbConnectionsTest, EntriesValidateAndGetUniqueKeys) {
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  EXPECT_EQ(SlugifyName("Sales DB @ Prod", "database"), "sales-db-prod");
  EXPECT_EQ(SlugifyName("ÄÖÜ*#", "database"), "database");
  settings.DatabaseConnections[0].ConnectionKey = "sales-db-prod";
  EXPECT_EQ(BuildDatabaseConnectionKey("Sales DB @ Prod", "", "", settings), "sales-db-prod-2");
  EXPECT_EQ(BuildDatabaseConnectionKey("Root", "", "", settings), "root-2");
  EXPECT_EQ(BuildDatabaseConnectionKey("configure", "", "", settings), "configure-2");
  EXPECT_EQ(DatabaseConnectionsStatusText(settings), "Configured database connections: 4");
  EXPECT_EQ(DatabaseConnectionsStatusText(TTarvonAppSettings()), "No database connections configured yet.");
  EXPECT_EQ(DatabaseConnectionRootPath(settings, 9), "db:/root");

  struct Row {
    Engine engine;
    std::string host, path, dsn;
    bool ssh;
    std::string sshHost, sshUser;
    int localPort;
    std::string message, displayName;
  };
  const Row rows[] = {
      {Engine::dceSQLite, "", "", "", false, "", "", 0, "Enter the SQLite database file path.", ""},
      {Engine::dceSQLite, "", " /data/app.db ", "", false, "", "", 0, "", "app.db"},
      {Engine::dceODBC, "", "", "", false, "", "", 0, "Enter the ODBC DSN.", ""},
      {Engine::dcePostgreSQL, "", "", "", true, "", "", 0, "Enter the database host.", ""},
      {Engine::dcePostgreSQL, "h", "", "", true, "", "u", 1, "Enter the SSH host.", "h"},
      {Engine::dceMySQL, "h", "", "", true, "s", "", 1, "Enter the SSH user name.", "h"},
      {Engine::dceMySQL, "h", "", "", true, "s", "u", 0, "Enter the local tunnel port.", "h"},
      {Engine::dceMySQL, "h", "", "", true, "s", "u", 13306, "", "h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message + row.displayName);
    TDatabaseConnectionEntry e;
    e.Engine = row.engine;
    e.Host = row.host;
    e.DatabasePath = row.path;
    e.OdbcDsn = row.dsn;
    e.SshEnabled = row.ssh;
    e.SshHost = row.sshHost;
    e.SshUserName = row.sshUser;
    e.SshLocalPort = row.localPort;
    e.SshPort = 0;
    std::string message;
    EXPECT_EQ(ValidateDatabaseConnectionEntry(e, settings, message), row.message.empty());
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(e.DisplayName, row.displayName);
    if (row.message.empty()) {
      EXPECT_EQ(e.ConnectionKey, SlugifyName(row.displayName, "database"));
    }
    if (row.ssh && !row.host.empty()) {
      EXPECT_EQ(e.SshPort, 22);
    }
  }
}

TEST(DbEngineSqlTest, QuotingPagingAndDefaults) {
  EXPECT_EQ(QuoteSqlIdentifier("public.or\"ders", Engine::dcePostgreSQL), "\"public\".\"or\"\"ders\"");
  EXPECT_EQ(QuoteSqlIdentifier("a`b", Engine::dceMySQL), "`a``b`");
  EXPECT_EQ(QuoteSqlIdentifier(".t", Engine::dcePostgreSQL), "\"t\"");
  // Only PostgreSQL names carry a schema, before the first dot; elsewhere a dot belongs to the name.
  EXPECT_EQ(QuoteSqlIdentifier("public.a.b", Engine::dcePostgreSQL), "\"public\".\"a.b\"");
  EXPECT_EQ(QuoteSqlIdentifier("a.b", Engine::dceSQLite), "\"a.b\"");
  EXPECT_EQ(QuoteSqlIdentifier("sales.2024", Engine::dceMySQL), "`sales.2024`");
  EXPECT_EQ(DatabaseTableSelectSql(Engine::dceSQLite, "t", 0, -5), "select * from \"t\" limit 500 offset 0");
  EXPECT_EQ(DatabaseTableSelectSql(Engine::dceMySQL, "t", 9999, 10), "select * from `t` limit 5000 offset 10");
  EXPECT_EQ(DatabaseTableSelectSql(Engine::dceODBC, "t", 0, 0), "select top 500 * from \"t\"");
  EXPECT_THROW(DatabaseTableSelectSql(Engine::dceODBC, "t", 0, 500), EError);
  TDatabaseConnectionEntry e;
  e.Engine = Engine::dceMySQL;
  EXPECT_EQ(DatabaseEntryWithOverride(e, " ").DatabaseName, "information_schema");
  e.Engine = Engine::dcePostgreSQL;
  EXPECT_EQ(DatabaseEntryWithOverride(e, "").DatabaseName, "postgres");
  EXPECT_EQ(DatabaseEntryWithOverride(e, " crm ").DatabaseName, "crm");
  EXPECT_EQ(DatabaseEngineFromString(" Postgres "), Engine::dcePostgreSQL);
  EXPECT_EQ(DatabaseEngineFromString("oracle"), Engine::dceSQLite);
}

TEST(DbTransferTextTest, CsvCellsColumnNamesAndLiterals) {
  const TDatabaseCsvRows rows = ParseCsvText("a,\"b,\"\"c\"\"\"\r\n\"x\ny\",\n\nlast");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b,\"c\""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"x\ny", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{""}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"last"}));
  EXPECT_TRUE(ParseCsvText("").empty());

  std::vector<std::string> names;
  for (const char* cell : {"First Name", "first-name", "2nd", ""})
    names.push_back(NormalizedDatabaseColumnName(cell, static_cast<int>(names.size()), names));
  EXPECT_EQ(names, (std::vector<std::string>{"First_Name", "first_name_2", "column_2nd", "column_4"}));

  EXPECT_EQ(CsvCellText(QVariant(QString("plain"))), "plain");
  EXPECT_EQ(CsvCellText(QVariant(QString("a \"b\""))), "\"a \"\"b\"\"\"");
  EXPECT_EQ(CsvCellText(QVariant(QMetaType::fromType<QString>())), "");
  EXPECT_EQ(SqlLiteralText(QVariant(QMetaType::fromType<int>()), Engine::dceSQLite), "null");
  EXPECT_EQ(SqlLiteralText(QVariant(QString("")), Engine::dceSQLite), "''");
  // A backslash is written so that no session mode reads it as an escape.
  EXPECT_EQ(SqlLiteralText(QVariant(QString("it's")), Engine::dceMySQL), "'it''s'");
  EXPECT_EQ(SqlLiteralText(QVariant(QString("it's \\n")), Engine::dceMySQL), "_utf8mb4 X'69742773205c6e'");
  EXPECT_EQ(SqlLiteralText(QVariant(QString("it's \\n")), Engine::dcePostgreSQL), "E'it''s \\\\n'");
  EXPECT_EQ(SqlLiteralText(QVariant(QString("it's \\n")), Engine::dceSQLite), "'it''s \\n'");
  EXPECT_EQ(SqlLiteralText(QVariant(true), Engine::dcePostgreSQL), "true");
  EXPECT_EQ(SqlLiteralText(QVariant(true), Engine::dceMySQL), "1");
  EXPECT_EQ(SqlLiteralText(QVariant(QByteArray("\x01\xff", 2)), Engine::dcePostgreSQL), "E'\\\\x01ff'");
  EXPECT_EQ(SqlLiteralText(QVariant(QByteArray("\x01\xff", 2)), Engine::dceSQLite), "X'01ff'");
  EXPECT_EQ(SqlLiteralText(QVariant(42), Engine::dceSQLite), "42");
}

// A file is parsed in pieces: wherever a piece ends (inside quotes, between
// a carriage return and its line feed, between two quotes), the rows are
// those of the whole text.
TEST(DbTransferTextTest, CsvPiecesParseAsTheWholeText) {
  const std::string texts[] = {"a,\"b\"\"c\"\r\n\"x\r\ny\",\r\n\r\nlast", "\"\"\"\"\r\r\n,\n\"q\"\"\"", "\r\n", "\"open"};
  for (const std::string& text : texts) {
    const TDatabaseCsvRows whole = ParseCsvText(text);
    for (std::size_t size = 1; size <= 3; ++size) {
      TCsvRowParser parser;
      TDatabaseCsvRows rows;
      for (std::size_t i = 0; i < text.size(); i += size) parser.Feed(std::string_view(text).substr(i, size), rows);
      parser.Finish(rows);
      EXPECT_EQ(rows, whole) << text << " in pieces of " << size;
    }
  }
}

// A CSV file that ends inside quotes would be read as one last cell holding
// the rest of the file (a stray quote in line 2 of a million-line file made
// one row of it); it is refused, naming the line where the quotes open. A
// row longer than any table holds is refused as soon as it is, not read to
// the end; a quote that ends the file closes its cell. The reader asks
// between the file's pieces, so a long row can be cancelled.
TEST(DbTransferTextTest, CsvFilesThatNeverCloseAQuoteOrHoldAnEndlessRowAreRefused) {
  test::TTempDir dir;
  const std::string longCell(3 << 20, 'x');
  const struct {
    std::string Text;
    std::size_t Rows;  // read before the refusal
    std::string Refusal;
  } rows[] = {
      {"id,name\r\n1,\"ab\"\r\n2,\"c\r\n3,d\r\n", 2,
       "Line 3 of \"t.csv\" opens a quoted cell that the file never closes, which would take the rest of the file "
       "for one cell; nothing was imported."},
      {"id,name\r\n1,\"a\"\"\"", 2, ""},
      {"id,name\r\n1,\"" + longCell + "\"\r\n2,b\r\n", 1,
       "The row that begins on line 2 of \"t.csv\" is longer than 2097152 bytes, more than any table holds (is a "
       "quote never closed?); nothing was imported."},
  };
  for (const auto& row : rows) {
    test::WriteTextFile(dir / "t.csv", row.Text);
    TCsvFileReader reader(dir / "t.csv", 2 << 20);
    std::vector<std::string> cells;
    std::size_t read = 0;
    int pieces = 0;
    std::string refusal;
    try {
      while (reader.NextRow(cells, [&] { ++pieces; })) ++read;
    } catch (const EError& e) {
      refusal = e.what();
    }
    EXPECT_EQ(read, row.Rows) << row.Text.substr(0, 40);
    EXPECT_EQ(refusal, row.Refusal);
    if (row.Text.size() > longCell.size()) {
      EXPECT_EQ(pieces, 3);  // the pieces up to the limit, and no more
    }
  }
}

TEST(DbTransferTextTest, ScriptSplitsOnlyAtTopLevelSemicolons) {
  const std::vector<std::string> statements =
      SplitSqlStatements("insert into t values ('a;b''c');\n/* x; */ select \"a;b\" from t; -- tail; end\n"
                         "insert into `it's;` values (1)");
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], "insert into t values ('a;b''c')");
  EXPECT_EQ(statements[1], "/* x; */ select \"a;b\" from t");
  EXPECT_EQ(statements[2], "-- tail; end\ninsert into `it's;` values (1)");
  EXPECT_TRUE(SplitSqlStatements(" \n ; ").empty());
}

// The statements MySQL commits at once, with everything before them, read
// past comments and into its executable comments; and the sentence that
// names what a script left behind, which only MySQL's dialect has.
TEST(DbTransferTextTest, MySqlStatementsThatCommitAtOnceAreTold) {
  const struct {
    const char* Statement;
    bool Commits;
  } rows[] = {
      {"create table t (id int)", true},
      {"CREATE TEMPORARY TABLE t (id int)", false},
      {"create or replace temporary table t (a int)", false},
      {"drop temporary table t", false},
      {"drop view v", true},
      {"-- note\n/* block */ alter table t add c int", true},
      {"# note\ntruncate t", true},
      {"/*!40101 SET NAMES utf8 */", false},
      {"/*!50001 CREATE ALGORITHM=UNDEFINED VIEW v AS select 1 */", true},
      {"/*M!100100 create sequence s */", true},
      {"rename table a to b", true},
      {"grant select on t to u", true},
      {"start transaction", true},
      {"begin", true},
      {"commit", true},
      {"lock tables t write", true},
      {"analyze table t", true},
      {"analyze select * from t", false},
      {"load index into cache t", true},
      {"load data infile 'x' into table t", false},
      {"set password = 'x'", true},
      {"set names utf8", false},
      {"insert into t values (1)", false},
      {"update creates set n = 1", false},
      {"select 1", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(MySqlCommitsAtOnce(row.Statement), row.Commits) << row.Statement;
  const std::vector<std::string> script = {"insert into a values (1)", "create table b (id int)",
                                           "insert into b values (1)"};
  // A run that stopped at the create: MySQL committed what came before it as it started.
  TScriptRun stopped;
  stopped.Ran = 1;
  EXPECT_EQ(KeptStatementsText(Engine::dceMySQL, script, stopped),
            "Statement 1 of 3 stayed applied: MariaDB and MySQL commit every statement before \"create table b (id "
            "int)\" (statement 2) as that statement starts; nothing after statement 1 was committed.");
  EXPECT_EQ(KeptStatementsText(Engine::dcePostgreSQL, script, stopped), "");
  EXPECT_EQ(KeptStatementsText(Engine::dceSQLite, script, stopped), "");
  stopped.Ran = 0;
  EXPECT_EQ(KeptStatementsText(Engine::dceMySQL, script, stopped), "");
}

// A script's own transaction statements, as each engine writes them: what
// the tools do with each (the rest runs in the transaction as written).
TEST(DbScriptStatementTest, TheScriptsOwnTransactionStatementsAreToldApart) {
  using Kind = TScriptStatementKind;
  const struct {
    Engine Dialect;
    std::string Statement;
    Kind Is;
    std::string Modes;
  } rows[] = {
      {Engine::dceSQLite, "BEGIN TRANSACTION", Kind::Begin, ""},
      {Engine::dceSQLite, "-- go\nbegin immediate", Kind::Begin, ""},
      {Engine::dceSQLite, "begin foo", Kind::Plain, ""},
      {Engine::dceSQLite, "END", Kind::Commit, ""},
      {Engine::dceSQLite, "commit transaction", Kind::Commit, ""},
      {Engine::dceSQLite, "rollback", Kind::Rollback, ""},
      {Engine::dceSQLite, "rollback to savepoint a", Kind::Plain, ""},
      {Engine::dceSQLite, "savepoint a", Kind::Plain, ""},
      {Engine::dceSQLite, "release a", Kind::Plain, ""},
      {Engine::dceSQLite, "VACUUM", Kind::Alone, ""},
      {Engine::dceSQLite, "vacuum into '/tmp/x.db'", Kind::Alone, ""},
      {Engine::dceSQLite, "PRAGMA foreign_keys=OFF", Kind::Alone, ""},
      {Engine::dceSQLite, "pragma main.journal_mode = wal", Kind::Alone, ""},
      {Engine::dceSQLite, "pragma user_version = 3", Kind::Plain, ""},
      {Engine::dceSQLite, "create trigger t after insert on a begin select 1", Kind::Plain, ""},
      {Engine::dcePostgreSQL, "begin", Kind::Begin, ""},
      {Engine::dcePostgreSQL, "BEGIN WORK ISOLATION LEVEL SERIALIZABLE, READ ONLY", Kind::Begin,
       "ISOLATION LEVEL SERIALIZABLE, READ ONLY"},
      {Engine::dcePostgreSQL, "start transaction read write", Kind::Begin, "read write"},
      {Engine::dcePostgreSQL, "commit and no chain", Kind::Commit, ""},
      {Engine::dcePostgreSQL, "commit and chain", Kind::Plain, ""},
      {Engine::dcePostgreSQL, "end work", Kind::Commit, ""},
      {Engine::dcePostgreSQL, "abort", Kind::Rollback, ""},
      {Engine::dcePostgreSQL, "rollback to savepoint a", Kind::Plain, ""},
      {Engine::dcePostgreSQL, "rollback prepared 'x'", Kind::Plain, ""},
      {Engine::dcePostgreSQL, "vacuum (verbose) t", Kind::Alone, ""},
      {Engine::dcePostgreSQL, "create database shop", Kind::Alone, ""},
      {Engine::dcePostgreSQL, "create unique index concurrently i on t (a)", Kind::Alone, ""},
      {Engine::dcePostgreSQL, "create index i on t (a)", Kind::Plain, ""},
      {Engine::dcePostgreSQL, "cluster", Kind::Alone, ""},
      {Engine::dcePostgreSQL, "cluster t", Kind::Plain, ""},
      {Engine::dceMySQL, "start transaction with consistent snapshot", Kind::Begin, ""},
      {Engine::dceMySQL, "commit", Kind::Commit, ""},
      {Engine::dceMySQL, "rollback to a", Kind::Plain, ""},
      {Engine::dceMySQL, "vacuum", Kind::Plain, ""},
  };
  for (const auto& row : rows) {
    std::string modes;
    EXPECT_EQ(ScriptStatementKind(row.Dialect, row.Statement, &modes), row.Is) << row.Statement;
    EXPECT_EQ(modes, row.Modes) << row.Statement;
  }
}

// SQLite takes whatever stands at "<file>-journal", "-wal" or "-shm" for the
// database's own: it deletes a journal without its header when it opens the
// file, and a log when it closes it. A person's file of such a name keeps
// its bytes: the connection is refused, naming it; without it the database
// opens and is as it was. So too where the connection names its file as a
// URI ("file:..."), which SQLite opens as the file it names: the look went
// to a file named "file:...", and the journal beside the database was deleted.
TEST(DbSqliteFileTest, APersonsFileAtAJournalsOrLogsNameIsRefusedAndKept) {
  TestCoreApplication();
  for (const bool existing : {true, false}) {
    for (const bool uri : {false, true}) {
      for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(std::string(existing ? "existing database, " : "new database, ") + (uri ? "URI, " : "") +
                     suffix);
        test::TTempDir dir;
        const std::string file = dir / "notes [1-2] {a,b}.db";
        if (existing) {
          TSqliteDatabase db(file);
          db.Execute("create table t(a); insert into t values('kept')");
        }
        const std::string persons = file + suffix;
        ASSERT_TRUE(WriteNewFile(persons, "my own notes\n", 0644));
        TDatabaseConnectionEntry entry;
        entry.ConnectionKey = entry.DisplayName = "lite";
        entry.Engine = Engine::dceSQLite;
        entry.DatabasePath = uri ? "file:" + PercentEncode(file, true) + "?cache=private" : file;
        {
          TDbConnection connection(entry, "");
          try {
            connection.Connect();
            connection.ListTableNames();
            ADD_FAILURE() << "the connection opened beside " << persons;
          } catch (const EError& e) {
            EXPECT_NE(std::string(e.what()).find(persons), std::string::npos) << e.what();
          }
        }
        ASSERT_TRUE(PathExists(persons));
        EXPECT_EQ(ReadFileBytes(persons), "my own notes\n");
        EXPECT_EQ(PathExists(file), existing);
        ASSERT_EQ(::unlink(persons.c_str()), 0);
        TDbConnection connection(entry, "");
        connection.Connect();
        if (existing) {
          QSqlQuery rows = connection.Open("select a from t");
          ASSERT_TRUE(rows.next());
          EXPECT_EQ(rows.value(0).toString().toStdString(), "kept");
        }
      }
    }
  }
}

// SQLite's ODBC driver opens its file as SQLite does, at the connect: a
// person's file at "<file>-journal", "-wal" or "-shm" was deleted by the
// listing of a data source's tables, and a FIFO there held the work for
// good. Whether the data source names the file and the driver (by its
// library or by its name in odbcinst.ini) or the connection string does, the
// connect is refused naming what stands there, and it stays as it was. So
// too for SQLite's driver installed under a name, and from a library, that
// do not say "sqlite", over a database file that is missing or empty: it
// deleted a person's journal there (SQLite drops the journal and log of a
// database without pages), as only a file that already began as a SQLite
// database was looked at.
TEST(DbSqliteFileTest, ThroughOdbcAPersonsFileOrFifoBesideTheFileIsRefusedAndKept) {
  TestCoreApplication();
  test::TTempDir dir;
  const std::string file = dir / "notes [1-2] {a,b}.db";
  const std::string library = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  const std::string renamed = dir / "libfiles.so";
  ASSERT_EQ(::symlink(library.c_str(), renamed.c_str()), 0);
  test::TOdbcDsns dsns;
  dsns.AddDriver("Lite Test", library);
  dsns.AddDriver("Local Files", renamed);
  dsns.AddDataSource("tv_by_library", {"Driver=" + library, "Database=" + file});
  dsns.AddDataSource("tv_by_name", {"Driver=Lite Test", "Database=" + file});
  dsns.AddDataSource("tv_files", {"Driver=Local Files", "Database=" + file});
  enum class TFile { Database, Empty, Missing };
  const struct {
    std::string Form;
    TFile Made;
  } rows[] = {
      {"tv_by_library", TFile::Database},
      {"tv_by_name", TFile::Database},
      {"DRIVER={Lite Test};Database=" + file, TFile::Database},
      {"tv_files", TFile::Database},
      {"tv_files", TFile::Empty},
      {"tv_files", TFile::Missing},
      {"DRIVER={Local Files};Database=" + file, TFile::Empty},
      {"DRIVER=" + renamed + ";Database=" + file, TFile::Missing},
  };
  for (const auto& row : rows) {
    ::unlink(file.c_str());
    if (row.Made == TFile::Database) {
      TSqliteDatabase db(file);
      db.Execute("create table t(a); insert into t values('kept')");
    } else if (row.Made == TFile::Empty) {
      ASSERT_TRUE(WriteNewFile(file, "", 0644));
    }
    const std::string refusal = row.Made == TFile::Missing ? "failed: Cannot create the database " + file + ": "
                                                           : "failed: Cannot open the database " + file + ": ";
    for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
      // A person's file, a FIFO, and a link to a person's file (SQLite's
      // driver deletes a journal through its link's name).
      for (const std::string kind : {"file", "FIFO", "link"}) {
        SCOPED_TRACE(row.Form + " (" + std::to_string(static_cast<int>(row.Made)) + ") " + suffix + " " + kind);
        const bool fifo = kind == "FIFO";
        const std::string persons = file + suffix, linked = dir / "mine.txt";
        if (fifo) ASSERT_EQ(::mkfifo(persons.c_str(), 0600), 0);
        else ASSERT_TRUE(WriteNewFile(kind == "link" ? linked : persons, "my own notes\n", 0644));
        if (kind == "link") {
          ASSERT_EQ(::symlink(linked.c_str(), persons.c_str()), 0);
        }
        TDatabaseConnectionEntry entry;
        entry.ConnectionKey = entry.DisplayName = "odbc-lite";
        entry.Engine = Engine::dceODBC;
        entry.OdbcDsn = row.Form;
        const std::string outcome = test::OutcomeUnlessHeldByFifo(
            [&] {
              TDbConnection connection(entry, "");
              connection.Connect();
              connection.ListTableNames();
              return std::string("listed");
            },
            persons);
        EXPECT_EQ(outcome.rfind(refusal + persons + " is ", 0), 0u) << outcome;
        struct stat st {};
        ASSERT_EQ(::lstat(persons.c_str(), &st), 0) << "gone";
        if (fifo) EXPECT_TRUE(S_ISFIFO(st.st_mode));
        else EXPECT_EQ(ReadFileBytes(persons), "my own notes\n");
        EXPECT_EQ(S_ISLNK(st.st_mode), kind == "link");
        ASSERT_EQ(::unlink(persons.c_str()), 0);
        if (kind == "link") {
          ASSERT_EQ(::unlink(linked.c_str()), 0);
        }
        if (row.Made == TFile::Empty) {
          EXPECT_EQ(ReadFileBytes(file), "");
        }
      }
    }
    // With nothing beside it the data source lists its table, or makes its file.
    TDatabaseConnectionEntry entry;
    entry.ConnectionKey = entry.DisplayName = "odbc-lite";
    entry.Engine = Engine::dceODBC;
    entry.OdbcDsn = row.Form;
    TDbConnection connection(entry, "");
    connection.Connect();
    if (row.Made != TFile::Database) connection.Exec("create table t (a)");
    EXPECT_EQ(connection.ListTableNames(), std::vector<std::string>{"t"}) << row.Form;
  }
}

// Where unixODBC finds a data source's SQLite file: the source's Database,
// a connection string's own (every one, as the driver manager and as
// SQLite's driver read it), a URI's path; another driver's database too,
// unless it names a folder.
TEST(DbSqliteFileTest, OdbcSqliteFilesAreFoundWhereTheDriverFindsThem) {
  test::TTempDir dir;
  const std::string a = dir / "a.db", b = dir / "b.db", c = dir / "c;d.db", lite = dir / "lite.db";
  { TSqliteDatabase db(lite); db.Execute("create table t(a)"); }
  test::TOdbcDsns dsns;
  dsns.AddDriver("SQLite3", "libsqlite3odbc.so");
  dsns.AddDriver("PostgreSQL Unicode", "psqlodbcw.so");
  dsns.AddDataSource("tv_lite", {"Driver=SQLite3", "Database=" + a});
  dsns.AddDataSource("tv_pg", {"Driver=PostgreSQL Unicode", "Database=shop"});
  dsns.AddDataSource("tv_pg_file", {"Driver=PostgreSQL Unicode", "Database=" + lite});
  dsns.AddDataSource("tv_pg_folder", {"Driver=PostgreSQL Unicode", "Database=" + dir.Path()});
  const std::string uri = "file://localhost" + PercentEncode(a, true) + "?mode=ro";
  const struct {
    std::string Text;
    std::vector<std::string> Files;
  } rows[] = {
      {"DSN=tv_lite", {a}},
      // SQLite's driver splits at every ";", braces or not.
      {"DSN=tv_lite;UID=me;PWD={x;Database=" + b + "}", {b + "}", a}},
      {"DRIVER={SQLite3};Database={" + c + "}", {c, "{" + (dir / "c")}},
      {"DRIVER=SQLite3;Database=" + uri, {uri, a}},
      {"DRIVER=SQLite3;Database=:memory:", {}},
      {"DSN=tv_pg", {"shop"}},
      {"DSN=tv_pg_file", {lite}},
      {"DSN=tv_pg_folder", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(OdbcSqliteFilesOfConnectionString(row.Text), row.Files) << row.Text;
  EXPECT_EQ(OdbcSqliteFilesOfDataSource("tv_lite"), std::vector<std::string>{a});
  EXPECT_EQ(OdbcSqliteFilesOfDataSource("tv_pg"), std::vector<std::string>{"shop"});
  EXPECT_TRUE(OdbcSqliteFilesOfDataSource("tv_pg_folder").empty());
}
