// The table grid's Apply against real engines, natively and through ODBC,
// while a second session changes the rows it read: every column kind is
// compared exactly, so a change that the engine's own equality would not see
// (a case, trailing blanks, the last bit of a float, JSON's spacing, a time's
// zone, a decimal's last digit, a point) keeps the grid's edit or delete
// pending instead of undoing it.
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableGrid.h"
#include "tarvon3/database/TarvonDbTableViewerForm.h"

#include "DbEngineServers.h"

#include "base/Errors.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/QtTestApplication.h"
#include "base/testsupport/TestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariant>
#include <gtest/gtest.h>
#include <algorithm>
#include <sqlite3.h>
#include <stdexcept>
#include <memory>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;
using namespace tarvon::t3::test;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TDbServers>(DbServers()));

class DbGridMatchTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestApplication();
    ConfigureDbServers();
  }
};

// What the grid does with a row another session changes: edit the column
// that session changed, edit another one, or delete the row.
enum class TMine { EditSame, EditOther, Delete };

// One column kind: the column, its value in every row, and rows that another
// session changes to a value the engine's own equality takes for the first.
struct TKind {
  std::string Column, Declared, Initial;
  struct TChange {
    std::string Theirs;
    TMine Mine;
    std::string Typed;  // what the grid's editor gets for EditSame
  };
  std::vector<TChange> Changes;
};

struct TEngineCase {
  std::string Name;
  std::string Key, Database, Table;  // the grid's connection and table
  TDatabaseConnectionEntry Other;    // the second session's
  std::string OtherDatabase;
  std::vector<std::string> Prepare;  // run by the second session before the table is made
  std::vector<TKind> Kinds;
  std::string Exact;  // a column's exact text in the engine, "%" standing for the column
};

std::vector<TEngineCase> EngineCases() {
  const TDbServers& servers = *DbServers();
  const std::vector<TKind> lite = {
      {"name", "text collate nocase", "'abc'", {{"'ABC'", TMine::EditSame, "abd"}, {"'ABC'", TMine::Delete, ""}}},
      {"pad", "text collate rtrim", "'pad'", {{"'pad   '", TMine::Delete, ""}, {"'pad '", TMine::EditOther, ""}}},
      {"price", "real", "2.5", {{"9.75", TMine::EditSame, "2.75"}, {"2.5000000000000004", TMine::Delete, ""}}},
      {"bad", "text", "cast(x'61ff62' as text)", {{"cast(x'61fe62' as text)", TMine::EditOther, ""}}},
      {"loose", "", "1", {{"'1'", TMine::EditOther, ""}, {"1.0", TMine::Delete, ""}}},
      {"raw", "blob", "x'00ff'", {{"x'00ff00'", TMine::Delete, ""}}},
  };
  const std::vector<TKind> pg = {
      {"name", "text collate ci", "'abc'", {{"'ABC'", TMine::EditSame, "abd"}}},
      {"pad", "varchar(20)", "'pad'", {{"'pad   '", TMine::Delete, ""}}},
      {"price", "float8", "1.5", {{"99", TMine::Delete, ""}, {"1.5000000000000002", TMine::EditSame, "2.75"}}},
      {"small", "real", "0.1", {{"0.10000001", TMine::EditOther, ""}}},
      {"doc", "json", "'{\"a\":1}'", {{"'{\"a\": 1}'", TMine::EditOther, ""}}},
      {"jdoc", "jsonb", "'{\"a\":1}'", {{"'{\"a\":1.0}'", TMine::Delete, ""}}},
      {"at", "timetz", "'12:00:00+01'", {{"'11:00:00+00'", TMine::EditOther, ""}}},
      {"ts", "timestamptz", "'2024-01-01 00:00:00+00'", {{"'2024-01-01 00:00:00.000001+00'", TMine::Delete, ""}}},
      {"amount", "numeric", "1.50", {{"1.5", TMine::EditSame, "1.25"}}},
      {"day", "date", "'2024-01-02'", {{"'2024-01-03'", TMine::EditOther, ""}}},
      {"geo", "point", "'(1,2)'", {{"'(1,2.0000000000000004)'", TMine::Delete, ""}}},
      {"raw", "bytea", "'\\x00ff'", {{"'\\x00ff00'", TMine::EditOther, ""}}},
  };
  const std::vector<TKind> maria = {
      {"name", "varchar(20) character set latin1 collate latin1_swedish_ci", "'abc'",
       {{"'ABC'", TMine::EditSame, "abd"}}},
      {"accent", "varchar(20) collate utf8mb4_general_ci", "'abc'", {{"'ábc'", TMine::EditOther, ""}}},
      {"pad", "varchar(20)", "'pad'", {{"'pad   '", TMine::Delete, ""}}},
      {"price", "double", "2.5", {{"9.75", TMine::EditSame, "2.75"}, {"2.5000000000000004", TMine::Delete, ""}}},
      {"small", "float", "0.1", {{"0.10000001", TMine::EditOther, ""}}},
      {"doc", "json", "'{\"a\":1}'", {{"'{\"a\": 1}'", TMine::EditOther, ""}}},
      {"amount", "decimal(30,20)", "1.00000000000000000001", {{"1.00000000000000000002", TMine::Delete, ""}}},
      {"day", "date", "'2024-01-02'", {{"'2024-01-03'", TMine::EditOther, ""}}},
      {"at", "datetime(6)", "'2024-01-01 00:00:00.000001'", {{"'2024-01-01 00:00:00.000002'", TMine::EditOther, ""}}},
      {"geo", "point", "point(1, 2)", {{"point(1, 3)", TMine::Delete, ""}}},
      {"raw", "blob", "x'00ff'", {{"x'00ff00'", TMine::EditOther, ""}}},
  };
  const std::vector<std::string> ci = {
      "do $$ begin create collation if not exists ci (provider = icu, locale = 'und-u-ks-level2', "
      "deterministic = false); end $$"};
  const std::string pgExact = "%::text";
  const std::string mariaExact = "hex(cast(% as binary))";
  const std::string liteExact = "typeof(%) || ':' || quote(%) || ':' || hex(%)";
  return {
      {"SQLite", "lite", "", "gr", Configured("lite"), "", {}, lite, liteExact},
      {"PostgreSQL", "pg", "src", "public.gr", Configured("pg"), "src", ci, pg, pgExact},
      {"MariaDB", "maria", "src", "gr", Configured("maria"), "src", {}, maria, mariaExact},
      {"ODBC SQLite", "odbc-lite", "", "gr", FileEntry("odbc-file", *servers.Files / "odbc.db"), "", {}, lite,
       liteExact},
      {"ODBC PostgreSQL", "odbc-pg", "", "public.gr", Configured("pg"), "dst", ci, pg, pgExact},
      {"ODBC MariaDB", "odbc-maria", "", "gr", Configured("maria"), "dst", {}, maria, mariaExact},
  };
}

// Every row of the table with each column as its exact text.
std::vector<std::string> Snapshot(const TEngineCase& e) {
  std::vector<std::string> columns = {"id", "note"};
  for (const TKind& kind : e.Kinds) columns.push_back(ReplaceAll(e.Exact, "%", kind.Column));
  return Rows(e.Other, e.OtherDatabase, "select " + Join(columns, ", ") + " from gr order by id");
}

int RowOf(const TDatabaseTableGrid& grid, long long id) {
  for (int r = 0; r < grid.rowCount(); ++r)
    if (grid.Value(r, 0).toLongLong() == id) return r;
  return -1;
}

int ColumnOf(const TDatabaseTableGrid& grid, const std::string& name) {
  for (int c = 0; c < grid.columnCount(); ++c)
    if (grid.headerData(c, Qt::Horizontal).toString().toStdString() == name) return c;
  return -1;
}

}  // namespace

// Rows holding every kind (and NULLs, and empty texts) are found as read:
// edits and deletes apply when nobody changed them. Then a second session
// changes one column of each row to a value the engine's own equality takes
// for the one read, and the grid's edit or delete of that row waits, named,
// while the rest apply.
TEST_F(DbGridMatchTest, ApplyFindsEveryColumnKindExactlyAndLeavesRowsAnotherSessionChanged) {
  for (const TEngineCase& e : EngineCases()) {
    SCOPED_TRACE(e.Name);
    Exec(e.Other, e.OtherDatabase, e.Prepare);
    std::vector<std::string> declared = {"id integer primary key", "note varchar(20)"};
    std::vector<std::string> initial;
    for (const TKind& kind : e.Kinds) {
      declared.push_back(kind.Column + " " + kind.Declared);
      initial.push_back(kind.Initial);
    }
    // Rows 1.. take the changes; 100 is left alone; 101 holds NULLs, 102 empty texts where a kind is text.
    std::vector<std::string> create = {"create table gr (" + Join(declared, ", ") + ")"};
    int id = 0;
    for (const TKind& kind : e.Kinds)
      for (std::size_t k = 0; k < kind.Changes.size(); ++k)
        create.push_back("insert into gr values (" + std::to_string(++id) + ", 'n', " + Join(initial, ", ") + ")");
    const int changed = id;
    create.push_back("insert into gr values (100, 'n', " + Join(initial, ", ") + ")");
    create.push_back("insert into gr (id, note) values (101, null)");
    std::vector<std::string> empties;
    for (const TKind& kind : e.Kinds)
      empties.push_back(kind.Initial.front() == '\'' && (kind.Declared.find("text") != std::string::npos ||
                                                         kind.Declared.find("char") != std::string::npos)
                            ? "''"
                            : "null");
    create.push_back("insert into gr values (102, '', " + Join(empties, ", ") + ")");
    Exec(e.Other, e.OtherDatabase, create);
    const std::string path = BuildDatabaseTablePath(e.Key, e.Database, e.Table);

    {
      SCOPED_TRACE("nobody else");
      TDatabaseTableGrid grid(path);
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), changed + 3);
      // The statement shown is the page query as a person writes it, not
      // the forms read beside it.
      const std::string& shown = grid.Statement();
      EXPECT_TRUE((StartsWith(shown, "select * from ") && EndsWith(shown, "gr\" limit 500 offset 0")) ||
                  shown == "select * from `gr` limit 500 offset 0")
          << shown;
      const int note = ColumnOf(grid, "note");
      for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.Value(r, 0).toLongLong() != 1) grid.setData(grid.index(r, note), QString("mine"), Qt::EditRole);
      grid.DeleteRow(RowOf(grid, 1));
      ASSERT_NO_THROW(grid.Apply());
      EXPECT_FALSE(grid.HasPendingChanges());
      EXPECT_EQ(Rows(e.Other, e.OtherDatabase, "select count(*) from gr where note = 'mine'"),
                std::vector<std::string>{std::to_string(changed + 2)});
      Exec(e.Other, e.OtherDatabase,
          {"insert into gr values (1, 'n', " + Join(initial, ", ") + ")", "update gr set note = 'n'"});
    }

    TDatabaseTableGrid grid(path);
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), changed + 3);
    std::vector<std::string> theirs, expected;
    std::vector<std::string> deletes, edits;
    id = 0;
    for (const TKind& kind : e.Kinds) {
      for (const TKind::TChange& change : kind.Changes) {
        ++id;
        theirs.push_back("update gr set " + kind.Column + " = " + change.Theirs + " where id = " + std::to_string(id));
        const int row = RowOf(grid, id);
        ASSERT_GE(row, 0) << id;
        if (change.Mine == TMine::Delete) {
          grid.DeleteRow(row);
          deletes.push_back("The deleted row (id = " + std::to_string(id) +
                            ") changed since it was read, so it was not deleted.");
          continue;
        }
        const int column = ColumnOf(grid, change.Mine == TMine::EditSame ? kind.Column : "note");
        ASSERT_TRUE(grid.setData(grid.index(row, column),
                                 QString::fromStdString(change.Mine == TMine::EditSame ? change.Typed : "mine"),
                                 Qt::EditRole))
            << kind.Column;
        edits.push_back("The row (id = " + std::to_string(id) +
                        ") changed since it was read, so your edit of it was not applied.");
      }
    }
    grid.setData(grid.index(RowOf(grid, 100), ColumnOf(grid, "note")), QString("mine"), Qt::EditRole);
    Exec(e.Other, e.OtherDatabase, theirs);
    std::vector<std::string> before = Snapshot(e);
    std::string message;
    try {
      grid.Apply();
    } catch (const EError& error) {
      message = error.what();
    }
    // The deletes are named first, then the edits in the page's order.
    std::vector<std::string> lines = Split(message.substr(0, message.find("\n\n")), '\n');
    std::sort(lines.begin() + static_cast<long>(std::min(deletes.size(), lines.size())), lines.end());
    std::sort(edits.begin(), edits.end());
    deletes.insert(deletes.end(), edits.begin(), edits.end());
    EXPECT_EQ(lines, deletes);
    EXPECT_EQ(message.substr(std::min(message.size(), message.find("\n\n"))),
              "\n\n1 of " + std::to_string(changed + 1) +
                  " change(s) were applied; the rest are still pending. Revert drops them; Refresh then shows the "
                  "rows as they are now.");
    // Only the untouched row's note changed.
    for (std::string& row : before)
      if (row.rfind("100|", 0) == 0) row.replace(0, 5, "100|mine");
    EXPECT_EQ(Snapshot(e), before);
    EXPECT_TRUE(grid.HasPendingChanges());
    Exec(e.Other, e.OtherDatabase, {"drop table gr"});
  }
}

// SQLite text that is not UTF-8 comes back from the driver changed, and a
// wide integer through ODBC cut; the row holding it, even as its key, is
// still found as it is stored.
TEST_F(DbGridMatchTest, SqliteRowsHoldingTextThatIsNotUtf8AreEditedAndDeleted) {
  for (const std::string key : {"lite", "odbc-lite"}) {
    SCOPED_TRACE(key);
    const TDatabaseConnectionEntry file =
        key == "lite" ? Configured("lite") : FileEntry("odbc-file", *DbServers()->Files / "odbc.db");
    Exec(file, "", {"create table v (id integer primary key, t text, n text)",
                     "insert into v values (1, cast(x'61ff62' as text), 'a'), (2, cast(x'ff' as text), 'b')",
                     "create table k (k text primary key, n text)",
                     "insert into k values (cast(x'ff' as text), 'a'), (cast(x'fe' as text), 'b')"});
    {
      TDatabaseTableGrid grid(BuildDatabaseTablePath(key, "", "v"));
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), 2);
      grid.SetValue(RowOf(grid, 2), 2, QString("edited"));
      grid.DeleteRow(RowOf(grid, 1));
      EXPECT_NO_THROW(grid.Apply());
    }
    {
      TDatabaseTableGrid grid(BuildDatabaseTablePath(key, "", "k"));
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), 2);
      const int b = grid.Value(0, 1).toString() == "b" ? 0 : 1;
      grid.SetValue(b, 1, QString("edited"));
      grid.DeleteRow(1 - b);
      EXPECT_NO_THROW(grid.Apply());
    }
    EXPECT_EQ(Rows(file, "", "select id, hex(t), n from v union all select 0, hex(k), n from k"),
              (std::vector<std::string>{"2|FF|edited", "0|FE|edited"}));
    Exec(file, "", {"drop table v", "drop table k"});
    // SQLite's ODBC driver reads a column declared integer as 32 bits: the
    // grid shows and finds the value as stored.
    Exec(file, "", {"create table wide (id integer primary key, big integer, n text)",
                    "insert into wide values (1, 1099511627776, 'n')"});
    {
      TDatabaseTableGrid grid(BuildDatabaseTablePath(key, "", "wide"));
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), 1);
      EXPECT_EQ(grid.Value(0, 1).toLongLong(), 1099511627776LL);
      grid.SetValue(0, 2, QString("edited"));
      EXPECT_NO_THROW(grid.Apply());
    }
    EXPECT_EQ(Rows(file, "", "select big, n from wide"), std::vector<std::string>{"1099511627776|edited"});
    Exec(file, "", {"drop table wide"});
  }
}

// The window's message about rows that wait says what the buttons do: Refresh
// is disabled (and looks it) while changes are pending, and the word about
// tables without a key comes only for such a table.
TEST_F(DbGridMatchTest, TheViewerTellsWhatWaitsAndHowToSeeTheRowsAsTheyAreNow) {
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed" : "without a key");
    Exec(Configured("lite"), "",
          {std::string("create table w (id integer") + (keyed ? " primary key" : "") + ", name text)",
           "insert into w values (1, 'a'), (2, 'b')"});
    TDatabaseTableViewerForm* form = OpenDatabaseTableViewer(BuildDatabaseTablePath("lite", "", "w"));
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    std::unique_ptr<TDatabaseTableViewerForm> owned(form);
    EXPECT_EQ(form->SqlMemo()->toPlainText().toStdString(), "select * from \"w\" limit 500 offset 0");
    std::vector<std::string> shown;
    form->ShowApplyFailure = [&](const std::string& text) { shown.push_back(text); };
    QPushButton* refresh = nullptr;
    for (QPushButton* b : form->findChildren<QPushButton*>())
      if (b->text() == "Refresh") refresh = b;
    ASSERT_NE(refresh, nullptr);
    TDatabaseTableGrid& grid = *form->Grid();
    grid.SetValue(RowOf(grid, 1), 1, QString("mine"));
    Exec(Configured("lite"), "", {"update w set name = 'theirs' where id = 1"});
    EXPECT_FALSE(form->ApplyChanges());
    ASSERT_EQ(shown.size(), 1u);
    const std::string label = keyed ? "(id = 1)" : "(id = 1, name = a)";
    const std::string change = keyed ? " changed since it was read" : " changed or was deleted since it was read";
    std::string expected = "The row " + label + change +
                           ", so your edit of it was not applied.\n\n0 of 1 change(s) were applied; the rest are still "
                           "pending. Revert drops them; Refresh then shows the rows as they are now.";
    if (!keyed) expected += "\n\nTables without a primary key are updated by matching the original row values.";
    EXPECT_EQ(shown[0], expected);
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_NE(refresh->palette().color(QPalette::Disabled, QPalette::ButtonText),
              refresh->palette().color(QPalette::Active, QPalette::ButtonText));
    form->RevertChanges();
    EXPECT_TRUE(refresh->isEnabled());
    form->RefreshPage();
    EXPECT_EQ(grid.Value(RowOf(grid, 1), 1).toString(), "theirs");
    Exec(Configured("lite"), "", {"drop table w"});
  }
}

namespace {

// Where a table of the doors below lives: the grid's connection and the
// second session's, natively and through ODBC.
struct TPlace {
  std::string Name, Key, Database, Schema;
  TDatabaseConnectionEntry Other;
  std::string OtherDatabase;
  std::string Path(const std::string& table) const { return BuildDatabaseTablePath(Key, Database, Schema + table); }
};

std::vector<TPlace> Places() {
  return {
      {"SQLite", "lite", "", "", Configured("lite"), ""},
      {"PostgreSQL", "pg", "src", "public.", Configured("pg"), "src"},
      {"MariaDB", "maria", "src", "", Configured("maria"), "src"},
      {"ODBC SQLite", "odbc-lite", "", "", FileEntry("odbc-file", *DbServers()->Files / "odbc.db"), ""},
      {"ODBC PostgreSQL", "odbc-pg", "", "public.", Configured("pg"), "dst"},
      {"ODBC MariaDB", "odbc-maria", "", "", Configured("maria"), "dst"},
  };
}

std::string ApplyMessage(TDatabaseTableGrid& grid) {
  try {
    grid.Apply();
  } catch (const EError& e) {
    return e.what();
  }
  return "";
}

const std::string kTrailer =
    " change(s) were applied; the rest are still pending. Revert drops them; Refresh then shows the rows as they "
    "are now.";

}  // namespace

// A second session deletes a row or changes its key: the grid's edit or
// delete of it says the row is gone, and waits. The grid's own key edits
// and an edit that leaves a value as it was (2.5 written as 2.50) apply. A
// row this grid wrote while others waited holds what was never read: a
// further edit of it waits until the page is read again.
TEST_F(DbGridMatchTest, RowsDeletedOrRekeyedMeanwhileAreNamedAndTheGridsOwnWritesAreNotGuessed) {
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Name);
    Exec(place.Other, place.OtherDatabase,
          {"create table gk (id int primary key, note varchar(20), price double precision)",
           "insert into gk values (1, 'n', 2.5), (2, 'n', 2.5), (3, 'n', 2.5), (4, 'n', 2.5), (5, 'n', 2.5), "
           "(6, 'n', 2.5)"});
    TDatabaseTableGrid grid(place.Path("gk"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 6);
    Exec(place.Other, place.OtherDatabase,
          {"delete from gk where id = 1", "update gk set id = 20 where id = 2",
           "update gk set note = 'theirs' where id = 3"});
    grid.setData(grid.index(RowOf(grid, 1), 1), QString("mine"), Qt::EditRole);
    grid.setData(grid.index(RowOf(grid, 3), 0), QString("30"), Qt::EditRole);
    grid.setData(grid.index(RowOf(grid, 4), 0), QString("40"), Qt::EditRole);
    ASSERT_TRUE(grid.setData(grid.index(RowOf(grid, 6), 2), QString("2.50"), Qt::EditRole));
    grid.DeleteRow(RowOf(grid, 2));
    grid.DeleteRow(RowOf(grid, 5));
    EXPECT_EQ(ApplyMessage(grid),
              "The deleted row (id = 2) is gone from the table since it was read (deleted, or its key changed), so "
              "nothing was deleted.\n"
              "The row (id = 1) is gone from the table since it was read (deleted, or its key changed), so your edit "
              "of it was not applied.\n"
              "The row (id = 3) changed since it was read, so your edit of it was not applied.\n\n3 of 6" + kTrailer);
    EXPECT_EQ(Rows(place.Other, place.OtherDatabase, "select id, note from gk order by id"),
              (std::vector<std::string>{"3|theirs", "6|n", "20|n", "40|n"}));

    grid.setData(grid.index(RowOf(grid, 40), 1), QString("again"), Qt::EditRole);
    EXPECT_EQ(ApplyMessage(grid),
              "The deleted row (id = 2) is gone from the table since it was read (deleted, or its key changed), so "
              "nothing was deleted.\n"
              "The row (id = 1) is gone from the table since it was read (deleted, or its key changed), so your edit "
              "of it was not applied.\n"
              "The row (id = 3) changed since it was read, so your edit of it was not applied.\n"
              "The row (id = 40) was written from this window since the page was read, so your edit of it was not "
              "applied.\n\n0 of 4" + kTrailer);
    grid.Revert();
    grid.Refresh(500, 0);
    grid.setData(grid.index(RowOf(grid, 40), 1), QString("again"), Qt::EditRole);
    EXPECT_EQ(ApplyMessage(grid), "");
    EXPECT_EQ(Rows(place.Other, place.OtherDatabase, "select id, note from gk order by id"),
              (std::vector<std::string>{"3|theirs", "6|n", "20|n", "40|again"}));
    Exec(place.Other, place.OtherDatabase, {"drop table gk"});
  }
}

// A key the database fills (SQLite's integer primary key, a serial, an
// auto_increment) is not written: a value typed there holds the change back,
// named, where it vanished under Apply OK.
TEST_F(DbGridMatchTest, ValuesTypedIntoKeysTheDatabaseFillsHoldTheChangeBack) {
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Name);
    const std::string key = place.Name.find("PostgreSQL") != std::string::npos ? "id serial primary key"
                            : place.Name.find("MariaDB") != std::string::npos
                                ? "id integer auto_increment primary key"
                                : "id integer primary key";
    Exec(place.Other, place.OtherDatabase,
          {"create table ga (" + key + ", note varchar(20))", "insert into ga (note) values ('a'), ('b')"});
    TDatabaseTableGrid grid(place.Path("ga"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 2);
    grid.setData(grid.index(RowOf(grid, 1), 0), QString("10"), Qt::EditRole);
    grid.setData(grid.index(RowOf(grid, 2), 1), QString("mine"), Qt::EditRole);
    const int added = grid.AppendRow();
    grid.setData(grid.index(added, 0), QString("7"), Qt::EditRole);
    grid.setData(grid.index(added, 1), QString("new"), Qt::EditRole);
    EXPECT_EQ(ApplyMessage(grid),
              "The row (id = 1) has an edit of column \"id\", which the database fills itself, so your edit of it "
              "was not applied.\n"
              "The new row (id = 7) sets column \"id\", which the database fills itself, so it was not added.\n\n"
              "1 of 3" + kTrailer);
    EXPECT_EQ(Rows(place.Other, place.OtherDatabase, "select id, note from ga order by id"),
              (std::vector<std::string>{"1|a", "2|mine"}));
    Exec(place.Other, place.OtherDatabase, {"drop table ga"});
  }
}

// Table and column names that quoting, placeholders and drivers could
// misread: a question mark, quotes, a colon before p1, a blank, a backtick.
// Edits and deletes find their rows, and a second session's change is seen.
TEST_F(DbGridMatchTest, OddTableAndColumnNamesAreMatchedAsTheyAre) {
  const std::string table = "it's \"odd\" ?";
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Name);
    std::vector<std::string> names = {"a?b", "it's", "q\"q", ":p1", "x y"};
    if (place.Name.find("MariaDB") != std::string::npos) names.push_back("b`t");
    std::vector<std::string> declared = {"id integer primary key"}, values;
    TDbConnection c(place.Other, place.OtherDatabase);
    const std::string quoted = c.QuotePart(table);
    for (const std::string& name : names) declared.push_back(c.QuotePart(name) + " varchar(20)");
    values.assign(names.size(), "'v'");
    Exec(place.Other, place.OtherDatabase,
          {"create table " + quoted + " (" + Join(declared, ", ") + ")",
           "insert into " + quoted + " values (1, " + Join(values, ", ") + ")",
           "insert into " + quoted + " values (2, " + Join(values, ", ") + ")",
           "insert into " + quoted + " values (3, " + Join(values, ", ") + ")"});
    {
      TDatabaseTableGrid grid(place.Path(table));
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), 3);
      for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(grid.headerData(static_cast<int>(i) + 1, Qt::Horizontal).toString().toStdString(), names[i]);
      Exec(place.Other, place.OtherDatabase,
            {"update " + quoted + " set " + c.QuotePart(":p1") + " = 'V' where id = 3"});
      grid.setData(grid.index(RowOf(grid, 1), 1), QString("mine"), Qt::EditRole);
      grid.setData(grid.index(RowOf(grid, 3), 1), QString("mine"), Qt::EditRole);
      grid.DeleteRow(RowOf(grid, 2));
      EXPECT_EQ(ApplyMessage(grid),
                "The row (id = 3) changed since it was read, so your edit of it was not applied.\n\n2 of 3" + kTrailer);
    }
    EXPECT_EQ(Rows(place.Other, place.OtherDatabase,
                     "select id, " + c.QuotePart("a?b") + ", " + c.QuotePart(":p1") + " from " + quoted +
                         " order by id"),
              (std::vector<std::string>{"1|mine|v", "3|v|V"}));
    Exec(place.Other, place.OtherDatabase, {"drop table " + quoted});
  }
}

// MariaDB keys and rows of a case-insensitive, space-padding collation: a
// second session's change of a key's case or trailing blanks makes the row
// another one; a table without a key tells changed rows by all values.
TEST_F(DbGridMatchTest, MariaKeysAndKeylessRowsOfLooseCollationsAreToldApart) {
  for (const std::string key : {"maria", "odbc-maria"}) {
    SCOPED_TRACE(key);
    const std::string database = key == "maria" ? "src" : "dst";
    Exec(Configured("maria"), database,
          {"create table ck (k varchar(10) collate latin1_swedish_ci primary key, n varchar(10))",
           "insert into ck values ('abc', 'n'), ('pad', 'n'), ('keep', 'n')",
           "create table nk (k varchar(10) collate latin1_swedish_ci, n varchar(10))",
           "insert into nk values ('abc', 'n'), ('pad', 'n')"});
    TDatabaseTableGrid keyed(BuildDatabaseTablePath(key, key == "maria" ? "src" : "", "ck"));
    TDatabaseTableGrid keyless(BuildDatabaseTablePath(key, key == "maria" ? "src" : "", "nk"));
    keyed.Refresh(500, 0);
    keyless.Refresh(500, 0);
    Exec(Configured("maria"), database,
          {"update ck set k = 'ABC' where k = 'abc'", "update ck set k = 'pad  ' where k = 'pad'",
           "update nk set k = 'ABC' where k = 'abc'", "update nk set k = 'pad  ' where k = 'pad'"});
    for (TDatabaseTableGrid* grid : {&keyed, &keyless})
      for (int r = 0; r < grid->rowCount(); ++r) grid->SetValue(r, 1, QString("mine"));
    std::string message = ApplyMessage(keyed);
    EXPECT_NE(message.find("The row (k = abc) is gone from the table"), std::string::npos) << message;
    EXPECT_NE(message.find("The row (k = pad) is gone from the table"), std::string::npos) << message;
    EXPECT_NE(message.find("1 of 3 change(s) were applied"), std::string::npos) << message;
    message = ApplyMessage(keyless);
    EXPECT_NE(message.find("The row (k = abc, n = n) changed or was deleted since it was read"), std::string::npos)
        << message;
    EXPECT_NE(message.find("0 of 2 change(s) were applied"), std::string::npos) << message;
    EXPECT_EQ(Rows(Configured("maria"), database,
                     "select hex(k), n from ck union all select hex(k), n from nk order by 1"),
              (std::vector<std::string>{"414243|n", "414243|n", "6B656570|mine", "7061642020|n", "7061642020|n"}));
    Exec(Configured("maria"), database, {"drop table ck", "drop table nk"});
  }
}

// A MariaDB text larger than half of max_allowed_packet, where hex() gives
// NULL: its row is still found as read.
TEST_F(DbGridMatchTest, LargeMariaTextsAreFoundAsRead) {
  Exec(Configured("maria"), "src",
        {"create table big (id integer primary key, t longtext, n varchar(10))",
         "insert into big values (1, repeat('x', 9000000), 'n'), (2, repeat('y', 9000000), 'n')"});
  {
    TDatabaseTableGrid grid(BuildDatabaseTablePath("maria", "src", "big"));
    grid.Refresh(500, 0);
    grid.SetValue(RowOf(grid, 1), 2, QString("mine"));
    grid.DeleteRow(RowOf(grid, 2));
    EXPECT_EQ(ApplyMessage(grid), "");
  }
  EXPECT_EQ(Rows(Configured("maria"), "src", "select id, length(t), n from big"),
            std::vector<std::string>{"1|9000000|mine"});
  Exec(Configured("maria"), "src", {"drop table big"});
}

namespace {

// Every new session of both servers in Europe/Berlin while it lives, where
// the hour from 02:00 to 03:00 of 27 October 2024 comes twice.
struct TBerlinSessions {
  TBerlinSessions() {
    const TProcessResult zone = RunProcess(FindExecutableOnPath("mariadb-tzinfo-to-sql"),
                                           {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"});
    if (zone.ExitCode != 0) throw std::runtime_error("mariadb-tzinfo-to-sql failed: " + zone.StdErr);
    DbServers()->Maria->Client("use mysql; " + zone.StdOut + "; set global time_zone = 'Europe/Berlin';");
    DbServers()->Postgres->Psql("postgres",
                                "alter role " + DbServers()->Postgres->User() + " set timezone = 'Europe/Berlin'");
  }
  ~TBerlinSessions() {
    DbServers()->Maria->Client("set global time_zone = 'SYSTEM';");
    DbServers()->Postgres->Psql("postgres", "alter role " + DbServers()->Postgres->User() + " reset timezone");
  }
};

}  // namespace

// An instant read as its text in the session's zone: 00:30 and 01:30 UTC on
// 27 October 2024 both read "02:30" in Berlin. Another session moved a
// MariaDB TIMESTAMP from the one to the other and the grid's delete of the
// row applied, matched on the text; a TIMESTAMP key of the one instant found
// the other's row too, and the edit was refused. Each row is found by its
// instant now. PostgreSQL's text of an instant carries its offset, and
// MariaDB's DATETIME keeps no zone; fractions of a second count.
TEST_F(DbGridMatchTest, InstantsThatReadAlikeInTheRepeatedHourAreToldApart) {
  TBerlinSessions berlin;
  struct TCase {
    std::string Name, Key, Database, Table, Type;
    TDatabaseConnectionEntry Other;
    std::string OtherDatabase, Utc, Later;
  } cases[] = {
      {"MariaDB TIMESTAMP", "maria", "src", "dh", "timestamp(6)", Configured("maria"), "src",
       "set time_zone = '+00:00'", "ts + interval 1 hour"},
      {"ODBC MariaDB TIMESTAMP", "odbc-maria", "", "dh", "timestamp(6)", Configured("maria"), "dst",
       "set time_zone = '+00:00'", "ts + interval 1 hour"},
      {"MariaDB DATETIME", "maria", "src", "dh", "datetime(6)", Configured("maria"), "src",
       "set time_zone = '+00:00'", "ts + interval 1 hour"},
      {"PostgreSQL", "pg", "src", "public.dh", "timestamptz", Configured("pg"), "src", "set timezone = 'UTC'",
       "ts + interval '1 hour'"},
      {"ODBC PostgreSQL", "odbc-pg", "", "public.dh", "timestamptz", Configured("pg"), "dst",
       "set timezone = 'UTC'", "ts + interval '1 hour'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool zoned = c.Type != "datetime(6)";
    Exec(c.Other, c.OtherDatabase,
         {c.Utc, "create table dh (id int primary key, note varchar(20), ts " + c.Type + ")",
          "insert into dh values (1, 'n', '2024-10-27 00:30:00'), (2, 'n', '2024-10-27 00:30:00.5'), "
          "(3, 'n', '2024-10-27 00:30:00'), (4, 'n', '2024-10-27 01:30:00')"});
    TDatabaseTableGrid grid(BuildDatabaseTablePath(c.Key, c.Database, c.Table));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 4);
    const int ts = ColumnOf(grid, "ts");
    // Two instants, one text.
    const QString first = grid.Value(RowOf(grid, 1), ts).toString();
    EXPECT_EQ(first == grid.Value(RowOf(grid, 4), ts).toString(), zoned && c.Name.find("Maria") != std::string::npos)
        << first.toStdString();
    // Moved by an hour: the same text in Berlin.
    Exec(c.Other, c.OtherDatabase, {c.Utc, "update dh set ts = " + c.Later + " where id in (1, 2)"});
    grid.DeleteRow(RowOf(grid, 1));
    for (const long long id : {2, 3, 4}) grid.setData(grid.index(RowOf(grid, id), 1), QString("mine"), Qt::EditRole);
    EXPECT_EQ(ApplyMessage(grid),
              "The deleted row (id = 1) changed since it was read, so it was not deleted.\n"
              "The row (id = 2) changed since it was read, so your edit of it was not applied.\n\n2 of 4" + kTrailer);
    EXPECT_EQ(Rows(c.Other, c.OtherDatabase, "select id, note from dh order by id"),
              (std::vector<std::string>{"1|n", "2|n", "3|mine", "4|mine"}));
    Exec(c.Other, c.OtherDatabase, {"drop table dh"});

    // The instant as the key: the two rows that read alike are two rows.
    Exec(c.Other, c.OtherDatabase,
         {c.Utc, "create table dk (ts " + c.Type + " primary key, note varchar(20))",
          "insert into dk values ('2024-10-27 00:30:00', 'n'), ('2024-10-27 01:30:00', 'n')"});
    TDatabaseTableGrid keyed(BuildDatabaseTablePath(c.Key, c.Database, c.Table.substr(0, c.Table.size() - 1) + "k"));
    keyed.Refresh(500, 0);
    ASSERT_EQ(keyed.rowCount(), 2);
    keyed.setData(keyed.index(0, 1), QString("first"), Qt::EditRole);
    keyed.setData(keyed.index(1, 1), QString("second"), Qt::EditRole);
    EXPECT_EQ(ApplyMessage(keyed), "");
    EXPECT_EQ(Rows(c.Other, c.OtherDatabase, "select note from dk order by note"),
              (std::vector<std::string>{"first", "second"}));
    Exec(c.Other, c.OtherDatabase, {"drop table dk"});
  }
}

namespace {

int LowerSqliteValueLimit(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000000);
  return SQLITE_OK;
}

// Every SQLite connection this process opens while it lives (natively and
// through SQLite's ODBC driver, which use the same library) takes values of
// at most 1,000,000 bytes, where SQLite's own largest is 1,000,000,000: a
// value of 600,000 bytes stands for one of 600 MB, and the tests keep small files.
struct TSmallSqliteValues {
  TSmallSqliteValues() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(LowerSqliteValueLimit)); }
  ~TSmallSqliteValues() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(LowerSqliteValueLimit)); }
};

}  // namespace

// A SQLite table holding a blob or text over half of SQLite's largest value
// could not be opened ("string or blob too big"): each was read again as its
// hex digits, twice its size. The grid reads each once and compares its
// bytes, so such rows are opened, edited and deleted, and another session's
// change of their last byte (a case, under NOCASE) is seen.
TEST_F(DbGridMatchTest, SqliteValuesOverHalfTheLargestAreOpenedAndFoundByTheirBytes) {
  TSmallSqliteValues small;
  for (const std::string key : {"lite", "odbc-lite"}) {
    SCOPED_TRACE(key);
    const TDatabaseConnectionEntry file =
        key == "lite" ? Configured("lite") : FileEntry("odbc-file", *DbServers()->Files / "odbc.db");
    // A row is one value of SQLite's too: one large value each.
    const std::string blob = "zeroblob(600000)", text = "replace(hex(zeroblob(300000)), '0', 'a')";
    Exec(file, "",
         {"create table big (id integer primary key, b blob, t text collate nocase, n)",
          "insert into big values (1, " + blob + ", null, 'n'), (2, null, " + text + ", 'n'), (3, " + blob +
              ", null, 'n'), (4, null, " + text + ", 'n')"});
    TDatabaseTableGrid grid(BuildDatabaseTablePath(key, "", "big"));
    ASSERT_NO_THROW(grid.Refresh(500, 0));
    ASSERT_EQ(grid.rowCount(), 4);
    EXPECT_EQ(grid.Value(RowOf(grid, 1), 1).toByteArray().size(), 600000);
    EXPECT_EQ(grid.Value(RowOf(grid, 2), 2).toString().size(), 600000);
    Exec(file, "",
         {"update big set b = cast(substr(b, 1, 599999) || x'01' as blob) where id = 3",
          "update big set t = substr(t, 1, 599999) || 'A' where id = 4"});
    for (const long long id : {1, 3, 4}) grid.setData(grid.index(RowOf(grid, id), 3), QString("mine"), Qt::EditRole);
    grid.DeleteRow(RowOf(grid, 2));
    EXPECT_EQ(ApplyMessage(grid),
              "The row (id = 3) changed since it was read, so your edit of it was not applied.\n"
              "The row (id = 4) changed since it was read, so your edit of it was not applied.\n\n2 of 4" + kTrailer);
    EXPECT_EQ(Rows(file, "", "select id, length(b), length(t), n from big order by id"),
              (std::vector<std::string>{"1|600000|NULL|mine", "3|600000|NULL|n", "4|NULL|600000|n"}));
    Exec(file, "", {"drop table big"});
  }
}

// A text key holding a NUL: SQLite's and MariaDB's ODBC drivers cut the text
// the grid binds back there, so the edit of such a row was refused as gone
// (and the row of the cut key, "a", was its neighbour). The row is found by
// its bytes, and the edits of both apply.
TEST_F(DbGridMatchTest, KeysHoldingANulAreFoundThroughEveryDriver) {
  for (const TPlace& place : Places()) {
    if (place.Name.find("PostgreSQL") != std::string::npos) continue;  // no NUL in its text
    SCOPED_TRACE(place.Name);
    const std::string nul = place.Name.find("MariaDB") != std::string::npos ? "'a\\0b'" : "'a' || char(0) || 'b'";
    Exec(place.Other, place.OtherDatabase,
         {"create table gn (k varchar(10) primary key, n varchar(10))",
          "insert into gn values (" + nul + ", 'n')", "insert into gn values ('a', 'n')"});
    {
      TDatabaseTableGrid grid(place.Path("gn"));
      grid.Refresh(500, 0);
      ASSERT_EQ(grid.rowCount(), 2);
      for (int r = 0; r < 2; ++r) grid.SetValue(r, 1, QString("mine"));
      EXPECT_EQ(ApplyMessage(grid), "");
    }
    EXPECT_EQ(Rows(place.Other, place.OtherDatabase, "select hex(k), n from gn order by k"),
              (std::vector<std::string>{"61|mine", "610062|mine"}));
    Exec(place.Other, place.OtherDatabase, {"drop table gn"});
  }
}

// Values of megabytes: the page read each one whole (a row of 520 MiB took
// minutes and gigabytes to open). A value over a mebibyte is now held as its
// size and head, shown so, its cell not editable but for NULL, and its row
// found by the engine's digest of it, natively and through ODBC; where the
// route has no digest (SQLite's ODBC driver) the row's edit waits, named.
TEST_F(DbGridMatchTest, LargeValuesAreHeldAsTheirSizeAndHeadAndFoundByTheirDigest) {
  const std::string pgBytes = "convert_to(repeat('x', 3145728), 'UTF8')", myBytes = "repeat('x', 3145728)",
                    liteBytes = "zeroblob(3145728)";
  const std::string pgText = "repeat('y', 3145728)", liteText = "replace(hex(zeroblob(1572864)), '0', 'y')";
  const struct {
    std::string Key, Database, Types, Bytes, Text, Changed;
    bool Digest;
  } places[] = {
      {"pg", "src", "bytea, t text", pgBytes, pgText, "convert_to(repeat('z', 3145728), 'UTF8')", true},
      {"maria", "src", "longblob, t longtext", myBytes, pgText, "repeat('z', 3145728)", true},
      {"lite", "", "blob, t text", liteBytes, liteText, "cast(" + liteText + " as blob)", true},
      {"odbc-pg", "", "bytea, t text", pgBytes, pgText, "convert_to(repeat('z', 3145728), 'UTF8')", true},
      {"odbc-maria", "", "longblob, t longtext", myBytes, pgText, "repeat('z', 3145728)", true},
      {"odbc-lite", "", "blob, t text", liteBytes, liteText, "cast(" + liteText + " as blob)", false},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.Key);
    const TDatabaseConnectionEntry entry = Configured(place.Key);
    Exec(entry, place.Database,
         {"create table big (id integer primary key, b " + place.Types + ", n varchar(10))",
          "insert into big values (1, " + place.Bytes + ", " + place.Text + ", 'n'), (2, " + place.Bytes +
              ", 'small', 'n'), (3, null, 'small', 'n')"});
    TDatabaseTableGrid grid(BuildDatabaseTablePath(place.Key, place.Database, "big"));
    ASSERT_NO_THROW(grid.Refresh(500, 0));
    // A server sends less than one of the values (SQLite, in this process,
    // reads each once to give its size, head and digest, and drops it).
    ResetPeakResident();
    const long long before = ResidentKiB("VmHWM:");
    ASSERT_NO_THROW(grid.Refresh(500, 0));
    if (place.Key.find("lite") == std::string::npos) {
      EXPECT_LT(ResidentKiB("VmHWM:") - before, 3072);
    }
    const int first = RowOf(grid, 1), second = RowOf(grid, 2), third = RowOf(grid, 3);
    EXPECT_EQ(grid.LargeSize(first, 1), 3145728);
    EXPECT_EQ(grid.LargeSize(first, 2), 3145728);
    EXPECT_EQ(grid.LargeSize(third, 2), 0);
    EXPECT_EQ(grid.Value(first, 1).toByteArray().size(), kLargeCellHead);
    EXPECT_TRUE(grid.data(grid.index(first, 2)).toString().startsWith("3.0 MiB: yyyy"))
        << grid.data(grid.index(first, 2)).toString().toStdString();
    const std::string headHex = place.Bytes == liteBytes ? "0000" : "7878";
    EXPECT_TRUE(grid.data(grid.index(first, 1)).toString().startsWith(
        QString::fromStdString("3.0 MiB: 0x" + headHex)))
        << grid.data(grid.index(first, 1)).toString().toStdString();
    EXPECT_TRUE(grid.data(grid.index(first, 1), Qt::ToolTipRole).toString().startsWith("3145728 bytes, held as"));
    EXPECT_FALSE(grid.flags(grid.index(first, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(grid.flags(grid.index(third, 2)) & Qt::ItemIsEditable);
    Exec(entry, place.Database, {"update big set b = " + place.Changed + " where id = 2"});
    grid.SetValue(first, 3, QString("mine"));
    grid.SetValue(first, 2, QVariant());
    grid.SetValue(second, 3, QString("mine"));
    const std::string message = ApplyMessage(grid);
    if (place.Digest) {
      EXPECT_EQ(message,
                "The row (id = 2) changed since it was read, so your edit of it was not applied.\n\n1 of 2" + kTrailer);
      EXPECT_EQ(Rows(entry, place.Database, "select id, n, case when t is null then 1 else 0 end from big order by id"),
                (std::vector<std::string>{"1|mine|1", "2|n|0", "3|n|0"}));
    } else {
      EXPECT_NE(message.find("holds a value in column \"b\" that this data source cannot compare exactly"),
                std::string::npos)
          << message;
      EXPECT_EQ(Rows(entry, place.Database, "select id, n, case when t is null then 1 else 0 end from big order by id"),
                (std::vector<std::string>{"1|n|0", "2|n|0", "3|n|0"}));
    }
    Exec(entry, place.Database, {"drop table big"});
  }
}
