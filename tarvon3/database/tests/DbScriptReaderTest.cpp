// The edges of each engine's script grammar, each a small script run by the
// engine's own client and by the tools, natively and through ODBC: the same
// database, or a refusal with the line and the reason before anything ran.
#include "DbDumpFixtures.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

// One data-driven suite: every test hands an engine to RunEdges, which goes through that engine's
// rows of the Edges table. A row's script is written to a file and imported twice, natively and
// through ODBC. Where a route should run it, the engine's own client runs the same file, and the
// dumps of the two databases must match. Where a route should refuse it, the message and an empty
// database are checked instead. A new case therefore needs just a new row.
class DbScriptReaderTest : public ::testing::Test {
protected:
  // GoogleTest calls this once before the suite's first test, not before each one, so the tests
  // share what it sets up. What must be new for each script is renewed inside RunEdges.
  static void SetUpTestSuite() {
    TestCoreApplication();
    PrepareDumpSources();
  }
};

// One script and what is expected of it on each route. The two expectations are independent: a
// script may run natively and still be refused through ODBC, as the COPY rows are.
struct TEdge {
  TDumpEngine Engine;
  // Shown in the trace of a failed check, together with the engine and the route.
  std::string Name;
  std::string Script;  // after the line that makes table r (n, t)
  // Empty: runs back to the client's database; else the refusal's start
  // (its line counted from that first line).
  std::string Native, Odbc;
};

// Ordinary literals double each backslash, raw ones do not. In the COPY rows, "10\t\\\\." reaches
// the file as 10, a tab and \\. which is data, an escaped backslash and a dot; the later "\\." is
// the bare \. that ends the rows.
const std::vector<TEdge>& Edges() {
  const std::string copyOdbc = "Line 2 of \"edge.sql\" holds COPY ... FROM STDIN";
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The grouping by engine is for the reader; RunEdges picks rows by their Engine field.
  static const std::vector<TEdge> edges = {
      // PostgreSQL, as psql reads it.
      {TDumpEngine::Pg, "escape strings", R"(insert into r values (1, E'it\'s; a\\'), (2, e'\\'';x');)", "", ""},
      {TDumpEngine::Pg, "standard_conforming_strings off and on",
       "set standard_conforming_strings = off;\ninsert into r values (3, 'a\\'b; c');\n"
       "set standard_conforming_strings = on;\ninsert into r values (4, 'd\\');",
       "", ""},
      {TDumpEngine::Pg, "dollar quotes", "insert into r values (5, $q$ $$ ; 'x $q$), (6, $$a;b$$);", "", ""},
      {TDumpEngine::Pg, "nested comments", "/* outer /* inner ; */ still; */ insert into r values (7, 'nested');",
       "", ""},
      {TDumpEngine::Pg, "\\restrict and \\unrestrict",
       "\\restrict k1\ninsert into r values (8, 'restricted');\n\\unrestrict k1\n", "", ""},
      {TDumpEngine::Pg, "COPY rows with CR LF and \\.",
       "copy r (n, t) from stdin;\r\n9\tcr lf\r\n10\t\\\\.\r\n\\.\r\ninsert into r values (11, 'after');\r\n", "",
       copyOdbc},
      {TDumpEngine::Pg, "BEGIN ATOMIC and parentheses",
       "create function f12(a int) returns int language sql begin atomic select a; select (a + 1); end;\n"
       "insert into r select f12(12), 'atomic' where (1 = 1);",
       "", ""},
      {TDumpEngine::Pg, "unicode escapes", "insert into r values (13, U&'d\\0061t\\+000061');", "", ""},
      {TDumpEngine::Pg, "a comment after the last statement",
       "insert into r values (14, 'x;y'); -- a comment; after the last statement", "", ""},
      {TDumpEngine::Pg, "psql's \\connect", "insert into r values (1, 'x');\n\\connect other\n",
       "Line 3 of \"edge.sql\" holds psql's command \\connect, which this import does not run",
       "Line 3 of \"edge.sql\" holds psql's command \\connect"},
      {TDumpEngine::Pg, "psql's \\set", "\\set ON_ERROR_STOP on\n", "Line 2 of \"edge.sql\" holds psql's command \\set",
       "Line 2 of \"edge.sql\" holds psql's command \\set"},
      {TDumpEngine::Pg, "COPY TO STDOUT", "copy r to stdout;", "Line 2 of \"edge.sql\" holds COPY ... TO STDOUT",
       "Line 2 of \"edge.sql\" holds COPY ... TO STDOUT"},
      {TDumpEngine::Pg, "text after COPY FROM STDIN", "copy r from stdin; select 1;\n1\tx\n\\.\n",
       "Line 2 of \"edge.sql\" holds text after a COPY ... FROM STDIN on its line", copyOdbc},
      // MariaDB, as its client reads it.
      {TDumpEngine::Maria, "backslash escapes", R"(insert into r values (1, 'it\'s; a\\'), (2, "dq \" ; x");)", "",
       ""},
      {TDumpEngine::Maria, "an executable comment holding a string with \";\"",
       "insert into r values (3, 'a') /*!32312 , (4, 'b;c') */;", "", ""},
      {TDumpEngine::Maria, "a minus minus", "insert into r values (5--1, 'minus minus');", "", ""},
      {TDumpEngine::Maria, "# and -- comments",
       "# comment ; here\ninsert into r values (7, 'hash'); -- dash comment ; here\n", "", ""},
      {TDumpEngine::Maria, "DELIMITER", "DELIMITER //\ninsert into r values (8, 'x;y')//\nDELIMITER ;\n", "", ""},
      {TDumpEngine::Maria, "NO_BACKSLASH_ESCAPES on and off",
       "set sql_mode = 'NO_BACKSLASH_ESCAPES';\ninsert into r values (9, 'C:\\dir\\');\nset sql_mode = default;\n"
       "insert into r values (10, 'it\\'s');",
       "", ""},
      {TDumpEngine::Maria, "ANSI_QUOTES saved and restored",
       "set @m = @@sql_mode, sql_mode = 'ANSI_QUOTES';\ncreate table \"q;t\" (n int);\nset sql_mode = @m;\n"
       "insert into r values (11, \"dq\\\";\");",
       "", ""},
      {TDumpEngine::Maria, "\\g and \\G", "insert into r values (12, 'g')\\g insert into r values (13, 'G')\\G\n", "",
       ""},
      {TDumpEngine::Maria, "the sandbox line", "/*M!999999\\- enable the sandbox mode */\ninsert into r values (14, 's');",
       "", ""},
      {TDumpEngine::Maria, "a comment after the last statement",
       "insert into r values (15, 'x;y'); -- a comment; after the last statement", "", ""},
      {TDumpEngine::Maria, "the client's \\!", "\\! ls\n", "Line 2 of \"edge.sql\" holds the mariadb client's command \\!",
       "Line 2 of \"edge.sql\" holds the mariadb client's command \\!"},
      {TDumpEngine::Maria, "the client's source", "source other.sql\n",
       "Line 2 of \"edge.sql\" holds \"source\", a command of the mariadb client",
       "Line 2 of \"edge.sql\" holds \"source\", a command of the mariadb client"},
      {TDumpEngine::Maria, "DELIMITER after a statement", "select 1; delimiter $$\nselect 2$$\n",
       "Line 2 of \"edge.sql\" holds DELIMITER after other text on its line",
       "Line 2 of \"edge.sql\" holds DELIMITER after other text on its line"},
      {TDumpEngine::Maria, "a mode known only as it runs", "set sql_mode = concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n",
       "Line 2 of \"edge.sql\" sets sql_mode to a value known only once it runs",
       "Line 2 of \"edge.sql\" sets sql_mode to a value known only once it runs"},
      // SQLite, as its shell reads it.
      {TDumpEngine::Lite, "quotes and brackets", "insert into [r] values (1, 'it''s; [x]'), (2, \"dq;\");", "", ""},
      {TDumpEngine::Lite, "a trigger's body",
       "create trigger tr after insert on r when new.n = 100 begin\n  insert into r values (101, case when 1 then "
       "'a;b' end);\nend;\ninsert into r values (100, 'fire');",
       "", ""},
      {TDumpEngine::Lite, "comments", "-- comment ; here\n/* block ; */ insert into r values (3, 'comments');", "",
       ""},
      {TDumpEngine::Lite, "a shell's # line", "# a shell comment; it's here\ninsert into r values (4, 'hash');", "",
       ""},
      {TDumpEngine::Lite, "empty statements", "insert into r values (5, 'a') ;;; insert into r values (6, 'b');", "",
       ""},
      {TDumpEngine::Lite, "a comment after the last statement",
       "insert into r values (7, 'x;y'); -- a comment; after the last statement", "", ""},
      {TDumpEngine::Lite, "a comment with \";\" within a statement", "insert into r values (8, 'c') /* ; */;", "",
       "Line 2 of \"edge.sql\" holds \";\" in a comment within a statement, which SQLite's ODBC driver takes"},
      {TDumpEngine::Lite, "the shell's .read", ".read other.sql\n",
       "Line 2 of \"edge.sql\" holds the sqlite3 shell's command \".read\"",
       "Line 2 of \"edge.sql\" holds the sqlite3 shell's command \".read\""},
  };
  return edges;
}

// The edges of one engine's grammar, natively and through ODBC.
void RunEdges(TDumpEngine engine) {
  TTempDir folder;
  // The expected refusals quote this file name, so renaming it means changing them too. Each edge
  // overwrites the file of the one before.
  const std::string file = folder / "edge.sql";
  for (const TEdge& edge : Edges()) {
    if (edge.Engine != engine) continue;
    WriteTextFile(file, std::string(edge.Engine == TDumpEngine::Lite ? "create table r (n integer, t text);\n"
                                                                     : "create table r (n int, t text);\n") +
                            edge.Script);
    // The client's run, for the routes that run the script.
    TClientRun oracle;
    // One route that runs is enough to need the client's result. An edge refused on both routes,
    // such as \connect, skips the client, whose exit code is then never looked at.
    if (edge.Native.empty() || edge.Odbc.empty()) {
      FreshOracle(edge.Engine);
      oracle = RunOracle(edge.Engine, file);
    }
    // Filled by the first route that runs and reused by the second, as both are compared with the
    // same client run.
    std::string oracleDump;
    for (const bool odbc : {false, true}) {
      SCOPED_TRACE(EngineName(edge.Engine) + ", " + edge.Name + (odbc ? ", through ODBC" : ""));
      // Needed for each route, not just each edge: the script's first line creates r, which would
      // fail if the native run's table were still there.
      FreshOurs(edge.Engine);
      const TDbOperationResult r = RunThroughPane(file, OursPath(edge.Engine, odbc));
      const std::string& refusal = odbc ? edge.Odbc : edge.Native;
      if (refusal.empty()) {
        // If the client itself rejects the script, the edge is wrong and there is nothing to
        // compare with. ASSERT_EQ returns from RunEdges, so this engine's remaining edges do not
        // run, while a failed EXPECT lets them go on.
        ASSERT_EQ(oracle.Exit, 0) << oracle.Output;
        EXPECT_EQ(r.Message, "");
        EXPECT_EQ(r.StatusText, "Database import complete: 0 CSV table(s), 1 SQL file(s).");
        if (oracleDump.empty()) oracleDump = DumpOfOracle(edge.Engine);
        // Comparing the contents catches a string or a statement boundary that was misread even
        // though the import reported success.
        EXPECT_EQ(DumpOfOurs(edge.Engine), oracleDump);
      } else {
        // Only the start is compared, so an expected text may stop before the end of the reason.
        EXPECT_TRUE(StartsWith(r.Message, refusal)) << r.Message;
        EXPECT_TRUE(EndsWith(r.Message, "; nothing was executed.")) << r.Message;
        // Not even r from the valid first line may exist, which shows that the refusal came before
        // the first statement ran.
        EXPECT_EQ(ObjectsOfOurs(edge.Engine), 0);
      }
    }
  }
}

}  // namespace

// Among these, U&'d\0061t\+000061' must arrive as "data", and the semicolons inside BEGIN ATOMIC
// ... END must not split the function.
TEST_F(DbScriptReaderTest, PostgresEdgesReadAsPsqlReadsThem) { RunEdges(TDumpEngine::Pg); }

TEST_F(DbScriptReaderTest, MariaEdgesReadAsTheMariadbClientReadsThem) { RunEdges(TDumpEngine::Maria); }

// In the trigger, the first "end" closes the CASE and only the "end;" after it closes the body.
// The routes part at one edge, the ";" in a comment within a statement, which runs natively and is
// refused through ODBC.
TEST_F(DbScriptReaderTest, SqliteEdgesReadAsTheSqlite3ShellReadsThem) { RunEdges(TDumpEngine::Lite); }
