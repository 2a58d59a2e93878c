// Values at the edges of their types through exports, copies, the grid and
// ODBC, against the real engines: each arrives exactly as it was, or the
// copy is refused with a message and leaves no table.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbListings.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTableGrid.h"
#include "tarvon3/database/TarvonDbTableSchema.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbExactValuesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    ConfigureDbServers();
  }
};

}  // namespace

// Exact numbers, microseconds, the last microsecond of a day and of a year,
// a 64-bit unsigned maximum and a date past 2038 leave in CSV and SQL as
// the server holds them; the SQL script declares the source's own types and
// runs back without loss; the grid shows the same.
TEST_F(DbExactValuesTest, ExportsAndTheGridKeepExactNumbersAndTimes) {
  struct Case {
    std::string Key, Table, Create, Insert, Read;
    std::string CsvLine;
    std::vector<std::string> Declared;
    int TimeColumn;
  } cases[] = {
      {"pg", "public.exact_export", "create table exact_export (n numeric(38,10), ts timestamp(6), tm time(6), d date)",
       "insert into exact_export values (12345678901234567890.1234567891, '1999-12-31 23:59:59.999999', "
       "'23:59:59.999999', '2024-02-29')",
       "select n::text, ts::text, tm::text, d::text from exact_export",
       "12345678901234567890.1234567891,1999-12-31 23:59:59.999999,23:59:59.999999,2024-02-29",
       {"numeric(38,10)", "timestamp(6)", "time(6)"}, 1},
      {"maria", "exact_export", "create table exact_export (u bigint unsigned, at datetime(6), n decimal(38,10))",
       "insert into exact_export values (18446744073709551615, '2100-01-01 00:00:00.000001', "
       "12345678901234567890.1234567891)",
       "select cast(u as char), cast(at as char), cast(n as char) from exact_export",
       "18446744073709551615,2100-01-01 00:00:00.000001,12345678901234567890.1234567891",
       {"bigint unsigned", "datetime(6)", "decimal(38,10)"}, 1},
  };
  TTempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    Exec(c.Key, "src", {c.Create, c.Insert});
    const std::vector<std::string> expected = Rows(c.Key, "src", c.Read);
    ASSERT_EQ(expected.size(), 1u);
    const std::string path = BuildDatabaseTablePath(c.Key, "src", c.Table);
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / (c.Key + ".csv"), TDatabaseTableExportFormat::dtefCSV, message));
    const std::vector<std::string> lines = Split(ReadTextFile(folder / (c.Key + ".csv")), '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.CsvLine + "\r");

    ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / (c.Key + ".sql"), TDatabaseTableExportFormat::dtefSQL, message));
    const std::string script = ReadTextFile(folder / (c.Key + ".sql"));
    for (const std::string& type : c.Declared) EXPECT_NE(script.find(type), std::string::npos) << type << "\n" << script;
    ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / (c.Key + ".sql"), BuildDatabaseNamePath(c.Key, "dst"), message))
        << script;
    EXPECT_EQ(Rows(c.Key, "dst", c.Read), expected);

    TDatabaseTableGrid grid(path);
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(0, c.TimeColumn)).toStdString(), Split(c.CsvLine, ',')[c.TimeColumn]);
    Exec(c.Key, "src", {"drop table exact_export"});
    Exec(c.Key, "dst", {"drop table exact_export"});
  }
}

// Values that copies used to change while saying "Copied": each now
// arrives exactly, or the copy stops with a message and leaves no table.
TEST_F(DbExactValuesTest, CopiesCarryAwkwardValuesExactlyOrRefuse) {
  const std::string lite = *DbServers()->Files / "a.db";
  Sqlite3Cli(lite, "create table quoted (\"a\"\"b\" text, n integer); insert into quoted values ('kept', 1);"
                   "create table untyped (id integer, v); insert into untyped values (1, x'00ff'), (2, null), (3, x'');"
                   "create table realint (n integer); insert into realint values (1), (1.5);"
                   "create table badtext (t text); insert into badtext values (cast(x'41ff42' as text));");
  Exec("pg", "src", {"create table dates (id integer, d date, ts timestamp)",
                     "insert into dates values (1, 'infinity', '-infinity'), (2, '0044-03-15 BC', "
                     "'0044-03-15 12:00:00 BC'), (3, '2024-01-01', '2024-01-01 00:00:00')"});
  Exec("maria", "src", {"create table spans (t time)", "insert into spans values ('838:59:59'), ('12:00'), ('-01:00')"});
  struct Copy {
    const char* Name;
    std::string Source, Target, Table;
    std::string Read;                    // read back from the target; empty when the copy must be refused
    std::vector<std::string> Expected;   // those rows, or the start of the refusal
  } copies[] = {
      {"a name holding a quote", BuildDatabaseTablePath("lite", "quoted"), "db:/pg/database/dst", "public.quoted",
       "select \"a\"\"b\", n from quoted", {"kept|1"}},
      {"blobs in an untyped column", BuildDatabaseTablePath("lite", "untyped"), "db:/pg/database/dst",
       "public.untyped", "select id, pg_typeof(v)::text, encode(v, 'hex') from untyped order by id",
       {"1|bytea|00ff", "2|bytea|NULL", "3|bytea|"}},
      {"infinite and BC dates", BuildDatabaseTablePath("pg", "src", "public.dates"), "db:/pg/database/dst",
       "public.dates", "select id, d::text, ts::text from dates order by id",
       {"1|infinity|-infinity", "2|0044-03-15 BC|0044-03-15 12:00:00 BC", "3|2024-01-01|2024-01-01 00:00:00"}},
      {"a MariaDB time beyond a day into PostgreSQL", BuildDatabaseTablePath("maria", "src", "spans"),
       "db:/pg/database/dst", "public.spans", "", {"Column \"t\" holds the time 838:59:59"}},
      {"a MariaDB time beyond a day into SQLite", BuildDatabaseTablePath("maria", "src", "spans"), "db:/lite2",
       "spans", "select t from spans order by t", {"-01:00:00", "12:00:00", "838:59:59"}},
      {"infinite dates into MariaDB", BuildDatabaseTablePath("pg", "src", "public.dates"), "db:/maria/database/dst",
       "dates", "", {"Column \"d\" holds the date infinity"}},
      {"a real in an integer column into MariaDB", BuildDatabaseTablePath("lite", "realint"), "db:/maria/database/dst",
       "realint", "", {"Column \"n\" holds the value 1.5"}},
      {"a real in an integer column into PostgreSQL", BuildDatabaseTablePath("lite", "realint"),
       "db:/pg/database/dst", "public.realint", "", {"Column \"n\" holds the value 1.5"}},
      {"text that is not UTF-8 into SQLite", BuildDatabaseTablePath("lite", "badtext"), "db:/lite2", "badtext",
       "select hex(t), typeof(t) from badtext", {"41FF42|text"}},
      {"text that is not UTF-8 into PostgreSQL", BuildDatabaseTablePath("lite", "badtext"), "db:/pg/database/dst",
       "public.badtext", "", {"Column \"t\" holds text that is not valid UTF-8"}},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.Name);
    std::string message;
    const std::string key = copy.Target.substr(4, copy.Target.find('/', 4) == std::string::npos
                                                      ? std::string::npos
                                                      : copy.Target.find('/', 4) - 4);
    const std::string database = key == "lite2" ? "" : "dst";
    if (copy.Read.empty()) {
      try {
        CopyDatabaseTableToTarget(copy.Source, copy.Target, TDatabaseTableCopyMode::dtcmCreate, message);
        ADD_FAILURE() << "copied: " << message;
      } catch (const EError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(copy.Expected[0], 0), 0u) << e.what();
      }
      EXPECT_FALSE(DatabaseTargetTableExists(copy.Target, copy.Table));
      continue;
    }
    ASSERT_TRUE(CopyDatabaseTableToTarget(copy.Source, copy.Target, TDatabaseTableCopyMode::dtcmCreate, message))
        << message;
    EXPECT_EQ(Rows(key, database, copy.Read), copy.Expected);
    ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(key, database, copy.Table), message));
  }
  Sqlite3Cli(lite, "drop table quoted; drop table untyped; drop table realint; drop table badtext;");
  Exec("pg", "src", {"drop table dates"});
  Exec("maria", "src", {"drop table spans"});
}

// Each database path under an ODBC connection reaches its own database: its
// listing, a copy into it and the grid's edits. Text written through ODBC
// into MariaDB arrives without a trailing NUL.
TEST_F(DbExactValuesTest, OdbcDatabasePathsReachTheirOwnDatabaseAndTextKeepsItsLength) {
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  for (const auto& [key, dsn] : {std::pair{"odbc-pg-all", "tv_pg"}, std::pair{"odbc-maria-all", "tv_maria"}}) {
    TDatabaseConnectionEntry e = OdbcEntry(key, dsn, std::string(dsn) == "tv_maria");
    e.DatabaseName.clear();
    settings.DatabaseConnections.push_back(e);
  }
  ConfigureDatabaseConnections(settings);
  const std::string lite = *DbServers()->Files / "a.db";
  Sqlite3Cli(lite, "create table landed (id integer, name text); insert into landed values (1, 'landed one');");
  struct Case {
    std::string Key, Server, Listed;
  } cases[] = {{"odbc-pg-all", "pg", "public.only_in_src"}, {"odbc-maria-all", "maria", "only_in_src"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    Exec(c.Server, "src", {"create table only_in_src (id integer)"});
    std::vector<std::string> listed;
    for (const TFileEntry& e : ListDatabaseEntries(BuildDatabaseNamePath(c.Key, "src"))) listed.push_back(e.Name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.Listed), listed.end()) << Join(listed, ", ");
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "landed"), BuildDatabaseNamePath(c.Key, "src"),
                                          TDatabaseTableCopyMode::dtcmCreate, message))
        << message;
    const std::string hex = c.Server == "pg" ? "upper(encode(convert_to(name, 'UTF8'), 'hex'))" : "hex(name)";
    EXPECT_EQ(Rows(c.Server, "src", "select " + hex + " from landed"), std::vector<std::string>{"6C616E646564206F6E65"});
    EXPECT_FALSE(DatabaseTargetTableExists(BuildDatabaseNamePath(c.Server, "dst"), "landed"));

    TDatabaseTableGrid grid(BuildDatabaseTablePath(c.Key, "src", c.Server == "pg" ? "public.landed" : "landed"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 1);
    grid.SetValue(0, 1, QString("edited"));
    grid.Apply();
    EXPECT_EQ(Rows(c.Server, "src", "select " + hex + " from landed"), std::vector<std::string>{"656469746564"});
    Exec(c.Server, "src", {"drop table only_in_src", "drop table landed"});
  }
  TTempDir folder;
  WriteTextFile(folder / "landed.csv", "name\r\nlanded one\r\n");
  std::string message;
  ASSERT_TRUE(ImportCsvFileToDatabase(folder / "landed.csv", "db:/odbc-maria-all/database/src", "", message));
  EXPECT_EQ(Rows("maria", "src", "select hex(name) from landed"), std::vector<std::string>{"6C616E646564206F6E65"});
  Exec("maria", "src", {"drop table landed"});
  Sqlite3Cli(lite, "drop table landed;");
  ConfigureDbServers();
}

// MariaDB's zero date and dates with a zero month or day arrive as the
// server shows them where the target can hold them (SQLite, MariaDB by a row
// copy or the server's own, a CSV cell, a script run on a server whose mode
// refuses them, the grid), and a copy into PostgreSQL is refused naming the
// column and the value; never NULL under "Copied".
TEST_F(DbExactValuesTest, MariaZeroDatesArriveAsTheServerShowsThemOrAreRefused) {
  AddMariaLogin("maria-zero", "zero", "zero-secret");
  // The server's mode comes back whatever the outcome: the other cases share the server.
  struct TModeBack {
    std::string Mode = Trim(DbServers()->Maria->Client("select @@global.sql_mode;"));
    ~TModeBack() { DbServers()->Maria->Client("set global sql_mode = '" + Mode + "';"); }
  } modeBack;
  Exec("maria", "src", {"set session sql_mode = ''", "create table zero_dates (id integer, d date, dt datetime)",
                        "insert into zero_dates values (1, '0000-00-00', '0000-00-00 00:00:00'), "
                        "(2, '2024-00-15', '2024-02-29 12:00:00'), (3, null, null)"});
  // Servers that refuse such dates by default (MySQL's mode) must still take them back.
  DbServers()->Maria->Client("set global sql_mode = 'STRICT_TRANS_TABLES,NO_ZERO_DATE,NO_ZERO_IN_DATE';");
  const std::vector<std::string> expected = {"1|0000-00-00|0000-00-00 00:00:00", "2|2024-00-15|2024-02-29 12:00:00",
                                             "3|NULL|NULL"};
  // A row copy and a script widen a datetime to datetime(6): the same instants.
  const std::string mariaRead =
      "select id, cast(d as char), left(cast(dt as char), 19) from zero_dates order by id";
  const std::string source = BuildDatabaseTablePath("maria", "src", "zero_dates");
  struct Copy {
    const char* Name;
    std::string Target, Key, Database, Read;
  } copies[] = {
      {"into SQLite", "db:/lite2", "lite2", "", "select id, d, dt from zero_dates order by id"},
      {"server-side into MariaDB", "db:/maria/database/dst", "maria", "dst", mariaRead},
      {"row copy into MariaDB", "db:/maria-zero/database/dst", "maria", "dst", mariaRead},
      {"into PostgreSQL", "db:/pg/database/dst", "pg", "dst", ""},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.Name);
    std::string message;
    if (copy.Read.empty()) {
      try {
        CopyDatabaseTableToTarget(source, copy.Target, TDatabaseTableCopyMode::dtcmCreate, message);
        ADD_FAILURE() << "copied: " << message;
      } catch (const EError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Column \"d\" holds the date 0000-00-00", 0), 0u) << e.what();
      }
      EXPECT_FALSE(DatabaseTargetTableExists(copy.Target, "zero_dates"));
      continue;
    }
    ASSERT_TRUE(CopyDatabaseTableToTarget(source, copy.Target, TDatabaseTableCopyMode::dtcmCreate, message)) << message;
    EXPECT_EQ(Rows(copy.Key, copy.Database, copy.Read), expected);
    ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(copy.Key, copy.Database, "zero_dates"), message));
  }

  TTempDir folder;
  std::string message;
  ASSERT_TRUE(ExportDatabaseTableToFile(source, folder / "zero.csv", TDatabaseTableExportFormat::dtefCSV, message));
  EXPECT_EQ(ReadTextFile(folder / "zero.csv"), "\"id\",\"d\",\"dt\"\r\n1,0000-00-00,0000-00-00 00:00:00\r\n"
                                               "2,2024-00-15,2024-02-29 12:00:00\r\n3,,\r\n");
  ASSERT_TRUE(ExportDatabaseTableToFile(source, folder / "zero.sql", TDatabaseTableExportFormat::dtefSQL, message));
  ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / "zero.sql", "db:/maria/database/dst", message))
      << ReadTextFile(folder / "zero.sql");
  EXPECT_EQ(Rows("maria", "dst", mariaRead), expected);

  TDatabaseTableGrid grid(source);
  grid.Refresh(500, 0);
  ASSERT_EQ(grid.rowCount(), 3);
  EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(0, 1)).toStdString(), "0000-00-00");
  EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(1, 1)).toStdString(), "2024-00-15");
  // An edit of such a row finds it by the value as shown.
  grid.SetValue(0, 0, QVariant(qlonglong(10)));
  grid.Apply();
  EXPECT_EQ(Rows("maria", "src", "select id from zero_dates where d = '0000-00-00'"), std::vector<std::string>{"10"});

  DbServers()->Maria->Client("drop table src.zero_dates; drop table dst.zero_dates;");
  ConfigureDbServers();
}

// Through ODBC a column's value can be read once from the driver: a second
// read of it (as the key lookup does for every field) still gives the value.
TEST_F(DbExactValuesTest, OdbcPrimaryKeysAreFoundBeyondTheFirstColumn) {
  Exec("pg", "dst", {"create table keyed (name text, id integer primary key)"});
  TDbConnection connection(Configured("odbc-pg"), "");
  connection.Connect();
  std::vector<std::string> keys;
  for (const TDbFieldInfo& field : LoadTableFields(connection, "public.keyed"))
    if (field.PrimaryKey) keys.push_back(field.Name);
  EXPECT_EQ(keys, std::vector<std::string>{"id"});
  Exec("pg", "dst", {"drop table keyed"});
}

namespace {

// A NaN or an infinity leaves an export in its engine's own form and comes
// back when the script runs; a copy carries it to every engine whose
// floating-point type holds it and is refused, naming the value and the
// column, where the target's type does not (SQLite would store a NaN as
// NULL, MySQL holds none of them). A refused copy leaves no table.
TEST_F(DbExactValuesTest, NaNAndInfinitiesLeaveInTheirEnginesFormOrAreRefusedByName) {
  const std::string lite = *DbServers()->Files / "a.db";
  Sqlite3Cli(lite, "create table infs (id integer, d real); insert into infs values (1, 9e999), (2, -9e999), (3, 1.5);");
  Exec("pg", "src", {"create table floats (id integer, d double precision, r real)",
                     "insert into floats values (1, 'NaN', 'NaN'), (2, 'Infinity', 'Infinity'), "
                     "(3, '-Infinity', '-Infinity'), (4, 1.5, 1.5)",
                     "create table infs (id integer, d double precision)",
                     "insert into infs values (1, 'Infinity'), (2, '-Infinity'), (3, 1.5)"});
  TTempDir folder;
  struct Script {
    std::string Key, Table, Target, Read;
  } scripts[] = {
      {"pg", "public.floats", "dst", "select id, d::text, r::text from floats order by id"},
      {"lite", "infs", "", "select id, cast(d as text) from infs order by id"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.Key);
    const std::string source = s.Key == "pg" ? "src" : "", targetKey = s.Key == "pg" ? "pg" : "lite2";
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(BuildDatabaseTablePath(s.Key, source, s.Table), folder / (s.Key + ".sql"),
                                          TDatabaseTableExportFormat::dtefSQL, message));
    ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / (s.Key + ".sql"), TargetPathOf(targetKey, s.Target), message))
        << ReadTextFile(folder / (s.Key + ".sql"));
    EXPECT_EQ(Rows(targetKey, s.Target, s.Read), Rows(s.Key, source, s.Read));
    Exec(targetKey, s.Target, {"drop table " + std::string(s.Key == "pg" ? "floats" : "infs")});
  }

  const std::vector<std::string> pgInfs = {"1|Infinity", "2|-Infinity", "3|1.5"};
  const std::vector<std::string> liteInfs = {"1|Inf", "2|-Inf", "3|1.5"};
  const std::string pgRead = "select id, d::text from infs order by id";
  const std::string liteRead = "select id, cast(d as text) from infs order by id";
  const std::string pgFloats = BuildDatabaseTablePath("pg", "src", "public.floats");
  const std::string pgInf = BuildDatabaseTablePath("pg", "src", "public.infs");
  const std::string liteInf = BuildDatabaseTablePath("lite", "infs");
  struct Copy {
    std::string Source, TargetKey, Table;
    std::string Read;                   // empty: refused
    std::vector<std::string> Expected;  // the rows, or the start of the refusal
  } copies[] = {
      {pgFloats, "lite2", "floats", "", {"Column \"d\" holds the value NaN"}},
      {pgFloats, "odbc-lite", "floats", "", {"Column \"d\" holds the value NaN"}},
      {pgFloats, "maria", "floats", "", {"Column \"d\" holds the value NaN"}},
      {pgFloats, "odbc-maria", "floats", "", {"Column \"d\" holds the value NaN"}},
      {pgFloats, "odbc-pg", "floats", "select id, d::text, r::text from floats order by id",
       {"1|NaN|NaN", "2|Infinity|Infinity", "3|-Infinity|-Infinity", "4|1.5|1.5"}},
      {pgInf, "lite2", "infs", liteRead, liteInfs},
      {pgInf, "odbc-lite", "infs", liteRead, liteInfs},
      {pgInf, "maria", "infs", "", {"Column \"d\" holds the value Infinity"}},
      {liteInf, "pg", "public.infs", pgRead, pgInfs},
      {liteInf, "odbc-pg", "infs", pgRead, pgInfs},
      {liteInf, "lite2", "infs", liteRead, liteInfs},
      {liteInf, "maria", "infs", "", {"Column \"d\" holds the value Infinity"}},
      {liteInf, "odbc-maria", "infs", "", {"Column \"d\" holds the value Infinity"}},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.Source + " to " + copy.TargetKey);
    const bool server = copy.TargetKey == "pg" || copy.TargetKey == "maria";
    const std::string database = server ? "dst" : "";
    const std::string target = TargetPathOf(copy.TargetKey, server ? "dst" : "");
    std::string message;
    if (copy.Read.empty()) {
      try {
        CopyDatabaseTableToTarget(copy.Source, target, TDatabaseTableCopyMode::dtcmCreate, message);
        ADD_FAILURE() << "copied: " << message;
      } catch (const EError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(copy.Expected[0], 0), 0u) << e.what();
      }
      EXPECT_FALSE(DatabaseTargetTableExists(target, copy.Table));
      continue;
    }
    ASSERT_TRUE(CopyDatabaseTableToTarget(copy.Source, target, TDatabaseTableCopyMode::dtcmCreate, message)) << message;
    EXPECT_EQ(Rows(copy.TargetKey, database, copy.Read), copy.Expected);
    ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(copy.TargetKey, database, copy.Table), message));
  }
  Sqlite3Cli(lite, "drop table infs;");
  Exec("pg", "src", {"drop table floats", "drop table infs"});
}

}  // namespace

// A table read through an ODBC driver leaves as the engine's own driver reads
// it. SQLite's ODBC driver read a column declared integer as 32 bits (wide
// numbers left as 0), cut a text at its first NUL, dropped bytes that are
// not UTF-8 and made an untyped column's numbers text; MariaDB's cut a text
// at its first NUL: exports and copies wrote what the driver gave under
// "Exported" and "Copied". The CSV and SQL exports through ODBC are now the
// native ones byte for byte, and a copy carries the same rows. Where the
// target cannot take a text holding a NUL (PostgreSQL, and SQLite or
// PostgreSQL behind their ODBC drivers, which cut it there) the copy is
// refused, naming the column, and leaves no table.
TEST_F(DbExactValuesTest, TablesReadThroughOdbcLeaveAsTheirEnginesOwnDriverReadsThem) {
  const TDatabaseConnectionEntry odbcFile = FileEntry("odbc-file", *DbServers()->Files / "odbc.db");
  const std::vector<std::string> lite = {
      "create table through (id integer primary key, wide integer, t text, u, r real, b blob)",
      "insert into through values (1, 1099511627776, 'a' || char(0) || 'b', 9223372036854775807, 0.1, x'00ff')",
      "insert into through values (2, -9223372036854775808, 'plain', 'text', -2.5e-300, x'')",
      "insert into through values (3, null, null, null, null, null)",
      "create table through_bad (id integer primary key, t text)",
      "insert into through_bad values (1, cast(x'61ff62' as text))"};
  const std::vector<std::string> maria = {
      "create table through (id integer primary key, wide bigint, t varchar(10), l varchar(10) character set latin1, "
      "b varbinary(10))",
      "insert into through values (1, 1099511627776, 'a\\0b', x'e9', x'00ff'), (2, null, null, null, null)"};
  Exec(Configured("lite"), "", lite);
  Exec(odbcFile, "", lite);
  Exec("maria", "src", maria);
  Exec("maria", "dst", maria);
  TTempDir folder;
  const struct {
    std::string Native, Odbc;
    std::vector<std::string> Tables;
  } pairs[] = {
      {BuildDatabaseTablePath("lite", ""), BuildDatabaseTablePath("odbc-lite", ""), {"through", "through_bad"}},
      {BuildDatabaseTablePath("maria", "src", ""), BuildDatabaseTablePath("odbc-maria", ""), {"through"}},
  };
  for (const auto& pair : pairs) {
    for (const std::string& table : pair.Tables) {
      for (const auto format : {TDatabaseTableExportFormat::dtefCSV, TDatabaseTableExportFormat::dtefSQL}) {
        SCOPED_TRACE(pair.Odbc + table + (format == TDatabaseTableExportFormat::dtefCSV ? " CSV" : " SQL"));
        std::string message;
        ASSERT_TRUE(ExportDatabaseTableToFile(pair.Native + table, folder / "native", format, message));
        ASSERT_TRUE(ExportDatabaseTableToFile(pair.Odbc + table, folder / "odbc", format, message));
        EXPECT_EQ(ReadFileBytes(folder / "odbc"), ReadFileBytes(folder / "native"));
        ::unlink((folder / "native").c_str());
        ::unlink((folder / "odbc").c_str());
      }
    }
  }
  // A copy from SQLite's data source carries each value's storage class and bytes, as one from the file does.
  const std::string read =
      "select id, typeof(wide), wide, hex(t), typeof(u), u, quote(r), typeof(b), hex(b) from through order by id";
  std::vector<std::string> copied[2];
  for (const std::string source : {"lite", "odbc-lite"}) {
    SCOPED_TRACE(source);
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath(source, "through"), "db:/lite2",
                                          TDatabaseTableCopyMode::dtcmCreate, message));
    copied[source == "lite" ? 0 : 1] = Rows("lite2", "", read);
    Exec("lite2", "", {"drop table through"});
  }
  EXPECT_EQ(copied[1], copied[0]);
  EXPECT_EQ(copied[0].size(), 3u);
  // A text holding a NUL, into a target that would lose what follows it.
  for (const std::string target : {"db:/pg/database/dst", "db:/odbc-pg", "db:/odbc-lite"}) {
    SCOPED_TRACE(target);
    Exec(Configured("lite"), "", {"create table nul_text (id integer, t text)",
                                  "insert into nul_text values (1, 'a' || char(0) || 'b')"});
    std::string message;
    try {
      CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "nul_text"), target, TDatabaseTableCopyMode::dtcmCreate,
                                message);
      ADD_FAILURE() << "copied: " << message;
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Column \"t\" holds a text with a NUL character, which ", 0), 0u)
          << e.what();
    }
    EXPECT_FALSE(DatabaseTargetTableExists(target, "nul_text"));
    Exec(Configured("lite"), "", {"drop table nul_text"});
  }
  Exec(Configured("lite"), "", {"drop table through", "drop table through_bad"});
  Exec(odbcFile, "", {"drop table through", "drop table through_bad"});
  Exec("maria", "src", {"drop table through"});
  Exec("maria", "dst", {"drop table through"});
}

// A SQLite database kept in UTF-16 hands its names' bytes over as UTF-16:
// read as they stood, a table "t\xC3\xA4" was listed as "t\0\xE4\0" and no table or
// column of such a database could be opened, listed, edited or exported
// ("unrecognized token"), natively or through ODBC. Its names and texts are
// now read in its encoding.
TEST_F(DbExactValuesTest, AUtf16SqliteDatabaseIsListedOpenedEditedAndExported) {
  TTempDir folder;
  const std::string file = folder / "wide.db";
  const TDatabaseConnectionEntry native = FileEntry("wide", file);
  Exec(native, "", {"pragma encoding = 'UTF-16le'", "create table \"t\xC3\xA4\" (\"k\xC3\xA9\" text primary key, n text, w integer)",
                    "insert into \"t\xC3\xA4\" values ('\xC3\xA9', 'n', 1099511627776), ('a' || char(0) || 'b', 'n', 2)"});
  DbServers()->Odbc->AddSqlite("tv_wide", file);
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  settings.DatabaseConnections.push_back(native);
  settings.DatabaseConnections.push_back(OdbcEntry("odbc-wide", "tv_wide"));
  ConfigureDatabaseConnections(settings);
  std::string exported[2];
  for (const std::string key : {"wide", "odbc-wide"}) {
    SCOPED_TRACE(key);
    std::vector<std::string> listed;
    for (const TFileEntry& entry : ListDatabaseEntries("db:/" + key))
      if (!entry.IsParentLink) listed.push_back(entry.Name);
    EXPECT_EQ(listed, std::vector<std::string>{"t\xC3\xA4"});
    const std::string path = BuildDatabaseTablePath(key, "", "t\xC3\xA4");
    {
      TDatabaseTableGrid grid(path);
      ASSERT_NO_THROW(grid.Refresh(500, 0));
      ASSERT_EQ(grid.rowCount(), 2);
      EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString().toStdString(), "k\xC3\xA9");
      for (int r = 0; r < 2; ++r) grid.SetValue(r, 1, QString::fromStdString(key));
      EXPECT_NO_THROW(grid.Apply());
    }
    EXPECT_EQ(Rows(native, "", "select hex(\"k\xC3\xA9\"), n, w from \"t\xC3\xA4\" order by w"),
              (std::vector<std::string>{"610000006200|" + key + "|2", "E900|" + key + "|1099511627776"}));
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / (key + ".sql"), TDatabaseTableExportFormat::dtefSQL, message));
    exported[key == "wide" ? 0 : 1] = ReplaceAll(ReadFileBytes(folder / (key + ".sql")), key, "KEY");
  }
  EXPECT_EQ(exported[1], exported[0]);
  EXPECT_NE(exported[0].find("values ('\xC3\xA9', 'KEY', 1099511627776);"), std::string::npos) << exported[0];
  EXPECT_NE(exported[0].find("values (cast(X'610062' as text), 'KEY', 2);"), std::string::npos) << exported[0];
  ConfigureDbServers();
}
