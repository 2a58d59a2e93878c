// Names and types that the tools used to carry wrongly under a success
// message, against the real engines: a name or a declared type that leaves
// its quotes or its comment in a generated script, a replace that moves
// other tables' references, empty values through ODBC, MariaDB types the
// drivers misread, columns matched by position, CSV and SQL files that are
// not UTF-8, and the conflict check of a copy under the target's name.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbListings.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTableGrid.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QSqlQuery>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbTypesAndNamesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    ConfigureDbServers();
  }
};

std::string Failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const EError& e) {
    return e.what();
  }
  return "(no failure)";
}

std::vector<std::string> MariaLeftovers(const std::string& database) {
  return Rows("maria", database,
              "select table_name from information_schema.tables where table_schema = '" + database +
                  "' and table_name like 'tarvon\\_copy%'");
}

}  // namespace

// A table named with a line break and a statement, and a SQLite type that
// its catalogue gives without its quotes, exported as SQL and run into a
// database that holds "precious": the script makes the table and nothing else.
TEST_F(DbTypesAndNamesTest, ExportedScriptsKeepNamesAndTypesInsideTheirQuotesAndComments) {
  const std::string lf = "x\ndrop table precious;--", cr = "y\rdrop table precious;--";
  const std::string lite2 = *DbServers()->Files / "b.db";
  struct Case {
    std::string Key, Listed, Quoted;
  } cases[] = {
      {"pg", "public." + lf, "\"x\ndrop table precious;--\""},
      {"maria", lf, "`x\ndrop table precious;--`"},
      {"lite", cr, "\"y\rdrop table precious;--\""},
  };
  TTempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    const bool lite = c.Key == "lite";
    const std::string source = lite ? "" : "src", target = lite ? "" : "dst";
    Exec(lite ? "lite2" : c.Key, target, {"create table precious (id integer)", "insert into precious values (7)"});
    Exec(c.Key, source, {"create table " + c.Quoted + " (id integer, note " +
                             (lite ? "[text; drop table precious; --]" : "varchar(20)") + ")",
                         "insert into " + c.Quoted + " values (1, 'kept')"});
    const std::string script = folder / (c.Key + ".sql");
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(BuildDatabaseTablePath(c.Key, source, c.Listed), script,
                                          TDatabaseTableExportFormat::dtefSQL, message));
    EXPECT_EQ(Split(ReadTextFile(script), '\n')[1],
              "-- Table: " + ReplaceAll(ReplaceAll(c.Listed, "\r", "\\r"), "\n", "\\n") + "\r");
    ASSERT_TRUE(ExecuteSqlFileInDatabase(script, TargetPathOf(lite ? "lite2" : c.Key, target), message))
        << ReadTextFile(script);
    EXPECT_EQ(Rows(lite ? "lite2" : c.Key, target, "select id from precious"), std::vector<std::string>{"7"});
    EXPECT_EQ(Rows(lite ? "lite2" : c.Key, target, "select id, note from " + c.Quoted),
              std::vector<std::string>{"1|kept"});
    if (lite) {
      EXPECT_EQ(Sqlite3Cli(lite2, "select type from pragma_table_info('" + cr + "') where name = 'note'"),
                "text; drop table precious; --\n");
      // A copy between two SQLite files writes the same type into its create statement.
      Exec("lite2", "", {"drop table " + c.Quoted});
      ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", cr), "db:/lite2",
                                            TDatabaseTableCopyMode::dtcmCreate, message));
      EXPECT_EQ(Rows("lite2", "", "select id from precious"), std::vector<std::string>{"7"});
      EXPECT_EQ(Sqlite3Cli(lite2, "select type from pragma_table_info('" + cr + "') where name = 'note'"),
                "text; drop table precious; --\n");
    }
    Exec(c.Key, source, {"drop table " + c.Quoted});
    Exec(lite ? "lite2" : c.Key, target, {"drop table " + c.Quoted, "drop table precious"});
  }
}

// A MariaDB table that another table references cannot be replaced by the
// rename that a replace makes: the copy is refused before it starts, names
// the referencing table and leaves everything as it was. A table that
// references only itself is replaced.
TEST_F(DbTypesAndNamesTest, AReplaceOfAReferencedMariaTableIsRefusedNamingTheReferencingTable) {
  Exec("maria", "dst", {"create table parent (id integer primary key) engine=InnoDB", "insert into parent values (1)",
                        "create table child (id integer, pid integer, foreign key (pid) references parent (id)) "
                        "engine=InnoDB",
                        "insert into child values (1, 1)",
                        "create table tree (id integer primary key, up integer, foreign key (up) references tree (id)) "
                        "engine=InnoDB"});
  Exec("maria", "src", {"create table parent (id integer primary key)", "insert into parent values (1), (2)",
                        "create table tree (id integer primary key, up integer)", "insert into tree values (1, null)"});
  Exec("pg", "src", {"create table parent (id integer primary key)", "insert into parent values (1), (2)"});
  for (const std::string& source :
       {BuildDatabaseTablePath("maria", "src", "parent"), BuildDatabaseTablePath("pg", "src", "public.parent")}) {
    SCOPED_TRACE(source);
    std::string message;
    const std::string error = Failure([&] {
      CopyDatabaseTableToTarget(source, "db:/maria/database/dst", TDatabaseTableCopyMode::dtcmReplace, message);
    });
    EXPECT_NE(error.find("\"child\""), std::string::npos) << error;
    EXPECT_EQ(MariaLeftovers("dst"), std::vector<std::string>{});
    EXPECT_EQ(Rows("maria", "dst", "select id from parent"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows("maria", "dst",
                   "select referenced_table_name from information_schema.referential_constraints where "
                   "constraint_schema = 'dst' and table_name = 'child'"),
              std::vector<std::string>{"parent"});
  }
  std::string message;
  ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("maria", "src", "tree"), "db:/maria/database/dst",
                                        TDatabaseTableCopyMode::dtcmReplace, message))
      << message;
  EXPECT_EQ(Rows("maria", "dst", "select id from tree"), std::vector<std::string>{"1"});
  EXPECT_EQ(MariaLeftovers("dst"), std::vector<std::string>{});
  Exec("maria", "dst", {"drop table child", "drop table parent", "drop table tree"});
  Exec("maria", "src", {"drop table parent", "drop table tree"});
  Exec("pg", "src", {"drop table parent"});
}

// An empty text and an empty blob stay empty, not NULL, through each ODBC
// driver as a copy's target and through the grid's edits.
TEST_F(DbTypesAndNamesTest, EmptyTextsAndBlobsStayEmptyThroughOdbcAndTheGrid) {
  Sqlite3Cli(*DbServers()->Files / "a.db", "create table empties (id integer, t text, b blob);"
                                           "insert into empties values (1, '', x''), (2, null, null), (3, 'x', x'01');");
  struct Case {
    std::string Key, Server, Database, Length;
  } cases[] = {{"odbc-lite", "", "", "length"},
               {"odbc-pg", "pg", "dst", "octet_length"},
               {"odbc-maria", "maria", "dst", "length"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "empties"), "db:/" + c.Key,
                                          TDatabaseTableCopyMode::dtcmCreate, message))
        << message;
    const std::string read = "select id, t is null, " + c.Length + "(t), b is null, " + c.Length +
                             "(b) from empties order by id";
    const std::vector<std::string> expected =
        c.Server == "pg" ? std::vector<std::string>{"1|false|0|false|0", "2|true|NULL|true|NULL", "3|false|1|false|1"}
                         : std::vector<std::string>{"1|0|0|0|0", "2|1|NULL|1|NULL", "3|0|1|0|1"};
    if (c.Server.empty()) {
      EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "odbc.db", read + ";"), "1|0|0|0|0\n2|1||1|\n3|0|1|0|1\n");
    } else {
      EXPECT_EQ(Rows(c.Server, c.Database, read), expected);
    }
    // The grid empties the third row's text and blob, as its editor hands them
    // over; leaving the second row's editors as they opened keeps its NULLs.
    TDatabaseTableGrid grid(BuildDatabaseTablePath(c.Key, "", c.Server == "pg" ? "public.empties" : "empties"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      const int id = grid.Value(row, 0).toInt();
      if (id == 2) {
        EXPECT_FALSE(grid.setData(grid.index(row, 1), grid.data(grid.index(row, 1), Qt::EditRole)));
      }
      if (id != 3) continue;
      EXPECT_TRUE(grid.setData(grid.index(row, 1), QString(), Qt::EditRole));
      EXPECT_TRUE(grid.setData(grid.index(row, 2), QString("0x"), Qt::EditRole));
    }
    grid.Apply();
    std::vector<std::string> both = expected;
    both.back() = c.Server == "pg" ? "3|false|0|false|0" : "3|0|0|0|0";
    if (c.Server.empty()) {
      EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "odbc.db", read + ";"), "1|0|0|0|0\n2|1||1|\n3|0|0|0|0\n");
      Sqlite3Cli(*DbServers()->Files / "odbc.db", "drop table empties;");
    } else {
      EXPECT_EQ(Rows(c.Server, c.Database, read), both);
      Exec(c.Server, c.Database, {"drop table empties"});
    }
  }
  Sqlite3Cli(*DbServers()->Files / "a.db", "drop table empties;");
}

// MariaDB's BIT columns, text of a binary collation and JSON arrive as their
// numbers and texts in every engine, in CSV and in an SQL script that runs
// back, and in the grid, which also writes them.
TEST_F(DbTypesAndNamesTest, MariaBitsBinaryCollationTextAndJsonKeepTheirValues) {
  Exec("maria", "src", {"create table kinds (id integer primary key, flags bit(8), wide bit(64), one bit(1), "
                        "bin varchar(20) collate utf8mb4_bin, doc json, u uuid, ip inet6)",
                        "insert into kinds values (1, b'10100101', b'" + std::string(64, '1') +
                            "', b'1', 'Zoë', '{\"a\": [1, \"ü\"]}', '123e4567-e89b-12d3-a456-426614174000', '::1')"});
  const std::string path = BuildDatabaseTablePath("maria", "src", "kinds");
  const std::string values =
      "1|165|18446744073709551615|1|Zoë|{\"a\": [1, \"ü\"]}|123e4567-e89b-12d3-a456-426614174000|::1";
  struct Target {
    std::string Key, Database, Read;
  } targets[] = {
      {"pg", "dst", "select id, flags, wide::text, one, bin, doc, u, ip from kinds"},
      {"lite2", "", "select id, flags, wide, one, bin, doc, u, ip from kinds"},
      {"odbc-lite", "", ""},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.Key);
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(path, TargetPathOf(t.Key, t.Database), TDatabaseTableCopyMode::dtcmCreate,
                                          message))
        << message;
    if (t.Read.empty()) {
      EXPECT_EQ(Sqlite3Cli(*DbServers()->Files / "odbc.db",
                           "select id, flags, typeof(flags), wide, one, bin, doc, u, ip from kinds; drop table kinds;"),
                "1|165|integer|18446744073709551615|1|Zoë|{\"a\": [1, \"ü\"]}|123e4567-e89b-12d3-a456-426614174000|::1\n");
      continue;
    }
    EXPECT_EQ(Rows(t.Key, t.Database, t.Read), std::vector<std::string>{values});
    Exec(t.Key, t.Database, {"drop table kinds"});
  }
  TTempDir folder;
  std::string message;
  ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / "kinds.csv", TDatabaseTableExportFormat::dtefCSV, message));
  EXPECT_EQ(Split(ReadTextFile(folder / "kinds.csv"), '\n')[1],
            "1,165,18446744073709551615,1,Zoë,\"{\"\"a\"\": [1, \"\"ü\"\"]}\",123e4567-e89b-12d3-a456-426614174000,::1\r");
  ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / "kinds.sql", TDatabaseTableExportFormat::dtefSQL, message));
  const std::string script = ReadTextFile(folder / "kinds.sql");
  EXPECT_NE(script.find("`flags` bit(8), `wide` bit(64), `one` bit(1)"), std::string::npos) << script;
  ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / "kinds.sql", "db:/maria/database/dst", message)) << script;
  const std::string read = "select id, flags + 0, wide + 0, one + 0, bin, doc, u, ip from kinds";
  EXPECT_EQ(Rows("maria", "dst", read), std::vector<std::string>{values});

  TDatabaseTableGrid grid(path);
  grid.Refresh(500, 0);
  ASSERT_EQ(grid.rowCount(), 1);
  EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(0, 1)).toStdString(), "165");
  EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(0, 4)).toStdString(), "Zoë");
  EXPECT_TRUE(grid.setData(grid.index(0, 1), QString("90"), Qt::EditRole));
  EXPECT_TRUE(grid.setData(grid.index(0, 4), QString("Ünï"), Qt::EditRole));
  grid.Apply();
  EXPECT_EQ(Rows("maria", "src", "select flags + 0, bin from kinds"), std::vector<std::string>{"90|Ünï"});
  Exec("maria", "src", {"drop table kinds"});
  Exec("maria", "dst", {"drop table kinds"});
}

// PostgreSQL's time with a zone and its unsigned oid keep their values in
// copies and exports (the driver reads them as a bare time and a signed
// integer).
TEST_F(DbTypesAndNamesTest, PostgresZonedTimesAndOidsKeepTheirValues) {
  Exec("pg", "src", {"create table zoned (id integer, tz time(6) with time zone, o oid)",
                     "insert into zoned values (1, '23:59:59.999999+05:30', 4294967295)"});
  const std::string path = BuildDatabaseTablePath("pg", "src", "public.zoned");
  std::string message;
  for (const std::string key : {"pg", "lite2"}) {
    SCOPED_TRACE(key);
    const std::string database = key == "pg" ? "dst" : "";
    ASSERT_TRUE(CopyDatabaseTableToTarget(path, TargetPathOf(key, database), TDatabaseTableCopyMode::dtcmCreate,
                                          message))
        << message;
    EXPECT_EQ(Rows(key, database, key == "pg" ? "select id, tz::text, o::text from zoned" : "select * from zoned"),
              std::vector<std::string>{"1|23:59:59.999999+05:30|4294967295"});
    Exec(key, database, {"drop table zoned"});
  }
  TTempDir folder;
  ASSERT_TRUE(ExportDatabaseTableToFile(path, folder / "zoned.csv", TDatabaseTableExportFormat::dtefCSV, message));
  EXPECT_EQ(Split(ReadTextFile(folder / "zoned.csv"), '\n')[1], "1,23:59:59.999999+05:30,4294967295\r");
  Exec("pg", "src", {"drop table zoned"});
}

// An append inside one MariaDB server fills the target's columns by name,
// whatever their order.
TEST_F(DbTypesAndNamesTest, AnAppendOnOneMariaServerMatchesColumnsByName) {
  Exec("maria", "src", {"create table acc (id integer, first varchar(20), last varchar(20))",
                        "insert into acc values (1, 'Ada', 'Lovelace')"});
  Exec("maria", "dst", {"create table acc (id integer, last varchar(20), first varchar(20))"});
  std::string message;
  ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("maria", "src", "acc"), "db:/maria/database/dst",
                                        TDatabaseTableCopyMode::dtcmAppend, message));
  EXPECT_EQ(message, "Appended table \"acc\" using MySQL server-side copy.");
  EXPECT_EQ(Rows("maria", "dst", "select id, first, last from acc"), std::vector<std::string>{"1|Ada|Lovelace"});
  Exec("maria", "src", {"drop table acc"});
  Exec("maria", "dst", {"drop table acc"});
}

// A CSV or SQL file that is not UTF-8 is refused with its line before
// anything stays written; an import that MariaDB refuses part-way leaves no
// table, so it can be tried again.
TEST_F(DbTypesAndNamesTest, ImportsRefuseTextThatIsNotUtf8AndLeaveNoTableWhenTheyFail) {
  TTempDir folder;
  WriteTextFile(folder / "latin.csv", "name,note\r\nok,\"two\nlines\"\r\nZo\xEB,x\r\n");
  WriteTextFile(folder / "latin.sql", "create table latin (name text);\ninsert into latin values ('Zo\xEB');\n");
  WriteTextFile(folder / "long.csv", "name\r\n" + std::string(2000, 'x') + "\r\n");
  WriteTextFile(folder / "short.csv", "name\r\nshort\r\n");
  WriteTextFile(folder / "caf\xE9.csv", "name\r\nx\r\n");
  // SQLite and PostgreSQL read a statement to its first NUL: this delete would take every row.
  WriteTextFile(folder / "nul.sql", std::string("create table nul_t (a text);\ninsert into nul_t values ('kept');\n"
                                                "delete from nul_t\0 where a = 'none';\n", 101));
  // A quote never closed: the rest of the file became one cell of one row, under "Imported".
  WriteTextFile(folder / "open.csv", "id,name\r\n1,\"a\r\n2,b\r\n3,c\r\n");
  for (const std::string key : {"lite", "pg", "maria"}) {
    SCOPED_TRACE(key);
    const std::string target = TargetPathOf(key, key == "lite" ? "" : "dst");
    std::string message;
    EXPECT_EQ(Failure([&] { ImportCsvFileToDatabase(folder / "open.csv", target, "", message); }),
              "Line 2 of \"open.csv\" opens a quoted cell that the file never closes, which would take the rest of "
              "the file for one cell; nothing was imported.");
    EXPECT_FALSE(DatabaseTargetTableExists(target, "open"));
    EXPECT_EQ(Failure([&] { ImportCsvFileToDatabase(folder / "latin.csv", target, "", message); }).rfind(
                  "Line 4 of \"latin.csv\" holds text that is not valid UTF-8", 0),
              0u);
    EXPECT_FALSE(DatabaseTargetTableExists(target, "latin"));
    EXPECT_EQ(Failure([&] { ExecuteSqlFileInDatabase(folder / "latin.sql", target, message); })
                  .rfind("Line 2 of \"latin.sql\" holds text that is not valid UTF-8", 0),
              0u);
    EXPECT_FALSE(DatabaseTargetTableExists(target, "latin"));
    EXPECT_NE(Failure([&] { ImportCsvFileToDatabase(folder / "caf\xE9.csv", target, "", message); })
                  .find("is not valid UTF-8 text, which a table name cannot hold"),
              std::string::npos);
    EXPECT_EQ(Failure([&] { ExecuteSqlFileInDatabase(folder / "nul.sql", target, message); }),
              "Line 3 of \"nul.sql\" holds a NUL character, where the database would take the statement to end; "
              "nothing was executed.");
    EXPECT_FALSE(DatabaseTargetTableExists(target, "nul_t"));
  }
  std::string message;
  EXPECT_NE(Failure([&] { ImportCsvFileToDatabase(folder / "long.csv", "db:/maria/database/dst", "words", message); }),
            "(no failure)");
  EXPECT_FALSE(DatabaseTargetTableExists("db:/maria/database/dst", "words"));
  // A server that is not strict would cut the cell under "Imported"; the import's session is strict.
  {
    struct TModeBack {
      std::string Mode = Trim(DbServers()->Maria->Client("select @@global.sql_mode;"));
      ~TModeBack() { DbServers()->Maria->Client("set global sql_mode = '" + Mode + "';"); }
    } modeBack;
    DbServers()->Maria->Client("set global sql_mode = '';");
    EXPECT_NE(Failure([&] { ImportCsvFileToDatabase(folder / "long.csv", "db:/maria/database/dst", "words", message); }),
              "(no failure)");
    EXPECT_FALSE(DatabaseTargetTableExists("db:/maria/database/dst", "words"));
  }
  ASSERT_TRUE(ImportCsvFileToDatabase(folder / "short.csv", "db:/maria/database/dst", "words", message));
  EXPECT_EQ(Rows("maria", "dst", "select name from words"), std::vector<std::string>{"short"});
  Exec("maria", "dst", {"drop table words"});
}

// A CSV file in UTF-16 (with a byte-order mark either way round, or
// without one) or with a UTF-8 byte-order mark imports as the text it
// holds; one that does not decode, or holds a NUL, is refused by name and
// leaves no table.
TEST_F(DbTypesAndNamesTest, Utf16CsvFilesImportAsTheirTextOrAreRefused) {
  const QString text = QString::fromUtf8("name,city\r\nZoë,\"Ürümqi, 新疆\"\r\nAl 😀,Oslo\r\n");
  const auto utf16 = [&](bool little, bool mark, const QString& of) {
    QByteArray bytes;
    if (mark) bytes += little ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (const QChar c : of) {
      const char low = static_cast<char>(c.unicode() & 0xFF), high = static_cast<char>(c.unicode() >> 8);
      bytes += little ? QByteArray{&low, 1} + QByteArray{&high, 1} : QByteArray{&high, 1} + QByteArray{&low, 1};
    }
    return bytes.toStdString();
  };
  const std::string le = utf16(true, true, text);
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Refusal;  // empty: imported
  } cases[] = {
      // Only ASCII: every other byte a NUL, which was imported as values.
      {"UTF-16LE of ASCII only", utf16(true, true, "name,city\r\nAl,Oslo\r\nBo,Rome\r\n"), ""},
      {"UTF-16LE with its mark", le, ""},
      {"UTF-16BE with its mark", utf16(false, true, text), ""},
      {"UTF-16LE without a mark", utf16(true, false, text), ""},
      {"UTF-16BE without a mark", utf16(false, false, text), ""},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + text.toUtf8().toStdString(), ""},
      {"UTF-16 cut in a character", le.substr(0, le.size() - 1), "is UTF-16 text that does not decode as such"},
      {"UTF-16 with a lone surrogate", le.substr(0, le.size() - 4) + std::string("\x3D\xD8\x0D\x00\x0A\x00", 6),
       "is UTF-16 text that does not decode as such"},
      {"UTF-8 holding a NUL", std::string("name,city\r\nZo\0e,Oslo\r\n", 23), "Line 2 of \"people.csv\" holds a NUL"},
  };
  TTempDir folder;
  for (const std::string key : {"lite", "maria"}) {
    const std::string target = TargetPathOf(key, key == "lite" ? "" : "dst");
    for (const Case& c : cases) {
      SCOPED_TRACE(key + ": " + c.Name);
      WriteTextFile(folder / "people.csv", c.Bytes);
      std::string message;
      if (!c.Refusal.empty()) {
        const std::string failure = Failure([&] { ImportCsvFileToDatabase(folder / "people.csv", target, "", message); });
        EXPECT_NE(failure.find(c.Refusal), std::string::npos) << failure;
        EXPECT_NE(failure.find("\"people.csv\""), std::string::npos) << failure;
        EXPECT_FALSE(DatabaseTargetTableExists(target, "people"));
        continue;
      }
      ASSERT_TRUE(ImportCsvFileToDatabase(folder / "people.csv", target, "", message)) << message;
      EXPECT_EQ(message, "Imported \"people.csv\" as table \"people\" with 2 row(s).");
      const std::vector<std::string> expected =
          std::string(c.Name) == "UTF-16LE of ASCII only"
              ? std::vector<std::string>{"Al|Oslo", "Bo|Rome"}
              : std::vector<std::string>{"Al 😀|Oslo", "Zoë|Ürümqi, 新疆"};
      EXPECT_EQ(Rows(key, key == "lite" ? "" : "dst", "select name, city from people order by city"), expected);
      ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(key, key == "lite" ? "" : "dst", "people"), message));
    }
    // An SQL script saved as UTF-16 runs as the text it holds.
    SCOPED_TRACE(key + ": a UTF-16 script");
    WriteTextFile(folder / "script.sql",
                  utf16(true, true, QString::fromUtf8("create table scripted (name text);\r\n"
                                                      "insert into scripted values ('Zoë 😀');\r\n")));
    std::string message;
    ASSERT_TRUE(ExecuteSqlFileInDatabase(folder / "script.sql", target, message)) << message;
    EXPECT_EQ(Rows(key, key == "lite" ? "" : "dst", "select name from scripted"), std::vector<std::string>{"Zoë 😀"});
    ASSERT_TRUE(DropDatabaseTablePath(BuildDatabaseTablePath(key, key == "lite" ? "" : "dst", "scripted"), message));
  }
}

namespace {

class TAnswers : public IDatabaseOperationPrompter {
public:
  std::vector<TDbPromptAnswer> Answers;
  std::vector<std::string> Asked;
  TDbPromptAnswer Ask(const std::string& caption, const std::string& text, bool) override {
    Asked.push_back(caption + ": " + Split(text, '\n').front());
    TDbPromptAnswer a = Answers.front();
    Answers.erase(Answers.begin());
    return a;
  }
  bool AskText(const std::string&, const std::string&, std::string&) override { return false; }
};

}  // namespace

// PostgreSQL's public.parent lands in MariaDB as parent: a copy onto a
// database that holds parent asks whether to replace or append.
TEST_F(DbTypesAndNamesTest, ACopyMeetsTheExistingTableUnderItsNameInTheTarget) {
  Exec("pg", "src", {"create table parent (id integer)", "insert into parent values (2)"});
  Exec("maria", "dst", {"create table parent (id integer)", "insert into parent values (1)"});
  const std::string source = BuildDatabaseTablePath("pg", "src", "public.parent");
  EXPECT_EQ(DatabaseCopyTargetTableName(source, "db:/maria/database/dst"), "parent");
  EXPECT_EQ(DatabaseCopyTargetTableName(source, "db:/pg/database/dst"), "public.parent");
  EXPECT_EQ(DatabaseCopyTargetTableName(BuildDatabaseTablePath("maria", "src", "a.b"), "db:/odbc-pg"), "public.a.b");
  TFileEntry entry;
  entry.Name = "public.parent";
  entry.FullPath = source;
  TAnswers prompter;
  prompter.Answers = {TDbPromptAnswer::dpaNo};
  const TDbOperationResult r = CopyDatabaseItems({entry}, "db:/maria/database/dst", prompter);
  EXPECT_FALSE(r.IsError) << r.Message;
  EXPECT_EQ(prompter.Asked,
            std::vector<std::string>{"Database table exists: The target already has a table named \"parent\"."});
  EXPECT_EQ(Rows("maria", "dst", "select id from parent order by id"), (std::vector<std::string>{"1", "2"}));
  Exec("pg", "src", {"drop table parent"});
  Exec("maria", "dst", {"drop table parent"});
}
