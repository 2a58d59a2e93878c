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
#include <memory>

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
  try {
    Rows(place.Entry(), place.Database, "select 1 from " + table + " where 1 = 0");
    return true;
  } catch (const EError&) {
    return false;
  }
}

// The pane's prompter whose work runs under one cancel, which the test
// presses from a step of the work, as the note's Cancel would be.
class TCancellingPrompter : public IDatabaseOperationPrompter {
public:
  std::shared_ptr<TDbCancel> Cancel = std::make_shared<TDbCancel>();
  TDbPromptAnswer Ask(const std::string&, const std::string&, bool) override { return TDbPromptAnswer::dpaYes; }
  bool AskText(const std::string&, const std::string&, std::string&) override { return true; }
  void RunWork(const std::string&, const std::function<void()>& work) override {
    TDbCancelScope scope(Cancel);
    work();
  }
};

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
