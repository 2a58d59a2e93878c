// Database tools against real engines: a SQLite file, PostgreSQL and MariaDB
// servers on loopback, ODBC data sources over them, and an sshd for the
// tunnel. The servers start once for the whole program.
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbListings.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTableGrid.h"
#include "tarvon3/database/TarvonDbTableSchema.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "DbEngineServers.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SshTunnel.h"
#include "base/Strings.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;
using namespace tarvon::t3::test;
using Engine = TDatabaseConnectionEngine;

namespace {

// The source table's name holds a quote and a blank on purpose.
const std::string kTable = "it's a t";
// The expected messages below spell this number out, and its sums too: 1002 statements for a
// script, 2002 rows after an append. A change here has to be carried into those texts.
constexpr int kRows = 1001;

// The constant exists so that the registration runs during static initialization, before the tests
// start. DbServers() returns a reference to the pointer, which lets the environment fill it in and
// clear it. GoogleTest takes ownership of the environment, hence the bare new.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TDbServers>(DbServers()));

// Tests that alter the settings call this again at their end to put the standard entries back.
void Configure() { ConfigureDbServers(); }

// Row i of the fixture: every seventh row is null apart from its id.
struct TRow {
  long long Id;
  QVariant Name, Data, Amount;
};
// Computes a row from its number alone, so the writer and the checker need no shared data. Row 8
// has 1 + 8 % 40 = 9 bytes starting 248, 255, 6, then the two fixed ones, 11 in all, and the
// amount 12.0. The amounts are multiples of one half, which a double holds exactly.
TRow ExpectedRow(int i) {
  // This gives 143 of the 1001 rows nulls in three columns.
  if (i % 7 == 0) return {i, QVariant(), QVariant(), QVariant()};
  QByteArray bytes;
  for (int b = 0; b < 1 + i % 40; ++b) bytes.append(static_cast<char>((i * 31 + b * 7) % 256));
  // A zero byte would cut the value short if it were handled as a C string, and 0xff cannot occur
  // in UTF-8, so bytes treated as text on the way would show up as a difference.
  bytes.append('\0').append('\xff');
  // The name mixes non-ASCII letters with both quote marks, a semicolon, a backslash, a comma and
  // a line break, the characters that SQL scripts and CSV files have to escape or keep inside a
  // literal.
  return {i, QString::fromUtf8("名前 ü ' \" ; \\ , \n%1").arg(i), bytes, i * 1.5};
}

// Takes a name that is already quoted. FillSource passes the connection's dialect and not the
// entry's engine, so a source reached through ODBC can be given the types of the database behind
// it.
std::string CreateSourceSql(Engine engine, const std::string& quoted) {
  switch (engine) {
    case Engine::dcePostgreSQL:
      return "create table " + quoted + " (id integer, name text, data bytea, amount double precision)";
    case Engine::dceMySQL: return "create table " + quoted + " (id integer, name text, data blob, amount double)";
    default: return "create table " + quoted + " (id integer, name text, data blob, amount double)";
  }
}

// Writes the fixture through a plain connection and not through the copy code under test. The
// table must not exist yet, since the create has no "if not exists".
void FillSource(const std::string& key, const std::string& database, int rows = kRows) {
  TDbConnection c(Configured(key), database);
  c.Connect();
  // On SQLite a commit for each row would sync the file 1001 times; a single transaction spares
  // that.
  c.StartTransaction();
  c.Exec(CreateSourceSql(c.Dialect(), c.Quote(kTable)));
  QSqlQuery insert = c.Prepare("insert into " + c.Quote(kTable) + " values (:a, :b, :c, :d)");
  for (int i = 1; i <= rows; ++i) {
    const TRow r = ExpectedRow(i);
    insert.bindValue(0, r.Id);
    // An empty QVariant has no type, so each null is bound as a null of its column's type and the
    // driver can still describe the parameter.
    insert.bindValue(1, r.Name.isNull() ? QVariant(QMetaType::fromType<QString>()) : r.Name);
    insert.bindValue(2, r.Data.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : r.Data);
    insert.bindValue(3, r.Amount.isNull() ? QVariant(QMetaType::fromType<double>()) : r.Amount);
    c.ExecPrepared(insert);
  }
  // Lets go of the prepared statement, so that it is no longer open when the transaction ends.
  insert = QSqlQuery();
  c.Commit();
}

// Reads the table back and compares every row with the fixture.
void ExpectRowsIntact(const std::string& key, const std::string& database, const std::string& table,
                      int rows = kRows) {
  // A connection of its own sees just what the writer has committed, so rows left in an open
  // transaction would be missed here.
  TDbConnection c(Configured(key), database);
  c.Connect();
  QSqlQuery q = c.Open("select id, name, data, amount from " + c.Quote(table) + " order by id");
  int count = 0;
  while (q.next()) {
    // The count doubles as the expected id. This works because the query orders by id and the
    // fixture numbers its rows from 1 without gaps; a lost or doubled row shows at the first id
    // that is off.
    ++count;
    const TRow expected = ExpectedRow(count);
    // A failed ASSERT leaves this helper at the first wrong row but not the test that called it,
    // which goes on with its next line.
    ASSERT_EQ(q.value(0).toLongLong(), expected.Id);
    // Null is compared apart from the value, because a null reads as empty text, no bytes or 0 and
    // would pass for a real value of that kind.
    ASSERT_EQ(q.value(1).isNull(), expected.Name.isNull()) << count;
    ASSERT_EQ(q.value(1).toString(), expected.Name.toString()) << count;
    ASSERT_EQ(q.value(2).isNull(), expected.Data.isNull()) << count;
    ASSERT_EQ(q.value(2).toByteArray(), expected.Data.toByteArray()) << count;
    ASSERT_EQ(q.value(3).isNull(), expected.Amount.isNull()) << count;
    ASSERT_DOUBLE_EQ(q.value(3).toDouble(), expected.Amount.toDouble()) << count;
  }
  // Finds rows missing at the end, which the loop cannot notice.
  EXPECT_EQ(count, rows);
}

std::string TablePathOf(const std::string& key, const std::string& database, const std::string& table) {
  return BuildDatabaseTablePath(key, database, table);
}

class DbEnginesTest : public ::testing::Test {
protected:
  // Runs once before the first test of the suite. The three source tables stay for all of them, so
  // a test must leave those tables unchanged and drop what it adds beside them: the listing tests
  // count the tables.
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv for its whole life, so they have to be
    // static.
    static int argc = 1;
    static char name[] = "tarvon3_db_engine_tests";
    static char* argv[] = {name, nullptr};
    // A process may have one application object, so an existing one is kept. This one is not
    // deleted and lives until the process ends.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    Configure();
    FillSource("lite", "");
    FillSource("pg", "src");
    FillSource("maria", "src");
  }
};

// An empty Database stands for a file, whose path has no database level. Table is the name as
// listings show it, with the schema in front on PostgreSQL.
struct TEndpoint {
  std::string Key, Database, Table;
};

}  // namespace

TEST_F(DbEnginesTest, ListingsShowConnectionsDatabasesAndTables) {
  const TFileEntryArray root = ListDatabaseEntries("db:");
  // The root has no parent link, so an entry's index here equals its index in the settings.
  ASSERT_EQ(root.size(), ConfiguredDatabaseSettings().DatabaseConnections.size());
  EXPECT_EQ(root[2].FullPath, "db:/pg");
  EXPECT_EQ(root[2].SizeText, "POSTGRESQL");

  const TFileEntryArray databases = ListDatabaseEntries("db:/pg");
  ASSERT_FALSE(databases.empty());
  EXPECT_TRUE(databases[0].IsParentLink);
  // The way up from a connection is "db:/root", although the root itself was listed as "db:"
  // above.
  EXPECT_EQ(databases[0].FullPath, "db:/root");
  std::vector<std::string> names;
  for (const TFileEntry& e : databases) names.push_back(e.Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "src"), names.end());

  struct Row {
    std::string path, table, parent;
  };
  // The third field is the expected parent link. A server's table list leads back to its
  // connection, while "lite" has no database level and leads straight to the root.
  const Row rows[] = {
      {"db:/pg/database/src", "public." + kTable, "db:/pg"},
      {"db:/maria/database/src", kTable, "db:/maria"},
      {"db:/lite", kTable, "db:/root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const TFileEntryArray tables = ListDatabaseEntries(row.path);
    // The parent link and the fixture table; a table that another test forgot to drop would fail
    // here.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].FullPath, row.parent);
    EXPECT_EQ(tables[1].Name, row.table);
    EXPECT_EQ(tables[1].Kind, TItemKind::ikFile);
    // A listed path must already be in normal form, so the quote and blanks in the table's name
    // have to come through path building and parsing unchanged.
    EXPECT_EQ(NormalizeDatabasePath(tables[1].FullPath), tables[1].FullPath);
  }
  // A path below a table and a connection that is not configured both throw instead of giving an
  // empty list.
  EXPECT_THROW(ListDatabaseEntries("db:/lite/table/x"), EError);
  EXPECT_THROW(ListDatabaseEntries("db:/gone"), EError);
}

TEST_F(DbEnginesTest, TablesCopyBetweenEveryPairOfEnginesWithRowsIntact) {
  const TEndpoint sources[] = {{"lite", "", kTable}, {"pg", "src", "public." + kTable}, {"maria", "src", kTable}};
  // The targets are a second file and the "dst" databases, so even a copy within one engine has a
  // source and a target that differ.
  const TEndpoint targets[] = {{"lite2", "", kTable}, {"pg", "dst", "public." + kTable}, {"maria", "dst", kTable}};
  for (const TEndpoint& source : sources) {
    for (const TEndpoint& target : targets) {
      SCOPED_TRACE(source.Key + " -> " + target.Key);
      const std::string targetPath =
          target.Database.empty() ? "db:/" + target.Key : BuildDatabaseNamePath(target.Key, target.Database);
      // Create mode needs a free name. Each pass drops its copy at the end, so the next source
      // finds the same target empty again.
      ASSERT_FALSE(DatabaseTargetTableExists(targetPath, target.Table));
      std::string message;
      ASSERT_TRUE(CopyDatabaseTableToTarget(TablePathOf(source.Key, source.Database, source.Table), targetPath,
                                            TDatabaseTableCopyMode::dtcmCreate, message));
      // MariaDB can name both of its databases in one statement, so the server copies by itself
      // and the message gives no row count. A PostgreSQL session is bound to one database, so the
      // pair "pg" to "pg" still moves rows and counts them.
      if (source.Key == "maria" && target.Key == "maria")
        EXPECT_EQ(message, "Copied table \"" + kTable + "\" using MySQL server-side copy.");
      else
        EXPECT_EQ(message, "Copied table \"" + source.Table + "\" with 1001 row(s).");
      ASSERT_TRUE(DatabaseTargetTableExists(targetPath, target.Table));
      ExpectRowsIntact(target.Key, target.Database, target.Table);
      ASSERT_TRUE(DropDatabaseTablePath(TablePathOf(target.Key, target.Database, target.Table), message));
    }
  }
}

namespace {

// The awkward values of one row read back as text, the same for every engine:
// exact numbers without trailing zeros, bytes as their length.
std::vector<std::string> ExactRows(const std::string& key, const std::string& database, const std::string& table) {
  TDbConnection c(Configured(key), database);
  c.Connect();
  const Engine e = c.Dialect();
  // The cast is done by the server, so the driver cannot turn a long decimal into a double or
  // reformat a time before it is compared. SQLite needs none here: its values are read as they are
  // stored.
  const auto text = [e, &c](const char* column) {
    const std::string q = c.QuotePart(column);
    return e == Engine::dcePostgreSQL ? q + "::text" : e == Engine::dceMySQL ? "cast(" + q + " as char)" : q;
  };
  // MariaDB's length counts bytes and not characters, and SQLite's does so for a blob, so the
  // three results agree. An empty blob gives 0 where a null gives NULL.
  const std::string length = e == Engine::dcePostgreSQL ? "octet_length" : "length";
  QSqlQuery q = c.Open("select id, " + text("big") + ", " + text("amount") + ", " + text("at") + ", " + text("tm") +
                       ", " + text("flag") + ", " + length + "(" + c.QuotePart("data") + ") from " + c.Quote(table) +
                       " order by id");
  std::vector<std::string> rows;
  while (q.next()) {
    std::vector<std::string> cells;
    for (int i = 0; i < 7; ++i) {
      std::string cell = q.value(i).isNull() ? "NULL" : q.value(i).toString().toStdString();
      // Engines pad the amount to its ten decimals: "1.5000000000" becomes "1.5", and
      // "2.0000000000" first "2." and then "2". Without a point nothing is cut, or 100 would turn
      // into 1. The times are not trimmed, so their six digits must match as they are.
      if (i == 2 && cell.find('.') != std::string::npos) {
        cell.erase(cell.find_last_not_of('0') + 1);
        if (cell.back() == '.') cell.pop_back();
      }
      cells.push_back(cell);
    }
    rows.push_back(Join(cells, "|"));
  }
  return rows;
}

}  // namespace

// 64-bit integers, exact numbers, fractional seconds, tinyint(1) and an empty
// blob arrive as they were, between every pair of engines; a value the
// target cannot take stops the copy before any table is left behind.
TEST_F(DbEnginesTest, CopiesCarryEveryValueExactlyOrRefuse) {
  // SQLite has no exact decimal type and would keep thirty digits as a rounded double, so its
  // amount is 1.5. The servers' amount has 20 digits before the point and 10 after it, far more
  // than a double can carry.
  struct Source {
    std::string Key, Database, Table, Create, Amount;
  } sources[] = {
      {"lite", "", "exact",
       "create table exact (id integer, big integer, amount decimal(38,10), at timestamp, tm time, flag tinyint(1), "
       "data blob)", "1.5"},
      {"pg", "src", "public.exact",
       "create table exact (id integer, big bigint, amount numeric(38,10), at timestamp(6), tm time(6), flag "
       "smallint, data bytea)", "12345678901234567890.1234567891"},
      {"maria", "src", "exact",
       "create table exact (id integer, big bigint, amount decimal(38,10), at datetime(6), tm time(6), flag "
       "tinyint(1), data blob)", "12345678901234567890.1234567891"},
  };
  const TEndpoint targets[] = {{"lite2", "", "exact"}, {"pg", "dst", "public.exact"}, {"maria", "dst", "exact"}};
  for (const Source& source : sources) {
    // PostgreSQL reads x'' as a bit string and not as bytes, so it needs its own way to write an
    // empty value.
    const std::string emptyBytes = source.Key == "pg" ? "''::bytea" : "x''";
    {
      // The block ends this connection before the copies start.
      TDbConnection c(Configured(source.Key), source.Database);
      c.Connect();
      c.Exec(source.Create);
      // The integer is the largest signed 64-bit value, which a double would round up by one. The
      // flag is 5 so that reading tinyint(1) as a boolean would show, since that would give 1.
      c.Exec("insert into exact values (1, 9223372036854775807, " + source.Amount +
             ", '2024-01-02 03:04:05.123456', '03:04:05.123456', 5, " + emptyBytes + ")");
      // Leaves every column but the id null, the counterpart to the empty blob in row 1.
      c.Exec("insert into exact (id) values (2)");
    }
    const std::vector<std::string> expected = {
        "1|9223372036854775807|" + source.Amount + "|2024-01-02 03:04:05.123456|03:04:05.123456|5|0",
        "2|NULL|NULL|NULL|NULL|NULL|NULL"};
    // Checks the source first, so that a value the source engine changed on insert is not blamed
    // on a copy.
    ASSERT_EQ(ExactRows(source.Key, source.Database, "exact"), expected) << source.Key;
    for (const TEndpoint& target : targets) {
      SCOPED_TRACE(source.Key + " -> " + target.Key);
      const std::string targetPath =
          target.Database.empty() ? "db:/" + target.Key : BuildDatabaseNamePath(target.Key, target.Database);
      std::string message;
      ASSERT_TRUE(CopyDatabaseTableToTarget(TablePathOf(source.Key, source.Database, source.Table), targetPath,
                                            TDatabaseTableCopyMode::dtcmCreate, message));
      EXPECT_EQ(ExactRows(target.Key, target.Database, target.Table), expected);
      // The same copy over the table just made: the result has to be two rows again, not four.
      ASSERT_TRUE(CopyDatabaseTableToTarget(TablePathOf(source.Key, source.Database, source.Table), targetPath,
                                            TDatabaseTableCopyMode::dtcmReplace, message));
      EXPECT_EQ(ExactRows(target.Key, target.Database, target.Table), expected);
      ASSERT_TRUE(DropDatabaseTablePath(TablePathOf(target.Key, target.Database, target.Table), message));
    }
    std::string message;
    ASSERT_TRUE(DropDatabaseTablePath(TablePathOf(source.Key, source.Database, source.Table), message));
  }
  // SQLite keeps any value in an integer column; the server refuses it and no table stays.
  {
    TDbConnection c(Configured("lite"), "");
    c.Connect();
    c.Exec("create table odd (n integer)");
    // A valid row goes ahead of the bad one, so the refusal concerns a table with usable rows in
    // it too.
    c.Exec("insert into odd values (1), ('not a number')");
  }
  for (const TEndpoint& target : {TEndpoint{"pg", "dst", "public.odd"}, TEndpoint{"maria", "dst", "odd"}}) {
    SCOPED_TRACE(target.Key);
    std::string message;
    EXPECT_THROW(CopyDatabaseTableToTarget(TablePathOf("lite", "", "odd"), BuildDatabaseNamePath(target.Key, target.Database),
                                           TDatabaseTableCopyMode::dtcmCreate, message),
                 EError);
    // Create mode failed, so neither half the rows nor an empty table may remain under the name.
    EXPECT_FALSE(DatabaseTargetTableExists(BuildDatabaseNamePath(target.Key, target.Database), target.Table));
  }
  // A replace that fails keeps the table it was to replace, also on MariaDB, which commits drops at once.
  for (const TEndpoint& target : {TEndpoint{"pg", "dst", "public.odd"}, TEndpoint{"maria", "dst", "odd"}}) {
    SCOPED_TRACE(target.Key);
    // This connection stays open across the failing copy, but no transaction is started on it that
    // could make the copy wait for the table.
    TDbConnection c(Configured(target.Key), target.Database);
    c.Connect();
    c.Exec("create table odd (n integer)");
    c.Exec("insert into odd values (7)");
    std::string message;
    EXPECT_THROW(CopyDatabaseTableToTarget(TablePathOf("lite", "", "odd"), BuildDatabaseNamePath(target.Key, target.Database),
                                           TDatabaseTableCopyMode::dtcmReplace, message),
                 EError);
    QSqlQuery q = c.Open("select n from odd");
    ASSERT_TRUE(q.next());
    // The old row alone, with nothing after it: a row 1 from the failed replace would show up here
    // or at the next call.
    EXPECT_EQ(q.value(0).toInt(), 7);
    EXPECT_FALSE(q.next());
    // Ends the open result first, so that the drop on the same connection does not meet a query
    // still reading the table.
    q = QSqlQuery();
    c.Exec("drop table odd");
  }
  std::string message;
  ASSERT_TRUE(DropDatabaseTablePath(TablePathOf("lite", "", "odd"), message));
}

TEST_F(DbEnginesTest, CopyModesAppendReplaceAndRefuseSelfReplace) {
  std::string message;
  const std::string source = TablePathOf("lite", "", kTable);
  // The target resolves to the source table itself; a replace there would remove the very rows it
  // has to read.
  EXPECT_THROW(CopyDatabaseTableToTarget(source, "db:/lite", TDatabaseTableCopyMode::dtcmReplace, message), EError);
  ASSERT_TRUE(CopyDatabaseTableToTarget(source, "db:/lite2", TDatabaseTableCopyMode::dtcmCreate, message));
  ASSERT_TRUE(CopyDatabaseTableToTarget(source, "db:/lite2", TDatabaseTableCopyMode::dtcmAppend, message));
  EXPECT_EQ(message, "Appended table \"" + kTable + "\" with 1001 row(s).");
  // Two copies of 1001 rows. The count is taken with Sqlite3Cli on the file, so it does not rest
  // on the session code that wrote the rows.
  EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "b.db", "select count(*) from \"it's a t\""), "2002\n");
  ASSERT_TRUE(CopyDatabaseTableToTarget(source, "db:/lite2", TDatabaseTableCopyMode::dtcmReplace, message));
  EXPECT_EQ(message, "Replaced table \"" + kTable + "\" with 1001 row(s).");
  // Back from 2002 rows to exactly the fixture, so the replace kept none of the appended ones.
  ExpectRowsIntact("lite2", "", kTable);
  // A failed copy commits nothing on the target: the create mode meets the existing table.
  EXPECT_THROW(CopyDatabaseTableToTarget(source, "db:/lite2", TDatabaseTableCopyMode::dtcmCreate, message), EError);
  ExpectRowsIntact("lite2", "", kTable);
  ASSERT_TRUE(DropDatabaseTablePath(TablePathOf("lite2", "", kTable), message));
}

TEST_F(DbEnginesTest, SqlExportRunsBackIntoItsEngineAndCsvRoundTripsText) {
  const TEndpoint sources[] = {{"lite", "", kTable}, {"pg", "src", "public." + kTable}, {"maria", "src", kTable}};
  const TEndpoint targets[] = {{"lite2", "", kTable}, {"pg", "dst", "public." + kTable}, {"maria", "dst", kTable}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sources[i].Key);
    const std::string targetPath = targets[i].Database.empty()
                                       ? "db:/" + targets[i].Key
                                       : BuildDatabaseNamePath(targets[i].Key, targets[i].Database);
    // One folder for each engine lets the files keep the same short names, which the messages and
    // the CSV import's table name repeat.
    const std::string sqlFile = *DbServers()->Files / (sources[i].Key + "/export.sql");
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(TablePathOf(sources[i].Key, sources[i].Database, sources[i].Table), sqlFile,
                                          TDatabaseTableExportFormat::dtefSQL, message));
    EXPECT_EQ(message, "Exported table \"" + sources[i].Table + "\" to \"" + sqlFile + "\" with 1001 row(s).");
    ASSERT_TRUE(ExecuteSqlFileInDatabase(sqlFile, targetPath, message));
    // One create and 1001 inserts. The names in the rows hold semicolons, quotes and line breaks,
    // so a reader that split the script inside a literal would arrive at another number.
    EXPECT_EQ(message, "Executed 1002 SQL statement(s) from \"export.sql\".");
    ExpectRowsIntact(targets[i].Key, targets[i].Database, targets[i].Table);
    ASSERT_TRUE(DropDatabaseTablePath(TablePathOf(targets[i].Key, targets[i].Database, targets[i].Table), message));

    const std::string csvFile = *DbServers()->Files / (sources[i].Key + "/rows.csv");
    ASSERT_TRUE(ExportDatabaseTableToFile(TablePathOf(sources[i].Key, sources[i].Database, sources[i].Table), csvFile,
                                          TDatabaseTableExportFormat::dtefCSV, message));
    // With an empty table name the import names the table after the file, here "rows".
    ASSERT_TRUE(ImportCsvFileToDatabase(csvFile, targetPath, "", message));
    EXPECT_EQ(message, "Imported \"rows.csv\" as table \"rows\" with 1001 row(s).");
    TDbConnection c(Configured(targets[i].Key), targets[i].Database);
    c.Connect();
    QSqlQuery q = c.Open("select id, name from " + c.Quote("rows") + " order by " + c.Quote("id"));
    std::vector<std::pair<long long, QString>> seen;
    while (q.next()) seen.emplace_back(q.value(0).toLongLong(), q.value(1).toString());
    ASSERT_EQ(seen.size(), 1001u);
    // The ids may have been imported as text, which a database sorts as 1, 10, 100; sorting the
    // parsed numbers puts row r at index r - 1.
    std::sort(seen.begin(), seen.end());
    for (int r = 1; r <= kRows; ++r) {
      ASSERT_EQ(seen[r - 1].first, r);
      // A null and an empty text both come back empty; line breaks come back as they were.
      ASSERT_EQ(seen[r - 1].second, ExpectedRow(r).Name.toString()) << r;
    }
    q = QSqlQuery();
    c.Exec("drop table " + c.Quote("rows"));
  }
}

TEST_F(DbEnginesTest, CreateExistsAndDropAtDatabasePaths) {
  std::string created, message;
  // Refusals that a user can cause come back as false with a message and not as an exception. A
  // blank name counts as empty.
  EXPECT_FALSE(CreateDatabaseAtPath("db:/lite", "x", created, message));
  EXPECT_EQ(message, "Creating databases is not available for this connection type.");
  EXPECT_FALSE(CreateDatabaseAtPath("db:/pg", " ", created, message));
  EXPECT_EQ(message, "Enter a database name.");
  for (const std::string key : {"pg", "maria"}) {
    SCOPED_TRACE(key);
    // The name holds both the double quote, with which PostgreSQL quotes names, and MariaDB's
    // backtick, so on either server one of them has to be doubled inside the quoted name.
    ASSERT_TRUE(CreateDatabaseAtPath("db:/" + key, "new \"db`", created, message));
    EXPECT_EQ(message, "Created database \"new \"db`\".");
    EXPECT_EQ(created, BuildDatabaseNamePath(key, "new \"db`"));
    // The calls below write the table's path into created, so the database's path is kept aside.
    const std::string database = created;
    ASSERT_TRUE(CreateDatabaseTableAtPath(database, "t 'x'", created, message)) << message;
    EXPECT_EQ(message, "Created table \"t 'x'\".");
    // The path is built from the name as it was typed; on PostgreSQL it needs no "public." in
    // front to be resolved.
    EXPECT_EQ(created, BuildDatabaseTablePath(key, "new \"db`", "t 'x'"));
    EXPECT_FALSE(CreateDatabaseTableAtPath(database, "t 'x'", created, message));
    EXPECT_EQ(message, "A table with that name already exists.");
    EXPECT_TRUE(DatabaseTargetTableExists(database, "t 'x'"));
    // Just the table goes. The new database stays for the rest of the run, so no test may count on
    // an exact number of databases on these servers.
    ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(key, "new \"db`", "t 'x'"), message));
    EXPECT_EQ(message, "Dropped table \"t 'x'\".");
    EXPECT_FALSE(DatabaseTargetTableExists(database, "t 'x'"));
  }
}

TEST_F(DbEnginesTest, OdbcSourcesListAndCopyWithTheirOwnDialect) {
  // Goes through ODBC into the data source's own file, odbc.db, so the tables of "lite" and
  // "lite2" are not touched.
  FillSource("odbc-lite", "", 1001);
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  settings.DatabaseConnections.push_back(OdbcEntry("odbc-lite-plain", "tv_lite"));
  // OdbcEntry sets "dst" for every source, so the case without a database name has to be made
  // here.
  settings.DatabaseConnections.back().DatabaseName.clear();
  ConfigureDatabaseConnections(settings);
  // Without a database name the single-file source shows its tables at once.
  const TFileEntryArray plain = ListDatabaseEntries("db:/odbc-lite-plain");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].FullPath, BuildDatabaseTablePath("odbc-lite-plain", kTable));
  // Removes the extra entry again before the standard "odbc-lite" is listed.
  Configure();
  const TFileEntryArray tables = ListDatabaseEntries("db:/odbc-lite");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[1].Name, kTable);
  std::string message;
  // More rows than one page: the copy reads them in one pass, not by pages.
  ASSERT_TRUE(CopyDatabaseTableToTarget(TablePathOf("odbc-lite", "", kTable), "db:/lite2",
                                        TDatabaseTableCopyMode::dtcmCreate, message));
  ExpectRowsIntact("lite2", "", kTable);
  ASSERT_TRUE(DropDatabaseTablePath(TablePathOf("lite2", "", kTable), message));
  for (const std::string key : {"odbc-pg", "odbc-maria"}) {
    SCOPED_TRACE(key);
    // The target path names no database, so the table lands in the one the entry and its data
    // source give. The check below reads it back with "dst" spelled out, which shows that this is
    // the same place.
    ASSERT_TRUE(CopyDatabaseTableToTarget(TablePathOf("lite", "", kTable), "db:/" + key,
                                          TDatabaseTableCopyMode::dtcmCreate, message));
    ExpectRowsIntact(key, "dst", kTable);
    ASSERT_TRUE(DropDatabaseTablePath(TablePathOf(key, "", kTable), message));
  }
}

// An ODBC listing shows the data source's own database only: not the other
// databases of the MariaDB server, not PostgreSQL's system views.
TEST_F(DbEnginesTest, OdbcListingsShowOnlyTheDataSourcesOwnTables) {
  for (const std::string key : {"odbc-pg", "odbc-maria"}) {
    SCOPED_TRACE(key);
    const bool pg = key == "odbc-pg";
    // A native connection to the same database creates the table and supplies the expected list,
    // so the ODBC listing is measured against the engine's own.
    TDbConnection own(Configured(pg ? "pg" : "maria"), "dst");
    own.Connect();
    own.Exec("create table listed_here (id integer)");
    std::vector<std::string> expected;
    // The expectation is read from the server and not written down, so tables that other tests
    // have in "dst" do no harm.
    QSqlQuery q = own.Open(pg ? TableListSql(Engine::dcePostgreSQL) : TableListSql(Engine::dceMySQL));
    while (q.next()) expected.push_back(q.value(0).toString().toStdString());
    q = QSqlQuery();
    std::vector<std::string> listed;
    for (const TFileEntry& e : ListDatabaseEntries("db:/" + key))
      if (!e.IsParentLink) listed.push_back(e.Name);
    // The two lists may come in different orders; what counts is that they hold the same names.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // Two empty lists would be equal as well; this makes sure that the new table was really seen.
    EXPECT_NE(std::find(listed.begin(), listed.end(), pg ? "public.listed_here" : "listed_here"), listed.end());
    own.Exec("drop table listed_here");
  }
}

// User names and passwords holding ";", "}" and "=" log in through ODBC and
// add no attribute of their own (the data source's database stays).
TEST_F(DbEnginesTest, OdbcLoginsCarryAwkwardUserNamesAndPasswords) {
  // In a connection string a semicolon ends an attribute and a closing brace ends a braced value.
  // If either got through unescaped, the rest of this text would be read as an attribute that
  // selects "src".
  const std::string password = "p;w}d{=x;DATABASE=src";
  struct Login {
    std::string Key, User;
  } logins[] = {{"odbc-pg", "odbc_user"}, {"odbc-maria", "odbc;user}"}};
  DbServers()->Postgres->Psql("dst", "create role odbc_user login password '" + password + "'");
  // The user may enter both databases. Had it no rights on "src", a password that switched the
  // database would end in a refused login instead of showing in database() below.
  DbServers()->Maria->Client("create user 'odbc;user}'@'%' identified by '" + password +
                          "'; grant all on dst.* to 'odbc;user}'@'%'; grant all on src.* to 'odbc;user}'@'%';");
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  for (const Login& login : logins) {
    // A reference into the settings' own list, so the two assignments change the entry that is
    // configured afterwards.
    TDatabaseConnectionEntry& e =
        settings.DatabaseConnections[static_cast<std::size_t>(FindDatabaseConnectionIndex(settings, login.Key))];
    e.UserName = login.User;
    e.Password = password;
  }
  ConfigureDatabaseConnections(settings);
  for (const Login& login : logins) {
    SCOPED_TRACE(login.Key);
    // No database is asked for here, so the name read below comes from the entry and its data
    // source.
    TDbConnection c(Configured(login.Key), "");
    ASSERT_NO_THROW(c.Connect());
    QSqlQuery q = c.Open(login.Key == "odbc-pg" ? "select current_user, current_database()"
                                                : "select current_user(), database()");
    ASSERT_TRUE(q.next());
    // MariaDB's current_user() adds "@" and the host, so just the beginning is compared with the
    // login's name.
    EXPECT_EQ(q.value(0).toString().toStdString().substr(0, login.User.size()), login.User);
    EXPECT_EQ(q.value(1).toString().toStdString(), "dst");
  }
  // Restores the standard logins, which the other ODBC tests use.
  Configure();
}

// Dotted names are one name outside PostgreSQL: tables, copies, exports,
// the grid, the schema editor and a CSV import named after its file.
TEST_F(DbEnginesTest, DottedNamesWorkOnSqliteAndMariaDb) {
  TTempDir folder;
  const std::string csv = folder / "sales.2024.csv";
  WriteTextFile(csv, "id,name\r\n1,a\r\n");
  // PostgreSQL names its tables schema.table: the file's name goes whole into the default schema.
  struct Place {
    std::string Key, Database, Path, Table;
  } places[] = {{"lite", "", "db:/lite", "sales.2024"},
                {"maria", "src", "db:/maria/database/src", "sales.2024"},
                {"pg", "src", "db:/pg/database/src", "public.sales.2024"}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.Key);
    std::string message;
    ASSERT_TRUE(ImportCsvFileToDatabase(csv, place.Path, "", message)) << message;
    EXPECT_EQ(message, "Imported \"sales.2024.csv\" as table \"" + place.Table + "\" with 1 row(s).");
    const std::string table = TablePathOf(place.Key, place.Database, place.Table);
    bool listed = false;
    // Compares whole paths: the listing must produce the same path that the test builds from the
    // name, or a table picked in a pane could not be opened.
    for (const TFileEntry& e : ListDatabaseEntries(place.Path)) listed = listed || e.FullPath == table;
    EXPECT_TRUE(listed);
    TDatabaseTableGrid grid(table);
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 1);
    // Row 0, column 1 is the name; "a" becomes "b". The export below has to show "b", which proves
    // that Apply reached the dotted table and not one called "2024" in some schema "sales".
    grid.SetValue(0, 1, QString("b"));
    grid.Apply();
    TDatabaseTableSchemaEditor editor(table);
    editor.Refresh();
    EXPECT_EQ(editor.Fields().size(), 2u);
    ASSERT_TRUE(
        ExportDatabaseTableToFile(table, folder / (place.Key + ".csv"), TDatabaseTableExportFormat::dtefCSV, message));
    // The header is quoted while the plain values are not.
    EXPECT_EQ(ReadTextFile(folder / (place.Key + ".csv")), "\"id\",\"name\"\r\n1,b\r\n");
    // Each copy goes to PostgreSQL, the one engine here where a dot separates schema and table, so
    // the dotted name must arrive whole behind "public.".
    ASSERT_TRUE(CopyDatabaseTableToTarget(table, "db:/pg/database/dst", TDatabaseTableCopyMode::dtcmCreate, message))
        << message;
    ASSERT_TRUE(DropDatabaseTablePath(TablePathOf("pg", "dst", "public.sales.2024"), message));
    // Dropped at the end of each pass; the sources "lite" and "src" have to hold just the fixture
    // for the listing tests.
    ASSERT_TRUE(DropDatabaseTablePath(table, message));
  }
}

// The export file appears whole under its name, and only while that name is
// free: a link or file that stands there (however late it came) is neither
// followed nor replaced but named, or the export takes the next free name;
// an export that fails leaves no file.
TEST_F(DbEnginesTest, ExportsAppearWholeUnderAFreeNameAndLeaveNothingOnFailure) {
  TTempDir folder;
  WriteTextFile(folder / "victim.txt", "keep");
  // The link leads to a file that exists, so an export that opened the name for writing would go
  // through it and overwrite "victim.txt".
  ASSERT_EQ(::symlink((folder / "victim.txt").c_str(), (folder / "out.csv").c_str()), 0);
  std::string message, written;
  try {
    ExportDatabaseTableToFile(TablePathOf("lite", "", kTable), folder / "out.csv", TDatabaseTableExportFormat::dtefCSV,
                              message);
    ADD_FAILURE() << "exported over the link: " << message;
  } catch (const ETargetExists& e) {
    // The exception carries the path in the way, so a caller can name it. An exception of another
    // type is not caught here and fails the test.
    EXPECT_EQ(e.Target, folder / "out.csv");
  }
  // The same name again, but now the export may pick a numbered one: "out.csv" is taken by the
  // link, so the next is "out (2).csv", reported through written.
  ASSERT_TRUE(ExportDatabaseTableToFile(TablePathOf("lite", "", kTable), folder / "out.csv",
                                        TDatabaseTableExportFormat::dtefCSV, message,
                                        TDatabaseExportPublish::depNumberedName, &written));
  EXPECT_EQ(written, folder / "out (2).csv");
  EXPECT_NE(message.find("\"" + written + "\""), std::string::npos) << message;
  EXPECT_EQ(ReadTextFile(folder / "victim.txt"), "keep");
  struct stat info {};
  // lstat looks at the link itself; stat would follow it to the victim and could not tell whether
  // the link had been replaced.
  ASSERT_EQ(::lstat((folder / "out.csv").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // rfind with position 0 can match at the beginning alone, so this is a test for "starts with".
  EXPECT_EQ(ReadTextFile(written).rfind("\"id\",\"name\",\"data\",\"amount\"\r\n", 0), 0u);

  // The view fails at its 500th row, after the first rows were read.
  {
    TDbConnection c(Configured("lite"), "");
    c.Connect();
    // The subtraction gives the smallest 64-bit integer, which has no positive counterpart, so
    // SQLite's abs() raises an overflow error. The 499 rows before it are ordinary numbers.
    c.Exec("create view failing as with recursive c(n) as (select 1 union all select n + 1 from c where n < 1000) "
           "select case when n = 500 then abs(-9223372036854775807 - 1) else n end as n from c");
  }
  for (const auto format : {TDatabaseTableExportFormat::dtefCSV, TDatabaseTableExportFormat::dtefSQL}) {
    EXPECT_THROW(ExportDatabaseTableToFile(TablePathOf("lite", "", "failing"), folder / "failing.txt", format, message),
                 EError);
    EXPECT_FALSE(PathExists(folder / "failing.txt"));
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // The complete folder is compared, so a half-written file left under a temporary name would show
  // too. The blank sorts before the dot, which puts "out (2).csv" first.
  EXPECT_EQ(names, (std::vector<std::string>{"out (2).csv", "out.csv", "victim.txt"}));
  TDbConnection c(Configured("lite"), "");
  c.Connect();
  // The view would otherwise stand in the listing of "lite", where other tests expect the fixture
  // alone.
  c.Exec("drop view failing");
}

TEST_F(DbEnginesTest, TunnelThroughLoopbackSshdIsStartedOnceAndRestartedWhenChanged) {
  // The server's own folder comes first in the search path, so its ssh is found before any other
  // one on the machine.
  TScopedEnvironment path("PATH", DbServers()->Ssh->BinFolder() + ":" + std::getenv("PATH"));
  const TFileEntryArray databases = ListDatabaseEntries("db:/pg-ssh");
  // More than the parent link, so at least one database came through the tunnel.
  ASSERT_GT(databases.size(), 1u);
  const pid_t first = RunningSshTunnelProcess("pg-ssh");
  ASSERT_NE(first, 0);
  const TFileEntryArray tables = ListDatabaseEntries("db:/pg-ssh/database/src");
  ASSERT_EQ(tables.size(), 2u);
  // The same process id means that the second listing used the running tunnel and did not start
  // another.
  EXPECT_EQ(RunningSshTunnelProcess("pg-ssh"), first);
  for (const std::string& arg : SshTunnelArguments({"k", "h", 22, "u", "", 1, "t", 2}))
    EXPECT_EQ(arg.find("secret"), std::string::npos);

  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  // The tunnel's entry is the last one; with a new local port the running process no longer fits
  // it.
  settings.DatabaseConnections.back().SshLocalPort = FreeLoopbackPort();
  ConfigureDatabaseConnections(settings);
  ASSERT_EQ(ListDatabaseEntries("db:/pg-ssh/database/src").size(), 2u);
  const pid_t second = RunningSshTunnelProcess("pg-ssh");
  EXPECT_NE(second, 0);
  // A second process shows that the change took effect; keeping the first would leave the forward
  // on the old port.
  EXPECT_NE(second, first);
  Configure();
}

// A tunnel is waited for while ssh logs in, however long a busy machine
// makes that (here ssh starts twelve seconds late); one whose ssh ends
// before the forward is open fails with ssh's own words, not with a refused
// connection to the local port.
TEST_F(DbEnginesTest, ASlowTunnelIsWaitedForAndOneThatCannotOpenSaysWhy) {
  const TTempDir bin;
  // The script passes its arguments on unchanged. exec replaces the shell with ssh under the same
  // process id, so the process that was started is the tunnel itself. The full path keeps the
  // script from finding itself, since its own folder stands first in the search path.
  WriteTextFile(bin / "ssh", "#!/bin/sh\nsleep 12\nexec " + DbServers()->Ssh->BinFolder() + "/ssh \"$@\"\n");
  ::chmod((bin / "ssh").c_str(), 0755);
  {
    TScopedEnvironment path("PATH", bin.Path() + ":" + std::getenv("PATH"));
    // A tunnel left running by an earlier listing would be used again, and the slow ssh would not
    // be started at all.
    StopAllSshTunnels();
    EXPECT_EQ(ErrorOf([] { ListDatabaseEntries("db:/pg-ssh"); }), "");
    EXPECT_NE(RunningSshTunnelProcess("pg-ssh"), 0);
  }
  TScopedEnvironment path("PATH", DbServers()->Ssh->BinFolder() + ":" + std::getenv("PATH"));
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  // The public half of the key cannot sign a login, so the server refuses it. It also makes the
  // entry differ from that of the tunnel still running, so a new ssh has to be started.
  settings.DatabaseConnections.back().SshPrivateKeyPath = DbServers()->Ssh->KeyFile() + ".pub";
  ConfigureDatabaseConnections(settings);
  const std::string refused = ErrorOf([] { ListDatabaseEntries("db:/pg-ssh"); });
  // The first text is the tool's own opening and the second comes from ssh, so the message has to
  // carry both.
  EXPECT_NE(refused.find("SSH tunnel failed: "), std::string::npos) << refused;
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  // Neither the refused ssh nor the tunnel from before may still count as running for this
  // connection.
  EXPECT_EQ(RunningSshTunnelProcess("pg-ssh"), 0);
  Configure();
}

namespace {

// Answers the questions in order and records them.
class TScriptedPrompter : public IDatabaseOperationPrompter {
public:
  // Must hold at least as many answers as there will be questions: Ask takes the first one without
  // looking whether the list is empty. A call for which nothing was put in is therefore expected
  // to ask nothing.
  std::vector<TDbPromptAnswer> Answers;
  std::vector<std::string> Texts;
  // Captions alone, from both kinds of question in the order they came.
  std::vector<std::string> Asked;
  TDbPromptAnswer Ask(const std::string& caption, const std::string&, bool) override {
    Asked.push_back(caption);
    TDbPromptAnswer a = Answers.front();
    Answers.erase(Answers.begin());
    return a;
  }
  bool AskText(const std::string& caption, const std::string&, std::string& answer) override {
    Asked.push_back(caption);
    answer = Texts.front();
    Texts.erase(Texts.begin());
    return true;
  }
  // Runs before each piece of work: another program's hand at that moment.
  std::function<void()> BeforeWork;
  // Runs the work at once on the calling thread, so an exception from it reaches the pane
  // operation directly.
  void RunWork(const std::string&, const std::function<void()>& work) override {
    if (BeforeWork) BeforeWork();
    work();
  }
};

// Tables are listed as files too, so in a mixed selection it is the path that tells a table from a
// file on disk.
TFileEntry EntryOf(const std::string& name, const std::string& path) {
  TFileEntry e;
  e.Name = name;
  e.FullPath = path;
  e.Kind = TItemKind::ikFile;
  return e;
}

}  // namespace

TEST_F(DbEnginesTest, PaneCopyAsksOnConflictExportsImportsAndDrops) {
  const TFileEntry table = EntryOf(kTable, TablePathOf("lite", "", kTable));
  TScriptedPrompter prompter;
  // No answer is in the list: with the name free on the target, the copy must go through without a
  // question.
  TDbOperationResult r = CopyDatabaseItems({table}, "db:/lite2", prompter);
  EXPECT_EQ(r.StatusText, "Copied 1 database table(s) to lite2");
  // The answer No to the conflict means append, hence 2002 rows below and not an untouched table.
  prompter.Answers = {TDbPromptAnswer::dpaNo};
  r = CopyDatabaseItems({table}, "db:/lite2", prompter);
  EXPECT_EQ(prompter.Asked, (std::vector<std::string>{"Database table exists"}));
  EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "b.db", "select count(*) from \"it's a t\""), "2002\n");

  TTempDir folder;
  // Takes the plain name, so the export has to go to "(2)".
  WriteTextFile(folder / (kTable + ".csv"), "taken");
  // For an export the question is about the format: Yes gives CSV here, and No gives SQL further
  // down.
  prompter.Answers = {TDbPromptAnswer::dpaYes};
  r = CopyDatabaseItems({table}, folder.Path(), prompter);
  const std::string exported = folder / (kTable + " (2).csv");
  // The status names the file the export took, not only its folder.
  EXPECT_EQ(r.StatusText, "Exported table \"" + kTable + "\" to \"" + exported + "\" with 1001 row(s).");
  EXPECT_NE(ReadTextFile(exported).find("\"id\",\"name\",\"data\",\"amount\"\r\n1,"), std::string::npos);
  // A file that takes the chosen name while the export runs stays as it is;
  // the export takes the next free name.
  prompter.Answers = {TDbPromptAnswer::dpaYes};
  // Works between the choice of the name and the export: "(3)" is still free when it is chosen and
  // taken when the file is to appear, so the export has to move on to "(4)".
  prompter.BeforeWork = [&] { WriteTextFile(folder / (kTable + " (3).csv"), "late"); };
  r = CopyDatabaseItems({table}, folder.Path(), prompter);
  prompter.BeforeWork = nullptr;
  EXPECT_EQ(r.StatusText,
            "Exported table \"" + kTable + "\" to \"" + (folder / (kTable + " (4).csv")) + "\" with 1001 row(s).");
  EXPECT_EQ(ReadTextFile(folder / (kTable + " (3).csv")), "late");
  EXPECT_EQ(ReadTextFile(folder / (kTable + " (4).csv")), ReadTextFile(exported));
  prompter.Answers = {TDbPromptAnswer::dpaNo};
  // One answer covers both tables. The same table twice gives one name twice, so the second file
  // takes a number within the same call.
  r = CopyDatabaseItems({table, table}, folder.Path(), prompter);
  EXPECT_EQ(r.StatusText, "Exported 2 database table(s) to " + folder.Path() + ": \"" + kTable + ".sql\", \"" + kTable +
                              " (2).sql\"");

  // The answer to the question for the new table's name.
  prompter.Texts = {"from_csv"};
  r = CopyDatabaseItems({EntryOf("x.csv", exported)}, "db:/lite2", prompter);
  EXPECT_EQ(r.StatusText, "Database import complete: 1 CSV table(s), 0 SQL file(s).");
  EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "b.db", "select count(*) from from_csv"), "1001\n");

  // Both lists of answers are used up by now, so the refusal of a mixed selection has to come
  // before any question.
  r = CopyDatabaseItems({table, EntryOf("x.csv", exported)}, "db:/lite2", prompter);
  EXPECT_EQ(r.Message, "Copy database tables separately from normal files and directories.");
  r = DropDatabaseTables({EntryOf("x.csv", exported), EntryOf(kTable, TablePathOf("lite2", "", kTable))}, prompter);
  EXPECT_EQ(r.Message, "Database tables must be deleted separately from files and folders.");
  // A single Yes confirms the drop of both tables.
  prompter.Answers = {TDbPromptAnswer::dpaYes};
  r = DropDatabaseTables({EntryOf(kTable, TablePathOf("lite2", "", kTable)),
                          EntryOf("from_csv", TablePathOf("lite2", "", "from_csv"))},
                         prompter);
  EXPECT_TRUE(r.Done);
  EXPECT_FALSE(r.IsError) << r.Message;
  // Just the parent link remains; later copies to "lite2" in create mode need the names free.
  EXPECT_EQ(ListDatabaseEntries("db:/lite2").size(), 1u);
}

// A table's whole name goes into its statements; only its export file's name
// is cut (where a UTF-8 character begins) or loses a line break or "/", so
// every name a table can have exports to a file a folder holds.
TEST_F(DbEnginesTest, LongAndOddTableNamesExportUnderFileNamesAFolderHolds) {
  // A file name may have 255 bytes and ".csv" takes 4, which leaves 251. Each of these letters has
  // two bytes, so a cut at 251 would split the last one kept, and the name is cut at 250 instead.
  std::string accents;
  for (int i = 0; i < 126; ++i) accents += "\xc3\xa9";  // 252 bytes
  // The names of 255 and 252 bytes both come down to 251: one lies at the file name limit before
  // the ending is added, the other is a single byte too long. The slash becomes "_" while the
  // backslash, an ordinary character in a file name here, stays.
  const struct {
    std::string Table, File;
  } cases[] = {
      {std::string(255, 'a'), std::string(251, 'a') + ".csv"},
      {std::string(252, 'b'), std::string(251, 'b') + ".csv"},
      {accents, accents.substr(0, 250) + ".csv"},
      {"line\nbreak", "line_break.csv"},
      {"a/b\\c", "a_b\\c.csv"},
  };
  TTempDir folder;
  TScriptedPrompter prompter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TDbConnection connection(Configured("lite"), "");
    connection.Connect();
    connection.Exec("create table " + connection.Quote(c.Table) + " (id integer)");
    connection.Exec("insert into " + connection.Quote(c.Table) + " values (1)");
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    const TDbOperationResult r = CopyDatabaseItems({EntryOf(c.Table, TablePathOf("lite", "", c.Table))}, folder.Path(), prompter);
    EXPECT_FALSE(r.IsError) << r.Message;
    // Reading by the exact expected name also checks the name itself; the content shows that the
    // right table was read although its file name was shortened.
    EXPECT_EQ(ReadTextFile(folder / c.File), "\"id\"\r\n1\r\n");
    connection.Exec("drop table " + connection.Quote(c.Table));
  }
}

// SQLite keeps a table's or column's name as the bytes it was given. A name
// that is not UTF-8 is listed with its bytes, apart from a table whose name
// is its look-alike (U+FFFD), and every action on it is refused naming its
// bytes, since no driver can send it unchanged: it is never done to the
// look-alike.
TEST_F(DbEnginesTest, NamesThatAreNotUtf8AreRefusedByNameAndNeverReachALookAlike) {
  const std::string file = *DbServers()->Files / "a.db";
  // The UTF-8 form of U+FFFD, the character that a lossy conversion puts in place of a byte such
  // as 0xff. The two names look the same once they have gone through such a conversion.
  const std::string replacement = "\xef\xbf\xbd";
  // Made through Sqlite3Cli, since the name has to reach the file as the raw byte. The table
  // "cols" repeats the same pair as column names.
  Sqlite3Cli(file, "create table \"" + replacement + "\" (a integer); insert into \"" + replacement +
                       "\" values (1); create table \"\xff\" (b integer); create table cols (\"\xff\" integer, \"" +
                       replacement + "\" integer);");
  const auto tables = [&] {
    // The names are compared as hexadecimal, so no conversion on the way back can make the two
    // look alike; 636F6C73 is "cols".
    return Sqlite3Cli(file, "select hex(name) from sqlite_master where hex(name) in ('FF', 'EFBFBD', '636F6C73') "
                            "order by 1");
  };
  const std::string all = tables();
  const TFileEntryArray entries = ListDatabaseEntries("db:/lite");
  // Gives an empty entry when the name is not listed, which the checks on FullPath below turn into
  // a clear failure.
  const auto entry = [&](const std::string& name) {
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const TFileEntry& e) { return e.Name == name; });
    return found == entries.end() ? TFileEntry() : *found;
  };
  const TFileEntry bytes = entry("\xff"), lookAlike = entry(replacement);
  ASSERT_FALSE(bytes.FullPath.empty());
  ASSERT_FALSE(lookAlike.FullPath.empty());
  // With equal paths an action on one table could reach the other.
  EXPECT_NE(bytes.FullPath, lookAlike.FullPath);

  TScriptedPrompter prompter;
  prompter.Answers = {TDbPromptAnswer::dpaYes};
  TDbOperationResult r = DropDatabaseTables({bytes}, prompter);
  // The refusal comes before the question, so the Yes stays in the list and serves the drop of the
  // look-alike further down.
  EXPECT_TRUE(prompter.Asked.empty());
  EXPECT_TRUE(r.IsError);
  EXPECT_NE(r.Message.find("(bytes ff)"), std::string::npos) << r.Message;
  std::string message;
  TTempDir folder;
  // Each action goes at the odd name by another way and has to throw. The last two use a table
  // with an ordinary name, where a column is what cannot be sent.
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"drop", [&] { DropDatabaseTablePath(bytes.FullPath, message); }},
      {"export", [&] { ExportDatabaseTableToFile(bytes.FullPath, folder / "x.sql", TDatabaseTableExportFormat::dtefSQL, message); }},
      {"copy", [&] { CopyDatabaseTableToTarget(bytes.FullPath, "db:/lite2", TDatabaseTableCopyMode::dtcmCreate, message); }},
      {"open", [&] { TDatabaseTableGrid grid(bytes.FullPath); grid.Refresh(10, 0); }},
      {"schema", [&] { TDatabaseTableSchemaEditor editor(bytes.FullPath); editor.Refresh(); }},
      {"export a column", [&] { ExportDatabaseTableToFile(TablePathOf("lite", "", "cols"), folder / "c.csv", TDatabaseTableExportFormat::dtefCSV, message); }},
      {"copy a column", [&] { CopyDatabaseTableToTarget(TablePathOf("lite", "", "cols"), "db:/pg/database/dst", TDatabaseTableCopyMode::dtcmCreate, message); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    try {
      action();
      ADD_FAILURE() << "done: " << message;
    } catch (const EError& e) {
      // The message shows the name as it can be displayed and adds its bytes, the one part that
      // tells it from the look-alike.
      EXPECT_NE(std::string(e.what()).find("\"" + replacement + "\" (bytes ff)"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(tables(), all);
  EXPECT_FALSE(PathExists(folder / "x.sql"));
  EXPECT_FALSE(PathExists(folder / "c.csv"));
  // The refused copy must not have made a table under the look-alike's name on the target either.
  EXPECT_FALSE(DatabaseTargetTableExists("db:/lite2", "\xef\xbf\xbd"));

  // The look-alike is a proper UTF-8 name and can be dropped as usual; the list below then lacks
  // EFBFBD and still has FF.
  r = DropDatabaseTables({lookAlike}, prompter);
  EXPECT_FALSE(r.IsError) << r.Message;
  EXPECT_EQ(all, "636F6C73\nEFBFBD\nFF\n");
  EXPECT_EQ(tables(), "636F6C73\nFF\n");
  // The tools refuse the odd name, so the cleanup goes through Sqlite3Cli as the creation did.
  Sqlite3Cli(file, "drop table \"\xff\"; drop table cols;");
}

// A PostgreSQL database in SQL_ASCII keeps a table's name as the bytes it
// was given, and the server will not hand a name that is not UTF-8 over as
// text: one such table made the whole database unlistable. Its tables are
// listed, that one by its bytes, and refused by name where it is used.
TEST_F(DbEnginesTest, ASqlAsciiPostgresDatabaseListsATableNotNamedInUtf8AndRefusesItByName) {
  // PostgreSQL allows an encoding other than the template's just with template0, and the C locale
  // goes with any encoding.
  DbServers()->Postgres->Psql(
      "postgres", "create database ascii encoding 'SQL_ASCII' lc_collate 'C' lc_ctype 'C' template template0");
  // The server builds the odd name itself from the bytes 61 ff 62, since the client could not send
  // it as text; quote_ident then makes it usable in the statement.
  Exec("pg", "ascii",
       {"create table good (x integer)",
        "do $$ begin execute 'create table ' || quote_ident(convert_from('\\x61ff62'::bytea, 'SQL_ASCII')) || "
        "' (x integer)'; end $$"});
  const TFileEntryArray entries = ListDatabaseEntries("db:/pg/database/ascii");
  std::vector<std::string> names;
  for (const TFileEntry& entry : entries) names.push_back(entry.Name);
  // The literal is split after \xff, because a "b" directly behind it would be read as one more
  // hexadecimal digit.
  EXPECT_EQ(names, (std::vector<std::string>{"..", "public.a\xff" "b", "public.good"}));
  std::string message;
  const std::string bad = entries.at(1).FullPath;
  TDatabaseConnectionEntry entry;
  std::string database, table;
  // This call reports by its result and message instead of throwing. The bytes listed cover the
  // whole name: 70 75 62 6c 69 63 2e is "public." and 61 ff 62 the rest.
  EXPECT_FALSE(TryResolveDatabaseTablePath(bad, entry, database, table, message));
  EXPECT_EQ(message, "The table name \"public.a\xef\xbf\xbd" "b\" (bytes 70 75 62 6c 69 63 2e 61 ff 62) is not valid "
                     "UTF-8 text: the database would receive another name, so nothing is done with this table.");
  // The table next to it can still be opened, so one odd name does not make the database unusable.
  TDatabaseTableGrid grid(entries.at(2).FullPath);
  grid.Refresh(10, 0);
  EXPECT_EQ(grid.columnCount(), 1);
  // PostgreSQL does not drop a database that still has sessions, so no connection to it may be
  // open here.
  DbServers()->Postgres->Psql("postgres", "drop database ascii");
}

// A script export keeps the table's primary key, so that running it gives
// the table back with its key: its columns in the key's own order (which
// need not be the table's), and MariaDB's key on the first characters of a
// text with its length (without which the script did not run at all). Each
// script runs back into the engine it came from, directly and through ODBC.
// A CSV import onto a table that exists says so in the same words on every
// engine, and leaves the table as it was.
TEST_F(DbEnginesTest, ScriptsKeepPrimaryKeysAndImportsMeetExistingTablesInOneVoice) {
  // SQLite gives each column its position in the key counted from 1, and 0 outside the key, so
  // sorting by pk gives the key's order and not the table's.
  const std::string liteKey = "select name, pk from pragma_table_info('keyed') where pk > 0 order by pk";
  // The index holds its columns as numbers in key order. Unnesting them with ordinality keeps that
  // order as p, while the join turns each number into a name.
  const std::string pgKey =
      "select a.attname from pg_index i cross join lateral unnest(i.indkey::int2[]) with ordinality k(n, p) "
      "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.n where i.indisprimary and "
      "i.indrelid = 'public.keyed'::regclass order by k.p";
  // sub_part is the length of a key on the first characters of a column and null when the whole
  // column is in the key, hence "t|20" and "id|NULL" below.
  const std::string mariaKey = "select column_name, sub_part from information_schema.statistics where table_schema = "
                               "database() and table_name = 'keyed' and index_name = 'PRIMARY' order by seq_in_index";
  // Twenty texts of a stated length: as varchar(1024) each, the row would
  // pass MySQL's 65535 bytes.
  std::string wide = "create table keyed (id int primary key";
  // At four bytes a character, twenty columns of 1024 would need 81920 bytes in the row; with the
  // stated 100 they need about 8000. The script therefore has to keep the length.
  for (int i = 1; i <= 20; ++i) wide += ", c" + std::to_string(i) + " varchar(100)";
  wide += ")";
  // Keys is the expected result of KeyQuery, its rows joined by line breaks. For the key (b, a) of
  // a table with a first, "b|1\na|2" differs from the table's own order, so a script that listed
  // key columns in table order would fail.
  struct Case {
    std::string Key, Create, Insert, Table, KeyQuery, Keys;
  } cases[] = {
      {"lite", "create table keyed (id integer primary key, v text)", "insert into keyed values (1, 'y')", "keyed",
       liteKey, "id|1"},
      {"lite", "create table keyed (a integer, b text, v text, primary key (b, a))",
       "insert into keyed values (1, 'x', 'y')", "keyed", liteKey, "b|1\na|2"},
      {"pg", "create table keyed (a integer, b text, v text, primary key (b, a))",
       "insert into keyed values (1, 'x', 'y')", "public.keyed", pgKey, "b\na"},
      {"maria", "create table keyed (id int primary key, v varchar(10))", "insert into keyed values (1, 'y')", "keyed",
       mariaKey, "id|NULL"},
      {"maria", "create table keyed (a int, b varchar(10), v text, primary key (b, a))",
       "insert into keyed values (1, 'x', 'y')", "keyed", mariaKey, "b|NULL\na|NULL"},
      {"maria", "create table keyed (t text, n int, primary key (t(20)))", "insert into keyed values ('x', 1)", "keyed",
       mariaKey, "t|20"},
      {"maria", wide, "insert into keyed (id, c20) values (1, 'x')", "keyed", mariaKey, "id|NULL"},
      {"maria", "create table keyed (t text, b blob, n int, primary key (n, b(8), t(20)))",
       "insert into keyed values ('x', 'y', 1)", "keyed", mariaKey, "n|NULL\nb|8\nt|20"},
      {"odbc-lite", "create table keyed (a integer, b text, v text, primary key (b, a))",
       "insert into keyed values (1, 'x', 'y')", "keyed", liteKey, "b|1\na|2"},
      {"odbc-pg", "create table keyed (a integer, b text, v text, primary key (b, a))",
       "insert into keyed values (1, 'x', 'y')", "keyed", pgKey, "b\na"},
      {"odbc-maria", "create table keyed (t text, n int, primary key (n, t(20)))", "insert into keyed values ('x', 1)",
       "keyed", mariaKey, "n|NULL\nt|20"},
  };
  TTempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key + ": " + c.Create);
    // The native server entries name no database of their own, so it has to be given; files and
    // data sources bring theirs along.
    const bool server = c.Key == "pg" || c.Key == "maria";
    const std::string database = server ? "src" : "";
    Exec(c.Key, database, {c.Create, c.Insert});
    const std::string keys = Join(Rows(c.Key, database, c.KeyQuery), "\n");
    // Checks the query against the table as it was created, so that a later difference must come
    // from the script.
    ASSERT_EQ(keys, c.Keys);
    std::string message;
    // Cases of one connection share this name, and an export does not take a name in use, so the
    // file of the case before has to go first.
    const std::string script = folder / (c.Key + ".sql");
    ::unlink(script.c_str());
    ASSERT_TRUE(ExportDatabaseTableToFile(TablePathOf(c.Key, database, c.Table), script,
                                          TDatabaseTableExportFormat::dtefSQL, message));
    // The script creates the table itself, so the original must be out of the way.
    Exec(c.Key, database, {"drop table keyed"});
    // Caught here so that the failure prints the script that the engine refused together with its
    // error.
    try {
      ExecuteSqlFileInDatabase(script, TargetPathOf(c.Key, database), message);
    } catch (const EError& e) {
      FAIL() << e.what() << "\n" << ReadTextFile(script);
    }
    EXPECT_EQ(Join(Rows(c.Key, database, c.KeyQuery), "\n"), c.Keys) << ReadTextFile(script);
    // The key alone would also be right on an empty table, so the row is counted too.
    EXPECT_EQ(Rows(c.Key, database, "select count(*) from keyed"), std::vector<std::string>{"1"});

    // A file with a single valid row, so nothing but the existing table stands in the way of the
    // import.
    WriteTextFile(folder / "in.csv", "v\r\nz\r\n");
    try {
      ImportCsvFileToDatabase(folder / "in.csv", TargetPathOf(c.Key, database), "keyed", message);
      ADD_FAILURE() << message;
    } catch (const EError& e) {
      // The name appears as it was given, without "public." on PostgreSQL, so one text fits every
      // engine.
      EXPECT_STREQ(e.what(), "Table \"keyed\" already exists; nothing was imported.");
    }
    // Still the one row from the script: the import's row was not appended and the table was not
    // emptied.
    EXPECT_EQ(Rows(c.Key, database, "select count(*) from keyed"), std::vector<std::string>{"1"});
    // The next case creates a table of the same name, often in the same database.
    Exec(c.Key, database, {"drop table keyed"});
  }
}
