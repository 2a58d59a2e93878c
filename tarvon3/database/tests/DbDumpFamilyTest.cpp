// The dumps people run back, made by each engine's own dump program from a
// database of every kind of object and awkward value, run through the pane's
// copy into a database natively and through ODBC, and held against the
// engine's own client's run of the same file: the same database, or refused
// before anything runs with the line and the reason. A failing statement at
// the start, middle or end of each fails naming its line, never "complete",
// and leaves what the engine cannot take back, said.
#include "DbDumpFixtures.h"

#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbDumpFamilyTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    PrepareDumpSources();
  }
};

struct TDump {
  TDumpEngine Engine;
  std::string Name;
  std::function<std::string()> Make;
  // What each route does with it: empty, runs back to the oracle's
  // database; else the start of the refusal.
  std::string Native, Odbc;
};

std::vector<TDump> Dumps() {
  const std::string copy = "Line 0 of \"dump.sql\" holds COPY ... FROM STDIN, whose rows PostgreSQL takes only "
                           "through its copy protocol";
  const std::string blob = "holds text that is not valid UTF-8, which the database would change (mariadb-dump "
                           "writes the bytes of a BLOB as they stand unless it is given --hex-blob); nothing was "
                           "executed.";
  return {
      {TDumpEngine::Lite, "sqlite3 .dump", [] { return SqliteDump(LiteSource()); }, "", ""},
      {TDumpEngine::Lite, "sqlite3 .dump, CR LF", [] { return CrLf(SqliteDump(LiteSource())); }, "", ""},
      {TDumpEngine::Pg, "pg_dump", [] { return PgDump("pg_src"); }, "", copy},
      {TDumpEngine::Pg, "pg_dump, CR LF", [] { return CrLf(PgDump("pg_src")); }, "", copy},
      {TDumpEngine::Pg, "pg_dump --inserts", [] { return PgDump("pg_src", {"--inserts"}); }, "", ""},
      {TDumpEngine::Pg, "pg_dump --column-inserts", [] { return PgDump("pg_src", {"--column-inserts"}); }, "", ""},
      {TDumpEngine::Maria, "mariadb-dump", [] { return MariaDump("my_src"); }, "", ""},
      {TDumpEngine::Maria, "mariadb-dump, CR LF", [] { return CrLf(MariaDump("my_src")); }, "", ""},
      {TDumpEngine::Maria, "mariadb-dump --no-autocommit", [] { return MariaDump("my_src", {"--no-autocommit"}); },
       "", ""},
      {TDumpEngine::Maria, "mariadb-dump of BLOB bytes", [] { return MariaDump("my_blob"); }, blob, blob},
      {TDumpEngine::Maria, "mariadb-dump --hex-blob of BLOB bytes", [] { return MariaDump("my_blob", {"--hex-blob"}); },
       "", ""},
  };
}

// The line the refusal names is the dump's first line that starts with what.
std::string WithLine(std::string refusal, const std::string& dump, const std::string& what) {
  if (!StartsWith(refusal, "Line 0 ")) return refusal;
  const std::vector<std::string> lines = Split(dump, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (StartsWith(lines[i], what)) return "Line " + std::to_string(i + 1) + refusal.substr(6);
  return refusal;
}

}  // namespace

// Every dump of the family, natively and through ODBC: the database the
// engine's own client makes of it, or a refusal before anything ran.
TEST_F(DbDumpFamilyTest, EveryDumpRunsBackAsItsEnginesClientRunsItOrIsRefusedBeforeAnythingRuns) {
  TTempDir folder;
  for (const TDump& dump : Dumps()) {
    const std::string text = dump.Make();
    const std::string file = folder / "dump.sql";
    WriteTextFile(file, text);
    FreshOracle(dump.Engine);
    const TClientRun oracle = RunOracle(dump.Engine, file);
    std::string oracleDump;
    for (const bool odbc : {false, true}) {
      SCOPED_TRACE(dump.Name + (odbc ? " through ODBC" : " natively"));
      FreshOurs(dump.Engine);
      const TDbOperationResult r = RunThroughPane(file, OursPath(dump.Engine, odbc));
      const std::string refusal = WithLine(odbc ? dump.Odbc : dump.Native, text, "COPY ");
      if (refusal.empty()) {
        ASSERT_EQ(oracle.Exit, 0) << oracle.Output;
        EXPECT_EQ(r.Message, "");
        EXPECT_EQ(r.StatusText, "Database import complete: 0 CSV table(s), 1 SQL file(s).");
        if (oracleDump.empty()) oracleDump = DumpOfOracle(dump.Engine);
        EXPECT_EQ(DumpOfOurs(dump.Engine), oracleDump);
      } else {
        EXPECT_TRUE(r.IsError);
        EXPECT_NE(r.Message.find(refusal), std::string::npos) << r.Message;
        EXPECT_TRUE(StartsWith(r.Message, "Line ")) << r.Message;
        EXPECT_EQ(ObjectsOfOurs(dump.Engine), 0) << r.Message;
      }
    }
  }
}

// A statement that fails at the start, in the middle or at the end of a
// dump fails the run naming its line; the run is never "complete", and what
// stays is what the engine (MariaDB's create table) or the dump itself
// (SQLite's own COMMIT) committed, which the message names. Natively and
// through ODBC.
TEST_F(DbDumpFamilyTest, AStatementFailingAtTheStartMiddleOrEndIsNamedByItsLineAndNothingElseStays) {
  TTempDir folder;
  const struct {
    TDumpEngine Engine;
    std::function<std::string()> Make;
    std::string Middle;  // the dump's line before which the failing statement goes
    std::string Failing;
  } rows[] = {
      {TDumpEngine::Lite, [] { return SqliteDump(LiteSource()); }, "CREATE VIEW", "select no_such_function();"},
      {TDumpEngine::Pg, [] { return PgDump("pg_src", {"--inserts"}); }, "CREATE VIEW", "select no_such_function();"},
      {TDumpEngine::Maria, [] { return MariaDump("my_src"); }, "LOCK TABLES", "select * from no_such_table;"},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> lines = Split(row.Make(), '\n');
    std::size_t middle = 0;
    while (middle < lines.size() && !StartsWith(lines[middle], row.Middle)) ++middle;
    ASSERT_LT(middle, lines.size());
    for (const std::size_t at : {std::size_t{0}, middle, lines.size()}) {
      std::vector<std::string> broken = lines;
      broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(at), row.Failing);
      WriteTextFile(folder / "broken.sql", Join(broken, "\n"));
      const std::string where = at == 0 ? "start" : at == middle ? "middle" : "end";
      for (const bool odbc : {false, true}) {
        SCOPED_TRACE(EngineName(row.Engine) + ", failing at the " + where + (odbc ? ", through ODBC" : ""));
        FreshOurs(row.Engine);
        const TDbOperationResult r = RunThroughPane(folder / "broken.sql", OursPath(row.Engine, odbc));
        EXPECT_TRUE(r.IsError);
        EXPECT_EQ(r.Caption, "Database import failed");
        EXPECT_EQ(r.StatusText, "");
        EXPECT_TRUE(StartsWith(r.Message, "Line " + std::to_string(at + 1) + " of \"broken.sql\": ")) << r.Message;
        // What stays: nothing, but what the engine or the dump committed for
        // good (SQLite's dump commits its pragma before its own BEGIN, and
        // everything at its own COMMIT).
        const bool kept = at > 0 && row.Engine != TDumpEngine::Pg;
        EXPECT_EQ(r.Message.find("stayed applied") != std::string::npos, kept) << r.Message;
        if (row.Engine != TDumpEngine::Maria) {
          EXPECT_EQ(ObjectsOfOurs(row.Engine) > 0, row.Engine == TDumpEngine::Lite && at == lines.size())
              << r.Message;
        }
        if (!kept) {
          EXPECT_EQ(ObjectsOfOurs(row.Engine), 0) << r.Message;
        }
      }
    }
  }
}

// The tools' own SQL export is a script of the family too: read back, it
// gives the same values of the same types. A negative zero was written "0"
// and a REAL 1.0 in an untyped SQLite column "1", which read back as a
// positive zero and as the INTEGER 1.
TEST_F(DbDumpFamilyTest, TheToolsOwnExportReadsBackToTheSameValuesAndTypes) {
  TTempDir folder;
  const struct {
    std::string Source, Target, Table, Create, Insert, Read;
  } rows[] = {
      {"lite", "lite2", "fl", "create table fl (id integer, u, r real)",
       "insert into fl values (1, 1.0, -0.0), (2, -0.0, 1.0), (3, 0.1, 1e300), (4, 1e-300, 123456789012345678.0), "
       "(5, 2, 'x')",
       "select id, typeof(u), printf('%!.17g', u), atan2(u, -1) < 0, typeof(r), printf('%!.17g', r), "
       "atan2(r, -1) < 0 from fl order by id"},
      {"pg", "pg", "public.fl", "create table fl (id int, f float8, g real)",
       "insert into fl values (1, '-0', '-0'), (2, 1.0, 1.0), (3, 1e-300, 0.1), (4, 'NaN', '-Infinity')",
       "select id, f::text, g::text from fl order by id"},
      {"maria", "maria", "fl", "create table fl (id int, d double, f float)",
       "insert into fl values (1, -0e0, -0e0), (2, 1.0, 1.0), (3, 1e-300, 0.1)",
       "select id, d, f, d = 0 and concat(d) like '-%' from fl order by id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Source);
    const std::string source = row.Source == "lite" ? "" : "src", target = row.Source == "lite" ? "" : "dst";
    Exec(row.Source, source, {row.Create, row.Insert});
    const std::string file = folder / (row.Source + ".sql");
    std::string message;
    ASSERT_TRUE(ExportDatabaseTableToFile(BuildDatabaseTablePath(row.Source, source, row.Table), file,
                                          TDatabaseTableExportFormat::dtefSQL, message));
    ASSERT_TRUE(ExecuteSqlFileInDatabase(file, TargetPathOf(row.Target, target), message)) << ReadTextFile(file);
    EXPECT_EQ(Rows(row.Target, target, row.Read), Rows(row.Source, source, row.Read)) << ReadTextFile(file);
    Exec(row.Source, source, {"drop table fl"});
    Exec(row.Target, target, {"drop table fl"});
  }
}
