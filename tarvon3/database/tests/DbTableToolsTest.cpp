// The table grid, the schema editor and the comparison against real engines:
// a SQLite file, and PostgreSQL and MariaDB servers on loopback, started once
// for the whole program. Every case runs over the three engines.
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCompare.h"
#include "tarvon3/database/TarvonDbTableGrid.h"
#include "tarvon3/database/TarvonDbTableSchema.h"
#include "tarvon3/database/TarvonDbTableViewerForm.h"

#include "base/Errors.h"
#include "base/Strings.h"
#include "base/testsupport/QtTestApplication.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;
using Engine = TDatabaseConnectionEngine;

namespace {

// Brings up what the cases below run against: the constructor starts both servers, makes the
// databases src and dst on each, and registers four connections under the keys lite, lite2, pg and
// maria. TPlace refers to the servers and files by those keys and database names, so a change here
// has to be carried over to kPlaces. The cases share the databases, which is why they drop their
// tables at the end.
struct TServers {
  std::unique_ptr<TPostgresServer> Postgres;
  std::unique_ptr<TMariaDbServer> Maria;
  std::unique_ptr<TTempDir> Files;

  TServers() {
    // Qt wants its application object before it loads an SQL driver or builds a widget, so this
    // call comes ahead of the servers and connections.
    TestApplication();
    Files = std::make_unique<TTempDir>();
    Postgres = std::make_unique<TPostgresServer>();
    Maria = std::make_unique<TMariaDbServer>();
    Postgres->Psql("postgres", "create database src");
    Postgres->Psql("postgres", "create database dst");
    Maria->Client("create database src; create database dst;");
    TTarvonAppSettings settings;
    // Engine is left at its default for these two entries, so that default has to mean SQLite. The
    // second file plays the part that the database dst plays on the servers.
    for (const char* key : {"lite", "lite2"}) {
      TDatabaseConnectionEntry e;
      e.ConnectionKey = e.DisplayName = key;
      e.DatabasePath = *Files / (std::string(key) + ".db");
      settings.DatabaseConnections.push_back(e);
    }
    // No database is named in these entries; it comes from TPlace when a connection or a table
    // path is made, so one entry reaches both src and dst.
    for (const Engine engine : {Engine::dcePostgreSQL, Engine::dceMySQL}) {
      TDatabaseConnectionEntry e;
      e.ConnectionKey = e.DisplayName = engine == Engine::dcePostgreSQL ? "pg" : "maria";
      e.Engine = engine;
      e.Host = "127.0.0.1";
      e.Port = engine == Engine::dcePostgreSQL ? Postgres->Port() : Maria->Port();
      e.UserName = engine == Engine::dcePostgreSQL ? Postgres->User() : Maria->User();
      e.Password = engine == Engine::dcePostgreSQL ? Postgres->Password() : Maria->Password();
      settings.DatabaseConnections.push_back(e);
    }
    // Handed over once the list is complete; Configured() reads the same entries back by key.
    ConfigureDatabaseConnections(settings);
  }
};
// Has to stand above kEnvironment, whose initialiser names it. The null is a constant initialiser,
// so it is in place before that call runs at program start.
TServers* gServers = nullptr;

// The variable is there to make the registration run during static initialisation, before the
// tests start, as GoogleTest requires. GoogleTest takes ownership of the environment, so nothing
// here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(gServers));

// One engine's place for a table: its connection, a database and a second
// database (a second file for SQLite) for comparisons across databases.
struct TPlace {
  // Schema is a prefix that carries its own dot, so a path needs no case for engines without
  // schemas: "public." and "twin" give "public.twin", an empty prefix gives "twin". Database is
  // empty for SQLite, where the connection entry already names the file.
  std::string Name, Key, Database, Key2, Database2, Schema;
  std::string Path(const std::string& table) const { return BuildDatabaseTablePath(Key, Database, Schema + table); }
  std::string Path2(const std::string& table) const { return BuildDatabaseTablePath(Key2, Database2, Schema + table); }
};

// The order counts: some tests pick a place by number, 0 for SQLite, 1 for PostgreSQL and 2 for
// MariaDB.
const TPlace kPlaces[] = {
    {"SQLite", "lite", "", "lite2", "", ""},
    {"PostgreSQL", "pg", "src", "pg", "dst", "public."},
    {"MariaDB", "maria", "src", "maria", "dst", ""},
};

// Looks the key up in the registered settings. A negative index would turn into a huge one in the
// cast, and at() then throws instead of reading outside the list.
TDatabaseConnectionEntry Configured(const std::string& key) {
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  return settings.DatabaseConnections.at(static_cast<std::size_t>(FindDatabaseConnectionIndex(settings, key)));
}

// Runs statements on a place (its second database when second is set).
void Exec(const TPlace& place, const std::vector<std::string>& statements, bool second = false) {
  // A connection of its own for each call, so the statements run in another session than the grid
  // or editor under test. The cases about changes by another client depend on that. A statement
  // that fails throws EError, and those after it are not run.
  TDbConnection c(Configured(second ? place.Key2 : place.Key), second ? place.Database2 : place.Database);
  c.Connect();
  for (const std::string& s : statements) c.Exec(s);
}

// The rows of a query, each as its cells' text ("NULL" for null, hex for bytes).
std::vector<std::string> Rows(const TPlace& place, const std::string& sql) {
  // Reads through a new connection, so the result shows what was committed and not what a grid
  // still holds.
  TDbConnection c(Configured(place.Key), place.Database);
  c.Connect();
  QSqlQuery q = c.Open(sql);
  std::vector<std::string> rows;
  while (q.next()) {
    std::string row;
    for (int i = 0; i < q.record().count(); ++i) {
      const QVariant v = q.value(i);
      if (i) row += "|";
      // Null is tested first because a null QVariant also converts to an empty text, and the two
      // would look alike. A row of 1, null and the bytes 00 ff becomes "1|NULL|0x00ff".
      if (v.isNull()) row += "NULL";
      else if (v.metaType().id() == QMetaType::QByteArray) row += "0x" + v.toByteArray().toHex().toStdString();
      else row += v.toString().toStdString();
    }
    rows.push_back(row);
  }
  return rows;
}

// An id column that the engine numbers itself, so inserts can leave it out; rows put into an empty
// table get 1, 2, 3, which the tests rely on. In SQLite the type has to be exactly "integer" for
// the column to stand for the rowid.
std::string KeyColumn(const TPlace& place) {
  if (place.Key == "pg") return "id serial primary key";
  if (place.Key == "maria") return "id integer auto_increment primary key";
  return "id integer primary key";
}

// PostgreSQL has no type named blob; bytea is its byte type.
std::string BlobType(const TPlace& place) { return place.Key == "pg" ? "bytea" : "blob"; }

// PostgreSQL knows this type by its two-word name.
std::string DoubleType(const TPlace& place) { return place.Key == "pg" ? "double precision" : "double"; }

// Answers the questions in order and records what was asked.
class TScriptedPrompter : public IDatabaseOperationPrompter {
public:
  // Texts and Answers are used up from the front, one for each question. Offered gathers the text
  // that each AskText call came with, which is the default a person would have seen.
  std::vector<std::string> Texts;
  std::vector<TDbPromptAnswer> Answers;
  std::vector<std::string> Offered;
  // at() throws when the script has run out, so a question the test did not foresee ends the
  // action instead of getting a made-up answer.
  TDbPromptAnswer Ask(const std::string&, const std::string&, bool) override {
    const TDbPromptAnswer a = Answers.at(0);
    Answers.erase(Answers.begin());
    return a;
  }
  // On entry answer holds the proposed text, so it has to be recorded before it is overwritten.
  // Returning true stands for a person who accepted the dialog.
  bool AskText(const std::string&, const std::string&, std::string& answer) override {
    Offered.push_back(answer);
    answer = Texts.at(0);
    Texts.erase(Texts.begin());
    return true;
  }
};

// Finds the row by name without regard to case, and gives -1 when there is no such field. Callers
// use the -1 to prove a field's absence, and look the row up anew after a change because rows may
// move.
int FieldRow(const TDatabaseTableSchemaEditor& editor, const std::string& name) {
  for (std::size_t i = 0; i < editor.Fields().size(); ++i)
    if (EqualsIgnoreCase(editor.Fields()[i].Name, name)) return static_cast<int>(i);
  return -1;
}

// Unlike FieldRow this compares the name with its case; -1 again means absent.
int IndexRow(const TDatabaseTableSchemaEditor& editor, const std::string& name) {
  for (std::size_t i = 0; i < editor.Indexes().size(); ++i)
    if (editor.Indexes()[i].Name == name) return static_cast<int>(i);
  return -1;
}

// The lines of one report section after its "Matching" line.
std::vector<std::string> Section(const TDatabaseTableComparison& c, const std::string& title) {
  // Stays empty when the title is not in the report, so a missing section differs from one that
  // says "No differences found."
  std::vector<std::string> lines;
  bool in = false;
  for (std::size_t i = 0; i < c.ReportLines.size(); ++i) {
    const std::string& line = c.ReportLines[i];
    if (line == title) {
      in = true;
      i += 2;  // the underline and the "Matching" line
      continue;
    }
    // A blank line closes the section, so lines of the next one are not taken in.
    if (in && line.empty()) break;
    if (in) lines.push_back(line);
  }
  return lines;
}

}  // namespace

// The table has no key, so a row can be told from others only by its values, and the two (1, 'x')
// rows cannot be told apart. The edit and the delete of one of them must both be refused, and
// afterwards an edit of the unique row must still work.
TEST(DbTableToolsTest, EditOrDeleteOfOneOfTwoIdenticalRowsIsRefusedAndChangesNothing) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    Exec(place, {"create table twin (a integer, b varchar(10))", "insert into twin values (1, 'x')",
                 "insert into twin values (1, 'x')", "insert into twin values (2, 'y')"});
    TDatabaseTableGrid grid(place.Path("twin"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 3);
    int twin = -1, single = -1;
    // The rows are found by value because the query gives no promise of order. The conditional
    // picks which variable is assigned: for x, x, y the result is twin = 1 and single = 2.
    for (int r = 0; r < 3; ++r) (grid.Value(r, 1).toString() == "x" ? twin : single) = r;

    grid.SetValue(twin, 1, QString("z"));
    try {
      grid.Apply();
      FAIL() << "the edit of a twin row was applied";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Changing a row would have changed 2 rows instead of one, so no change was applied.");
    }
    // The refusal keeps the edit in the grid, so Revert has something to drop before the delete is
    // tried by itself.
    EXPECT_TRUE(grid.HasPendingChanges());
    grid.Revert();
    // The deleted row leaves the grid at once and those below it move up. With twin 1 and single 2
    // the y row is now at 1, hence the index correction in the next edit.
    grid.DeleteRow(twin);
    // A good change in the same apply is rolled back with the refused one.
    grid.SetValue(single > twin ? single - 1 : single, 1, QString("w"));
    EXPECT_THROW(grid.Apply(), EError);
    // The y row must not read "w" here: its edit was fine by itself but belonged to the refused
    // apply.
    EXPECT_EQ(Rows(place, "select a, b from twin order by a, b"),
              (std::vector<std::string>{"1|x", "1|x", "2|y"}));

    grid.Revert();
    grid.Refresh(500, 0);
    // Revert and Refresh brought the deleted row back, so single is used here without the
    // correction.
    grid.SetValue(single, 1, QString("w"));
    grid.Apply();
    EXPECT_FALSE(grid.HasPendingChanges());
    EXPECT_EQ(Rows(place, "select a, b from twin order by a, b"), (std::vector<std::string>{"1|x", "1|x", "2|w"}));
    Exec(place, {"drop table twin"});
  }
}

// Tables that cannot roll back keep whatever was written: the refusal must
// come before the write.
TEST(DbTableToolsTest, TwinRowsInTablesWithoutRollbackAreRefusedBeforeAnythingIsWritten) {
  // Storage engines are a matter of MariaDB, so this case runs there alone.
  const TPlace& place = kPlaces[2];
  for (const std::string engine : {"MyISAM", "Aria", "MEMORY"}) {
    SCOPED_TRACE(engine);
    Exec(place, {"create table twin (a integer, b varchar(10)) engine=" + engine, "insert into twin values (1, 'x')",
                 "insert into twin values (1, 'x')"});
    TDatabaseTableGrid grid(place.Path("twin"));
    grid.Refresh(500, 0);
    // Both rows are alike, so it does not matter which one row 0 is.
    grid.SetValue(0, 1, QString("z"));
    try {
      grid.Apply();
      FAIL() << "the edit of a twin row was applied";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Changing a row would have changed 2 rows instead of one, so no change was applied.");
    }
    // Drops the refused edit, so that the next Apply tests the delete alone.
    grid.Revert();
    grid.DeleteRow(1);
    EXPECT_THROW(grid.Apply(), EError);
    // No order is asked for since both rows read the same. One "1|z", or a single row left, would
    // mean that a write came before the check.
    EXPECT_EQ(Rows(place, "select a, b from twin"), (std::vector<std::string>{"1|x", "1|x"}));
    Exec(place, {"drop table twin"});
  }
}

// An apply that fails part-way on a table that cannot roll back: what was
// written before the failure is no longer pending, and the message says so;
// a table that rolls back keeps every change pending.
TEST(DbTableToolsTest, AFailedApplyOnATableWithoutRollbackClearsWhatWasWritten) {
  // InnoDB runs the same steps as the engine that does roll back, so the two outcomes can be set
  // side by side.
  const TPlace& place = kPlaces[2];
  for (const std::string engine : {"MyISAM", "InnoDB"}) {
    SCOPED_TRACE(engine);
    Exec(place, {"create table partial (id integer primary key, code varchar(10) unique) engine=" + engine,
                 "insert into partial values (1, 'a'), (2, 'b'), (3, 'c')"});
    TDatabaseTableGrid grid(place.Path("partial"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 3);
    grid.SetValue(0, 1, QString("x"));
    // The first edit is fine and the second breaks the unique key on code, so the failure comes
    // after one row has been written.
    grid.SetValue(1, 1, QString("c"));  // taken by the third row
    std::string message;
    try {
      grid.Apply();
    } catch (const EError& e) {
      message = e.what();
    }
    // An empty message means that Apply did not throw, and then the checks below would have
    // nothing to judge.
    ASSERT_NE(message, "");
    EXPECT_TRUE(grid.HasPendingChanges());
    // The pencil in the row header marks a row with a pending change. Row 1 keeps it on both
    // engines because its write failed.
    EXPECT_EQ(grid.headerData(1, Qt::Vertical).toString(), "✎");
    if (engine == "MyISAM") {
      // One of two was written: the x of row 0 stays in the table, so its mark has to go, or the
      // next Apply would work on a row that is already changed.
      EXPECT_NE(message.find("1 of 2 change(s) were written"), std::string::npos) << message;
      EXPECT_NE(grid.headerData(0, Qt::Vertical).toString(), "✎");
      EXPECT_EQ(Rows(place, "select code from partial order by id"), (std::vector<std::string>{"x", "b", "c"}));
    } else {
      // The rollback took the x back as well, so the message must not speak of written changes and
      // both rows stay pending.
      EXPECT_EQ(message.find("were written"), std::string::npos) << message;
      EXPECT_EQ(grid.headerData(0, Qt::Vertical).toString(), "✎");
      EXPECT_EQ(Rows(place, "select code from partial order by id"), (std::vector<std::string>{"a", "b", "c"}));
    }
    Exec(place, {"drop table partial"});
  }
}

// Values that the engine's own equality does not find again as read (JSON,
// XML, geometry, floats, fractional times) do not stop an edit of the row.
TEST(DbTableToolsTest, RowsHoldingJsonXmlPointsFloatsAndFractionalTimesAreFoundAsRead) {
  // The read query casts the odd columns to text on the server, so the comparison does not depend
  // on how the driver turns them into a QVariant. The place is held by reference, which is fine
  // because kPlaces lives as long as the program.
  struct Case {
    const TPlace& place;
    std::string columns, values, read;
  } cases[] = {
      {kPlaces[1], "j json, x xml, p point, t timestamp(6), f real",
       "'{\"a\": 1}', '<a/>', '(1,2)', '2024-01-02 03:04:05.123456', 0.1",
       "select id, name, j::text, x::text, p::text, t::text, f::text from keyed order by id"},
      {kPlaces[2], "f float, t datetime(6), g double", "0.1, '2024-01-02 03:04:05.123456', 0.1",
       "select id, name, cast(f as char), cast(t as char), cast(g as char) from keyed order by id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.Name);
    Exec(c.place, {"create table keyed (id integer primary key, name varchar(10), " + c.columns + ")",
                   "insert into keyed values (1, 'a', " + c.values + ")", "insert into keyed values (2, 'b', " +
                   c.values + ")"});
    // Taken before the grid opens: the edited row must come back equal to this in the columns that
    // nobody touched.
    const std::vector<std::string> before = Rows(c.place, c.read);
    TDatabaseTableGrid grid(c.place.Path("keyed"));
    grid.Refresh(500, 0);
    grid.SetValue(0, 1, QString("changed"));
    // Edit and delete both have to find their row again, so one Apply tries each on the same kind
    // of values.
    grid.DeleteRow(1);
    grid.Apply();
    const std::vector<std::string> after = Rows(c.place, c.read);
    ASSERT_EQ(after.size(), 1u);
    // Makes sure the microseconds were in the table to begin with; without them the next
    // comparison would pass on a time that was cut short.
    EXPECT_NE(before[0].find(".123456"), std::string::npos) << before[0];
    // Only the name may differ: "1|a|..." becomes "1|changed|...". The bars keep the replacement
    // away from the "a" inside the JSON and XML texts.
    EXPECT_EQ(after[0], ReplaceAll(before[0], "|a|", "|changed|"));
    Exec(c.place, {"drop table keyed"});
  }
}

// Another session changes rows after the grid read them: an edit or delete
// of such a row would undo that change, so it waits, named, while the edits
// of untouched rows are written. NULLs and bytes count as values.
TEST(DbTableToolsTest, EditsOfRowsAnotherSessionChangedSinceTheyWereReadWaitAndTheRestApply) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    // PostgreSQL reads x'00ff' as a bit string, so its bytes are written as a quoted text in
    // bytea's hex form.
    const std::string bytes = place.Key == "pg" ? "'\\x00ff'" : "x'00ff'";
    Exec(place, {"create table shared (" + KeyColumn(place) + ", name varchar(20), note varchar(20), data " +
                     BlobType(place) + ")",
                 "insert into shared values (1, 'a', 'x', " + bytes + "), (2, 'b', 'x', " + bytes + "), "
                 "(3, 'c', null, " + bytes + "), (4, 'd', 'x', " + bytes + "), (5, 'e', 'x', " + bytes + "), "
                 "(6, 'f', null, " + bytes + "), (7, 'h', 'x', " + bytes + ")"});
    TDatabaseTableGrid grid(place.Path("shared"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 7);
    // Rows are looked up by id at each use, because a delete shifts the rows below it. After the
    // delete of id 3, for instance, id 5 stands one row higher. The result is -1 once the id is no
    // longer shown.
    const auto row = [&](int id) {
      for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.Value(r, 0).toLongLong() == id) return r;
      return -1;
    };
    // The changes go in each direction: a text to another text (1), null to a text (3), a text to
    // null (4) and bytes to null (7). Rows 2, 5 and 6 stay as they were read, and 6 holds a null
    // that has to count as unchanged.
    Exec(place, {"update shared set note = 'theirs' where id = 1", "update shared set note = 'set' where id = 3",
                 "update shared set note = null where id = 4", "update shared set data = null where id = 7"});
    grid.SetValue(row(1), 1, QString("mine"));
    grid.SetValue(row(2), 1, QString("ok"));
    grid.SetValue(row(4), 1, QString("mine"));
    grid.SetValue(row(6), 1, QString("g"));
    grid.SetValue(row(7), 1, QString("mine"));
    grid.DeleteRow(row(3));
    grid.DeleteRow(row(5));
    std::string message;
    try {
      grid.Apply();
    } catch (const EError& e) {
      message = e.what();
    }
    // Refused deletes are listed before refused edits. Seven changes were made; the edits of 2 and
    // 6 and the delete of 5 went through, which gives the 3 of 7.
    EXPECT_EQ(message,
              "The deleted row (id = 3) changed since it was read, so it was not deleted.\n"
              "The row (id = 1) changed since it was read, so your edit of it was not applied.\n"
              "The row (id = 4) changed since it was read, so your edit of it was not applied.\n"
              "The row (id = 7) changed since it was read, so your edit of it was not applied.\n\n"
              "3 of 7 change(s) were applied; the rest are still pending. Revert drops them; Refresh then shows "
              "the rows as they are now.");
    // Row 5 is gone, while row 3 is still there with the other session's note. Rows 1, 4 and 7
    // keep their names, so no part of a refused edit was written.
    EXPECT_EQ(Rows(place, "select id, name, note from shared order by id"),
              (std::vector<std::string>{"1|a|theirs", "2|ok|x", "3|c|set", "4|d|NULL", "6|g|NULL", "7|h|x"}));
    // The waiting edits are still in the grid; the written ones are not pending.
    EXPECT_TRUE(grid.HasPendingChanges());
    for (int id : {1, 4, 7}) {
      EXPECT_EQ(grid.Value(row(id), 1).toString(), "mine") << id;
      EXPECT_EQ(grid.headerData(row(id), Qt::Vertical).toString(), "✎") << id;
    }
    for (int id : {2, 6}) EXPECT_NE(grid.headerData(row(id), Qt::Vertical).toString(), "✎") << id;
    // The two rows are hidden for different reasons: 3 is still in the table and its delete is
    // waiting, 5 has really been deleted.
    EXPECT_EQ(row(3), -1);
    EXPECT_EQ(row(5), -1);

    // Read again, the same edit finds the row.
    grid.Refresh(500, 0);
    // The grid now holds "theirs" as the value it read, so the row matches and the edit passes.
    grid.SetValue(row(1), 1, QString("mine"));
    grid.Apply();
    EXPECT_FALSE(grid.HasPendingChanges());
    // Both sessions' changes stand in the row, the name from the grid and the note from the other
    // client.
    EXPECT_EQ(Rows(place, "select name, note from shared where id = 1"), (std::vector<std::string>{"mine|theirs"}));
    Exec(place, {"drop table shared"});
  }
}

// Puts edits, a delete and an insert into one Apply, with quotes, semicolons, nulls and raw bytes
// that would break if they were pasted into the SQL text.
TEST(DbTableToolsTest, EditsWriteNullsBinaryValuesInsertsAndDeletesThroughBoundValues) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    Exec(place, {"create table vals (" + KeyColumn(place) + ", name varchar(40), data " + BlobType(place) +
                     ", amount " + DoubleType(place) + ")",
                 "insert into vals (name, data, amount) values ('it''s \"; drop', null, 0.1)",
                 "insert into vals (name, data, amount) values (null, null, null)",
                 "insert into vals (name, data, amount) values ('gone', null, 2.5)"});
    TDatabaseTableGrid grid(place.Path("vals"));
    grid.Refresh(500, 0);
    ASSERT_EQ(grid.rowCount(), 3);
    ASSERT_EQ(grid.columnCount(), 4);
    // The length is given because the first byte is zero, and a constructor that looks for the end
    // of a string would stop there. The quote, semicolon and backslash after it are signs with a
    // meaning in SQL.
    const QByteArray bytes("\x00\xff\x27\x3b\x5c", 5);
    // Row 1 holds nulls: it is found with "is null".
    grid.SetValue(1, 1, QString("filled"));
    grid.SetValue(1, 2, bytes);
    // A number is entered as text, the way a cell editor would give it. 7.25 is exact in binary,
    // so it reads back with the same digits.
    grid.SetValue(1, 3, QString("7.25"));
    // Row 0: a float that is not exact in binary still finds its row; its text becomes NULL.
    grid.SetValue(0, 1, QVariant());
    // Typed text that begins with 0x is read as bytes for a binary column, so this stores three
    // bytes and not eight characters.
    grid.SetValue(0, 2, grid.ParseCellText(2, "0x00ff10"));
    grid.DeleteRow(2);
    // The index of the new row is taken from the return value, because the delete just above has
    // changed the row count.
    const int added = grid.AppendRow();
    grid.SetValue(added, 1, QString("new ' \"row\""));
    grid.SetValue(added, 2, grid.ParseCellText(2, "0xdeadbeef"));
    grid.Apply();
    grid.Refresh(500, 0);
    // The new row left amount unset and gets NULL. It comes last because its generated id is
    // greater than 1 and 2 on each engine.
    EXPECT_EQ(Rows(place, "select name, data, amount from vals order by id"),
              (std::vector<std::string>{"NULL|0x00ff10|0.1", "filled|0x00ff273b5c|7.25",
                                        "new ' \"row\"|0xdeadbeef|NULL"}));
    EXPECT_EQ(TDatabaseTableGrid::CellText(grid.Value(1, 2)), "0x00ff273b5c");
    // Three rows read, one deleted and one added make three again, both on the page and in the
    // table's own count.
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.TableRowCount(), 3);
    Exec(place, {"drop table vals"});
  }
}

// Walks one table through adding, changing and dropping a field and an index, with rows in it from
// the start. The steps build on each other: the null title in row 2 is what later makes the NOT
// NULL change fail.
TEST(DbTableToolsTest, SchemaAddEditDropKeepTheDataAndAFailedEditLeavesTheTableAsItWas) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    Exec(place, {"create table shape (" + KeyColumn(place) + ", name varchar(20))",
                 "insert into shape (name) values ('alpha')", "insert into shape (name) values (null)",
                 "insert into shape (name) values ('gamma')"});
    TDatabaseTableSchemaEditor editor(place.Path("shape"));
    editor.Refresh();
    ASSERT_EQ(editor.Fields().size(), 2u);
    TScriptedPrompter prompter;

    // The editor asks for the name first and the type second, so the texts have to be in that
    // order.
    prompter.Texts = {"extra", "varchar(40)"};
    ASSERT_TRUE(editor.AddField(prompter));
    EXPECT_EQ(prompter.Offered, (std::vector<std::string>{"", "varchar(255)"}));
    ASSERT_EQ(editor.Fields().size(), 3u);
    // Gives the new field a value, so the rename and redefinition that follow can be seen to carry
    // it along.
    Exec(place, {"update shape set extra = 'e' where id = 1"});

    // Rename and redefine: SQLite rebuilds the table for the new definition.
    prompter.Offered.clear();
    prompter.Texts = {"title", "varchar(60)"};
    ASSERT_TRUE(editor.EditField(FieldRow(editor, "name"), prompter));
    EXPECT_EQ(prompter.Offered.at(0), "name");
    ASSERT_GE(FieldRow(editor, "title"), 0);
    // Longer than the old varchar(20) allowed.
    Exec(place, {"insert into shape (title) values ('more than twenty characters')", "delete from shape where id = 4"});
    // The long row took id 4 and was deleted again, so the three first rows are what is left.
    EXPECT_EQ(Rows(place, "select id, title, extra from shape order by id"),
              (std::vector<std::string>{"1|alpha|e", "2|NULL|NULL", "3|gamma|NULL"}));

    prompter.Texts = {"by_title", "title"};
    // The one question for an index is whether it is unique; the yes is checked two steps below.
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    ASSERT_TRUE(editor.AddIndex(prompter));
    ASSERT_GE(IndexRow(editor, "by_title"), 0);
    EXPECT_TRUE(editor.Indexes()[static_cast<std::size_t>(IndexRow(editor, "by_title"))].Unique);

    // NOT NULL over a NULL is refused by every engine; nothing changes.
    const std::vector<TDbFieldInfo> before = editor.Fields();
    prompter.Texts = {"title", "varchar(40) not null"};
    EXPECT_THROW(editor.EditField(FieldRow(editor, "title"), prompter), EError);
    // Reads the table again, so the comparison is with what the engine has now and not with what
    // the editor remembered.
    editor.Refresh();
    ASSERT_EQ(editor.Fields().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(editor.Fields()[i].Type, before[i].Type);
    EXPECT_GE(IndexRow(editor, "by_title"), 0);
    // Nor does a rename whose new definition is refused keep the new name.
    prompter.Texts = {"heading", "varchar(40) not null"};
    EXPECT_THROW(editor.EditField(FieldRow(editor, "title"), prompter), EError);
    editor.Refresh();
    EXPECT_GE(FieldRow(editor, "title"), 0);
    // MariaDB commits each ALTER TABLE by itself, so a rename sent ahead of the new definition
    // would remain after the refusal. This pair of checks catches that.
    EXPECT_LT(FieldRow(editor, "heading"), 0);

    prompter.Answers = {TDbPromptAnswer::dpaYes};
    ASSERT_TRUE(editor.RemoveIndex(IndexRow(editor, "by_title"), prompter));
    EXPECT_LT(IndexRow(editor, "by_title"), 0);
    // A no must return false and leave the field, which the removal right after it then finds.
    prompter.Answers = {TDbPromptAnswer::dpaNo};
    EXPECT_FALSE(editor.RemoveField(FieldRow(editor, "extra"), prompter));
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    ASSERT_TRUE(editor.RemoveField(FieldRow(editor, "extra"), prompter));
    EXPECT_EQ(editor.Fields().size(), 2u);
    EXPECT_EQ(Rows(place, "select id, title from shape order by id"),
              (std::vector<std::string>{"1|alpha", "2|NULL", "3|gamma"}));

    // The semicolon inside the quotes belongs to the value; a split at each semicolon would cut
    // the first insert in two.
    editor.SetSqlText("insert into shape (title) values ('x;y'); insert into shape (title) values ('z')");
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    ASSERT_TRUE(editor.ApplySql(prompter));
    // The new rows get ids of 4 or more on each engine, whether or not the deleted 4 is used
    // again, so "id > 3" picks out just these two.
    EXPECT_EQ(Rows(place, "select title from shape where id > 3 order by id"), (std::vector<std::string>{"x;y", "z"}));
    Exec(place, {"drop table shape"});
  }
}

// SQLite cannot change a column's type in place, so the editor copies the table into a new one.
// What hangs on the old table has to survive that: the index, the unique and check rules, the view
// and the AUTOINCREMENT counter.
TEST(DbTableToolsTest, SqliteRebuildKeepsIndexesConstraintsAndViews) {
  const TPlace& place = kPlaces[0];
  // The row "gone" takes id 3 and is deleted, so the counter stands at 3 while the highest id left
  // is 2.
  Exec(place, {"create table kept (id integer primary key autoincrement, code text unique, n integer check (n >= 0))",
               "create index kept_n on kept (n)", "create view kept_view as select code from kept",
               "insert into kept (code, n) values ('a', 1)", "insert into kept (code, n) values ('b', 2)",
               "insert into kept (code, n) values ('gone', 3)", "delete from kept where code = 'gone'"});
  TDatabaseTableSchemaEditor editor(place.Path("kept"));
  editor.Refresh();
  TScriptedPrompter prompter;
  // The text replaces the field's whole definition, so the check has to be written again to be
  // kept.
  prompter.Texts = {"n", "bigint check (n >= 0)"};
  ASSERT_TRUE(editor.EditField(FieldRow(editor, "n"), prompter));
  // Position 2 also shows that the field kept its place after id and code.
  EXPECT_EQ(editor.Fields()[2].Type, "bigint");
  EXPECT_GE(IndexRow(editor, "kept_n"), 0);
  EXPECT_EQ(Rows(place, "select code from kept_view order by code"), (std::vector<std::string>{"a", "b"}));
  // The code 'a' is taken, so the insert fails only if the unique rule came through; the next one
  // does the same for the check on n.
  EXPECT_THROW(Exec(place, {"insert into kept (code, n) values ('a', 3)"}), EError);
  EXPECT_THROW(Exec(place, {"insert into kept (code, n) values ('c', -1)"}), EError);
  // The rebuild's temporary table must not be left behind in the file.
  EXPECT_EQ(Rows(place, "select count(*) from sqlite_master where name like 'tarvon_rebuild%'"),
            (std::vector<std::string>{"0"}));
  // AUTOINCREMENT counts on where it was: the deleted row's number is not given again.
  Exec(place, {"insert into kept (code, n) values ('d', 4)"});
  // The two refused inserts used up no number. A lost counter would start from the highest id and
  // give 3 here.
  EXPECT_EQ(Rows(place, "select id from kept where code = 'd'"), (std::vector<std::string>{"4"}));
  // The view reads from the table, so it goes first.
  Exec(place, {"drop view kept_view", "drop table kept"});
}

TEST(DbTableToolsTest, ComparisonFindsNoDifferenceWithItselfAndExactlyTheChangesOfACopy) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    // The same statements run in both databases, so the copies start out equal and later
    // differences come from the changes below.
    const std::vector<std::string> create = {"create table cmp (" + KeyColumn(place) + ", name varchar(20), n integer)",
                                             "create index cmp_n on cmp (n)", "insert into cmp (name, n) values ('a', 1)"};
    Exec(place, create);
    Exec(place, create, true);

    TDatabaseTableComparison same = CompareDatabaseTables(place.Path("cmp"), place.Path("cmp"));
    EXPECT_EQ(same.StatusText, "Similarity 100.0%, source rows 1, target rows 1");
    EXPECT_EQ(Section(same, "Field Differences"), (std::vector<std::string>{"No differences found."}));
    EXPECT_EQ(Section(same, "Index Differences"), (std::vector<std::string>{"No differences found."}));
    EXPECT_EQ(CompareDatabaseTables(place.Path("cmp"), place.Path2("cmp")).Similarity, 100.0);

    // These run in the second database, which makes it the changed target. MariaDB's index names
    // belong to a table, so its drop has to name the table too.
    Exec(place,
         {"alter table cmp add column extra integer", "drop index cmp_n" + std::string(place.Key == "maria" ? " on cmp" : ""),
          "insert into cmp (name, n) values ('b', 2)", "insert into cmp (name, n) values ('c', 3)"},
         true);
    // The expected percentages are matches over fields and indexes together. SQLite: 3 of 4 fields
    // and 0 of 1 index, 3/5 = 60%. PostgreSQL: 3 of 4 fields and 1 of 2 indexes, 4/6 = 66.7%.
    // MariaDB: n differs as well, so 2 of 4 and 1 of 2, 3/6 = 50%.
    const TDatabaseTableComparison changed = CompareDatabaseTables(place.Path("cmp"), place.Path2("cmp"));
    // The difference is source minus target: 1 - 3 = -2.
    EXPECT_EQ(changed.ReportLines.at(4), "Row count: source=1, target=3, difference=-2");
    std::vector<std::string> fields = Section(changed, "Field Differences");
    if (place.Key == "maria") {
      // MariaDB marks an indexed field as a key ("MUL"); the drop of the index changed that too.
      ASSERT_EQ(fields.size(), 4u);
      EXPECT_EQ(fields[0], "- different: n");
      EXPECT_EQ(fields[1], "  source: int(11) | YES | NULL | MUL | ");
      EXPECT_EQ(fields[2], "  target: int(11) | YES | NULL |  | ");
      // Takes off the heading and its two detail lines, so the checks that follow are the same for
      // the three engines.
      fields.erase(fields.begin(), fields.begin() + 3);
    }
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(StartsWith(fields[0], "- only in target: extra = ")) << fields[0];
    const std::vector<std::string> indexes = Section(changed, "Index Differences");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_TRUE(StartsWith(indexes[0], "- only in source: cmp_n = ")) << indexes[0];
    // Fields id, name, n match of four; the key's index (SQLite's rowid key has none) matches.
    EXPECT_EQ(changed.StatusText, std::string(place.Key == "lite"    ? "Similarity 60.0%"
                                              : place.Key == "maria" ? "Similarity 50.0%"
                                                                     : "Similarity 66.7%") +
                                      ", source rows 1, target rows 3");
    Exec(place, {"drop table cmp"});
    Exec(place, {"drop table cmp"}, true);
  }
}

// Uses 1001 rows, one more than two full pages of 500, so the last page holds a single row. Paging
// is tested first, then how the form guards an edit that was not applied.
TEST(DbTableToolsTest, ViewerPagesByTheBoxAndKeepsUnappliedEditsOnRefusedDiscard) {
  const TPlace& place = kPlaces[0];
  Exec(place, {"create table pages (n integer)",
               "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1001) "
               "insert into pages select x from c"});
  TDatabaseTableViewerForm* form = OpenDatabaseTableViewer(place.Path("pages"));
  // The unique_ptr below owns the form; with delete on close left on, a close that goes through
  // would free it a second time.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  std::unique_ptr<TDatabaseTableViewerForm> owned(form);
  EXPECT_EQ(form->windowTitle(), "Database Table - pages");
  EXPECT_EQ(form->Grid()->rowCount(), 500);
  // SQLite has no database name, so the space between the slashes stays empty.
  EXPECT_EQ(form->StatusLabel()->text(), "lite /  / pages / rows 1-500");

  // What the box makes of its input: no number or zero falls back to 500, 99999 is cut to 5000 and
  // then shows the 1001 rows there are, and blanks around a number are dropped.
  struct Case {
    const char* box;
    const char* shown;
    int rows;
  } cases[] = {{"abc", "500", 500}, {"0", "500", 500}, {"99999", "5000", 1001}, {" 300 ", "300", 300}};
  for (const Case& c : cases) {
    form->LimitEdit()->setText(c.box);
    form->RefreshPage();
    EXPECT_EQ(form->LimitEdit()->text(), c.shown);
    EXPECT_EQ(form->Grid()->rowCount(), c.rows) << c.box;
  }
  // The last case left 300 in the box; the offsets below are worked out for pages of 500.
  form->LimitEdit()->setText("500");
  form->EndPage();
  // The last page starts at the greatest multiple of 500 below 1001. The status line names the
  // page's range, 1001-1500, although it holds one row.
  EXPECT_EQ(form->Grid()->Offset(), 1000);
  EXPECT_TRUE(form->StatusLabel()->text().endsWith("rows 1001-1500"));
  EXPECT_EQ(form->Grid()->rowCount(), 1);
  // Going on from the last page gives an empty page and no error.
  form->NextPage();
  EXPECT_EQ(form->Grid()->rowCount(), 0);
  form->BeginPage();

  // Finds a button by its caption, or gives null. The cast makes both returns the same type, which
  // the lambda needs to work out its own.
  const auto button = [form](const char* caption) {
    for (QPushButton* b : form->findChildren<QPushButton*>())
      if (b->text() == caption) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  EXPECT_FALSE(button("Revert")->isEnabled());
  // Goes through setData, as an edit in the table view does, so the form learns of it from the
  // model.
  form->Grid()->setData(form->Grid()->index(0, 0), "-1");
  EXPECT_TRUE(form->ApplyButton()->isEnabled());
  EXPECT_TRUE(button("Revert")->isEnabled());
  // The buttons that would read rows anew are off while an edit waits. "Next 500" carries the page
  // size in its caption, so it follows the box.
  for (const char* paging : {"Next 500", "End Page", "Refresh"}) EXPECT_FALSE(button(paging)->isEnabled()) << paging;
  int asked = 0;
  // Counts the question and then answers no: the comma makes false the value that is returned.
  form->ConfirmDiscard = [&] { return ++asked, false; };
  // Calls the method itself since the button is disabled; the method has to ask too. This and the
  // close make the two questions counted below, and the page must stay at offset 0.
  form->NextPage();
  EXPECT_FALSE(form->close());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(form->Grid()->Offset(), 0);
  ASSERT_TRUE(form->ApplyChanges());
  EXPECT_FALSE(form->ApplyButton()->isEnabled());
  // Row 0 held 1, so the smallest number is now the -1 that was typed.
  EXPECT_EQ(Rows(place, "select min(n) from pages"), (std::vector<std::string>{"-1"}));
  Exec(place, {"drop table pages"});
}

// The schema editor open on a table that another client changes (a field
// redefined, a field dropped, an index added): its next action is refused
// before anything is altered, naming what changed, and made again on the
// table as the editor then holds it, it goes through. On every engine.
TEST(DbTableToolsTest, SchemaChangedByAnotherClientIsNamedBeforeTheEditorAltersIt) {
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.Name);
    Exec(place, {"create table moved (" + KeyColumn(place) + ", a varchar(20), b varchar(20))"});
    TDatabaseTableSchemaEditor editor(place.Path("moved"));
    editor.Refresh();
    TScriptedPrompter prompter;
    // Runs an action that must fail with the "was changed" message. ADD_FAILURE notes a missing
    // refusal and lets the test go on. The change is looked for after a line break and given as a
    // beginning, so the test need not know how an engine spells the new type.
    const auto refused = [&](const std::function<void()>& action, const std::string& change) {
      try {
        action();
        ADD_FAILURE() << "not refused: " << change;
      } catch (const EError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("The table \"" + place.Schema + "moved\" was changed since the schema editor read it:\n",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("\n" + change), std::string::npos) << text;
        EXPECT_NE(text.find("Nothing was changed; the editor now shows the table as it is. Make the change again on "
                            "it."),
                  std::string::npos)
            << text;
      }
    };
    const std::string text = place.Key == "pg" ? "text" : place.Key == "maria" ? "text" : "TEXT";
    // SQLite cannot redefine a column, so there a field is added instead. On MariaDB this turns a
    // into text, which is why the index made on it later needs a length, a(10).
    Exec(place, {place.Key == "pg"      ? "alter table moved alter column a type text"
                 : place.Key == "maria" ? "alter table moved modify column a text"
                                        : "alter table moved add column c integer"});
    prompter.Texts = {"extra", "integer"};
    refused([&] { editor.AddField(prompter); },
            place.Key == "lite" ? "field \"c\" was added" : "field \"a\": type is now");
    EXPECT_EQ(FieldRow(editor, "extra"), -1);
    // Asks the engine's own catalogue, since the editor's list alone would not show that the field
    // had been added after all.
    EXPECT_EQ(
        Rows(place, place.Key == "pg"      ? "select count(*) from information_schema.columns where table_name = "
                                             "'moved' and column_name = 'extra'"
                    : place.Key == "maria" ? "select count(*) from information_schema.columns where table_name = "
                                             "'moved' and column_name = 'extra'"
                                           : "select count(*) from pragma_table_info('moved') where name = 'extra'"),
        std::vector<std::string>{"0"});
    // The texts are set again because the refused attempt may already have used them up.
    prompter.Texts = {"extra", "integer"};
    ASSERT_TRUE(editor.AddField(prompter));  // again, on the table as it is
    EXPECT_GE(FieldRow(editor, "extra"), 0);

    // A field another client dropped, which the editor would rename.
    Exec(place, {"alter table moved drop column b"});
    // The editor has not read the table since the drop, so it must still list b; otherwise there
    // would be no stale rename to refuse.
    const int b = FieldRow(editor, "b");
    ASSERT_GE(b, 0);
    prompter.Texts = {"bee", ""};
    refused([&] { editor.EditField(b, prompter); }, "field \"b\" was removed");
    EXPECT_EQ(FieldRow(editor, "b"), -1);

    // An index another client made, while the editor removes a field.
    Exec(place, {"create index moved_a on moved (" + std::string(place.Key == "maria" ? "a(10)" : "a") + ")"});
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    // The change lies in an index and not in the field to be removed, and it still has to stop the
    // action.
    refused([&] { editor.RemoveField(FieldRow(editor, "extra"), prompter); }, "index \"moved_a\" was added");
    EXPECT_GE(IndexRow(editor, "moved_a"), 0);
    // Assigned afresh and not appended, so it does not matter whether the refused attempt got as
    // far as the question.
    prompter.Answers = {TDbPromptAnswer::dpaYes};
    ASSERT_TRUE(editor.RemoveField(FieldRow(editor, "extra"), prompter));
    EXPECT_EQ(FieldRow(editor, "extra"), -1);
    Exec(place, {"drop table moved"});
  }
}
