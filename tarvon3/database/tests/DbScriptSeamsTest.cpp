// What meets a script's reading and running: a cancel during its check and
// during a statement, a second script at the same time, a connection closed
// under it, a call whose later result fails, a file written between its
// check and its run, a file larger than any piece the reading holds; and
// the scripts as the faults were found.
#include "DbDumpFixtures.h"

#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbScriptSeamsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    PrepareDumpSources();
  }
};

struct TPlace {
  std::string Key, Database;
  TDumpEngine Engine;
  std::string Target() const { return TargetPathOf(Key, Database); }
  TDatabaseConnectionEntry Entry() const { return Configured(Key); }
};

const std::vector<TPlace>& Places() {
  static const std::vector<TPlace> places = {
      {"lite", "", TDumpEngine::Lite},          {"pg", "src", TDumpEngine::Pg},
      {"maria", "src", TDumpEngine::Maria},     {"odbc-lite", "", TDumpEngine::Lite},
      {"odbc-pg", "", TDumpEngine::Pg},         {"odbc-maria", "", TDumpEngine::Maria},
  };
  return places;
}

bool TableExists(const TPlace& place, const std::string& table) {
  return tarvon::t3::test::TableExists(place.Entry(), place.Database, table);
}

void DropIfThere(const TPlace& place, const std::string& table) {
  if (TableExists(place, table)) Exec(place.Entry(), place.Database, {"drop table " + table});
}

TDbOperationResult RunWith(IDatabaseOperationPrompter& prompter, const std::string& file, const std::string& target) {
  TFileEntry entry;
  entry.FullPath = file;
  entry.Name = ExtractFileName(file);
  return CopyDatabaseItems({entry}, target, prompter);
}

// Runs action at the n-th step of that name, and counts the steps of that
// name that came after it.
struct TAtStep {
  TAtStep(const char* name, int at, std::function<void()> action) {
    SetRunStepHook([this, name, at, action](const char* step) {
      if (std::string(step) != name) return;
      if (Seen >= at) ++After;
      if (++Seen == at) action();
    });
  }
  ~TAtStep() { SetRunStepHook(nullptr); }
  std::atomic<int> Seen{0}, After{0};
};

std::string ManyInserts(const std::string& table, std::size_t bytes) {
  std::string script = "create table " + table + " (n int, t varchar(200));\n";
  const std::string pad(100, 'x');
  for (int i = 0; script.size() < bytes; ++i)
    script += "insert into " + table + " values (" + std::to_string(i) + ", '" + pad + "');\n";
  return script;
}

// The processor time the thread has used, in clock ticks.
long long ThreadTicks(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 14 && fields >> field; ++i) {
  }
  return std::atoll(field.c_str());
}

}  // namespace

// The check of a script reads it whole before anything runs; a cancel
// pressed meanwhile ends it before its next piece, and nothing ran.
TEST_F(DbScriptSeamsTest, ACancelEndsTheCheckOfAScriptBeforeItsNextPieceAndNothingRuns) {
  TTempDir folder;
  WriteTextFile(folder / "big.sql", ManyInserts("check_c", 3 << 20));
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Key);
    TCancellingPrompter prompter;
    TAtStep cancel("script: piece checked", 1, [&] { prompter.Cancel->Cancel(); });
    const TDbOperationResult r = RunWith(prompter, folder / "big.sql", place.Target());
    EXPECT_EQ(cancel.After, 0);
    EXPECT_EQ(r.Caption, "Database import cancelled");
    EXPECT_TRUE(EndsWith(r.Message, "was cancelled. None of the statements of \"big.sql\" was committed."))
        << r.Message;
    EXPECT_FALSE(TableExists(place, "check_c"));
  }
}

// A cancel pressed while a statement runs ends it there: a sleep on the
// server, SQLite working through a statement that never ends, and a COPY
// between two pieces of its rows. What stays is what the engine committed
// at once (MariaDB's create table), which the message names.
TEST_F(DbScriptSeamsTest, ACancelEndsAStatementWhileItRuns) {
  TTempDir folder;
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Key);
    const std::string waits = place.Engine == TDumpEngine::Pg      ? "select pg_sleep(3600)"
                              : place.Engine == TDumpEngine::Maria ? "select sleep(3600)"
                                                                   : "with recursive c(x) as (select 1 union all "
                                                                     "select x + 1 from c) select count(*) from c";
    WriteTextFile(folder / "slow.sql", "create table slow_c (n int);\ninsert into slow_c values (1);\n" + waits + ";\n");
    TCancellingPrompter prompter;
    std::atomic<bool> ended{false}, seen{false};
    std::atomic<pid_t> worker{0};
    long long ticks = 0;
    TAtStep started("script: statement run", 2, [&] {
      worker = static_cast<pid_t>(::syscall(SYS_gettid));
      ticks = ThreadTicks(worker);
    });
    // The cancel comes once the statement runs: the server shows it, or
    // SQLite's thread has worked on it for a while.
    std::thread presser([&] {
      for (const auto ceiling = HungDeadline(); !ended && std::chrono::steady_clock::now() < ceiling;) {
        if (place.Engine == TDumpEngine::Pg) {
          seen = Trim(DbServers()->Postgres->Psql(
                     "postgres", "select count(*) from pg_stat_activity where query like '%select pg_sleep(3600)%' "
                                 "and state = 'active' and pid <> pg_backend_pid()")) != "0";
        } else if (place.Engine == TDumpEngine::Maria) {
          seen = Trim(DbServers()->Maria->Client("select count(*) from information_schema.processlist where info like "
                                                 "'select sleep(3600)%';")) != "0";
        } else {
          seen = worker != 0 && ThreadTicks(worker) > ticks + 20;
        }
        if (seen) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      prompter.Cancel->Cancel();
    });
    const TDbOperationResult r = RunWith(prompter, folder / "slow.sql", place.Target());
    ended = true;
    presser.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.Caption, "Database import cancelled");
    EXPECT_EQ(r.Message.find("stayed applied") != std::string::npos, place.Engine == TDumpEngine::Maria) << r.Message;
    EXPECT_EQ(TableExists(place, "slow_c"), place.Engine == TDumpEngine::Maria);
    if (place.Engine == TDumpEngine::Maria) {
      EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from slow_c"), std::vector<std::string>{"0"});
    }
    DropIfThere(place, "slow_c");
  }
  // The rows of a COPY, cancelled between two of their pieces.
  std::string copy = "create table copy_c (n int, t text);\ncopy copy_c from stdin;\n";
  for (int i = 0; copy.size() < (3 << 20); ++i) copy += std::to_string(i) + "\t" + std::string(100, 'r') + "\n";
  WriteTextFile(folder / "copy.sql", copy + "\\.\n");
  TCancellingPrompter prompter;
  TAtStep cancel("script: rows sent", 1, [&] { prompter.Cancel->Cancel(); });
  const TDbOperationResult r = RunWith(prompter, folder / "copy.sql", TargetPathOf("pg", "src"));
  EXPECT_EQ(cancel.After, 0);
  EXPECT_EQ(r.Caption, "Database import cancelled");
  EXPECT_FALSE(TableExists(Places()[1], "copy_c"));
}

// Two scripts at once, each on its own connection: the second runs whole
// while the first waits between two of its statements, and both complete.
TEST_F(DbScriptSeamsTest, ASecondScriptRunsWhileTheFirstIsUnderWay) {
  TTempDir folder;
  WriteTextFile(folder / "first.sql", "create table first_s (n int);\ninsert into first_s values (1);\n"
                                      "insert into first_s values (2);\n");
  WriteTextFile(folder / "second.sql", "create table second_s (n int);\ninsert into second_s values (3);\n");
  for (const TPlace& place : Places()) {
    if (place.Engine == TDumpEngine::Lite) continue;  // SQLite's lock keeps one writer at a time
    SCOPED_TRACE(place.Key);
    std::mutex mutex;
    std::condition_variable changed;
    bool secondDone = false;
    std::thread::id firstThread;
    SetRunStepHook([&](const char* step) {
      if (std::string(step) != "script: statement run" || std::this_thread::get_id() != firstThread) return;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return secondDone; });
    });
    std::string firstStatus, firstFailure;
    std::thread first([&] {
      {
        std::lock_guard lock(mutex);
        firstThread = std::this_thread::get_id();
      }
      try {
        ExecuteSqlFileInDatabase(folder / "first.sql", place.Target(), firstStatus);
      } catch (const EError& e) {
        firstFailure = e.what();
      }
    });
    std::string secondStatus;
    EXPECT_NO_THROW(ExecuteSqlFileInDatabase(folder / "second.sql", place.Target(), secondStatus));
    {
      std::lock_guard lock(mutex);
      secondDone = true;
    }
    changed.notify_all();
    first.join();
    SetRunStepHook(nullptr);
    EXPECT_EQ(firstFailure, "");
    EXPECT_EQ(firstStatus, "Executed 3 SQL statement(s) from \"first.sql\".");
    EXPECT_EQ(secondStatus, "Executed 2 SQL statement(s) from \"second.sql\".");
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select n from first_s order by n"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select n from second_s"), std::vector<std::string>{"3"});
    DropIfThere(place, "first_s");
    DropIfThere(place, "second_s");
  }
}

// The server closes the script's connection under it (between two
// statements, and within a COPY's rows): the run fails naming the line and
// the server, and is never "complete".
TEST_F(DbScriptSeamsTest, AConnectionClosedUnderAScriptFailsItNamingTheLine) {
  TTempDir folder;
  WriteTextFile(folder / "closed.sql", "create table closed_c (n int);\ninsert into closed_c values (1);\n"
                                       "insert into closed_c values (2);\n");
  std::string copy = "create table closed_c (n int, t text);\ncopy closed_c from stdin;\n";
  for (int i = 0; copy.size() < (3 << 20); ++i) copy += std::to_string(i) + "\t" + std::string(100, 'r') + "\n";
  WriteTextFile(folder / "closed_copy.sql", copy + "\\.\n");
  const auto closeSessions = [](const TPlace& place) {
    if (place.Engine == TDumpEngine::Pg) {
      DbServers()->Postgres->Psql("postgres", "select pg_terminate_backend(pid) from pg_stat_activity where usename = "
                                              "'tarvon' and pid <> pg_backend_pid() and backend_type = 'client backend'");
    } else {
      for (const std::string& id : Split(DbServers()->Maria->Client(
                                             "select id from information_schema.processlist where user = 'tarvon';"),
                                         '\n'))
        if (!Trim(id).empty()) DbServers()->Maria->Client("kill connection " + Trim(id) + ";");
    }
  };
  const struct {
    std::string File, Step;
    int Line;
  } rows[] = {{"closed.sql", "script: statement run", 3}, {"closed_copy.sql", "script: rows sent", 2}};
  for (const TPlace& place : Places()) {
    if (place.Engine == TDumpEngine::Lite) continue;
    for (const auto& row : rows) {
      if (row.File == "closed_copy.sql" && place.Key != "pg") continue;
      SCOPED_TRACE(place.Key + ": " + row.File);
      TCancellingPrompter prompter;
      TAtStep close(row.Step.c_str(), row.Step == "script: rows sent" ? 1 : 2, [&] { closeSessions(place); });
      const TDbOperationResult r = RunWith(prompter, folder / row.File, place.Target());
      EXPECT_EQ(r.Caption, "Database import failed");
      EXPECT_TRUE(StartsWith(r.Message, "Line " + std::to_string(row.Line) + " of \"" + row.File + "\": "))
          << r.Message;
      EXPECT_EQ(r.StatusText, "");
      EXPECT_EQ(TableExists(place, "closed_c"), place.Engine == TDumpEngine::Maria);
      if (place.Engine == TDumpEngine::Maria) {
        EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from closed_c"), std::vector<std::string>{"0"});
      }
      DropIfThere(place, "closed_c");
    }
  }
}

// A call whose procedure fails after its first result: the failure is read
// and the script fails, where the first result alone said it ran.
TEST_F(DbScriptSeamsTest, EveryResultOfAStatementIsReadSoALaterFailureFailsTheScript) {
  TTempDir folder;
  WriteTextFile(folder / "procedure.sql", "delimiter //\ncreate procedure fails_later() begin select 1; select * from "
                                          "no_such_table; end//\n");
  for (const char* database : {"src", "dst"}) ASSERT_EQ(MariaFile(database, folder / "procedure.sql").Exit, 0);
  WriteTextFile(folder / "call.sql", "create table called (n int);\ninsert into called values (1);\ncall fails_later();\n");
  for (const TPlace& place : Places()) {
    if (place.Engine != TDumpEngine::Maria) continue;
    SCOPED_TRACE(place.Key);
    TCancellingPrompter prompter;
    const TDbOperationResult r = RunWith(prompter, folder / "call.sql", place.Target());
    EXPECT_EQ(r.Caption, "Database import failed");
    EXPECT_TRUE(StartsWith(r.Message, "Line 3 of \"call.sql\": ")) << r.Message;
    EXPECT_NE(r.Message.find("no_such_table"), std::string::npos) << r.Message;
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from called"), std::vector<std::string>{"0"});
    DropIfThere(place, "called");
  }
}

// Another program writes into the file between its check and its run: the
// run stops at the piece that differs, and nothing of it stays. One that
// puts another file in its place leaves the file the check read, which runs.
TEST_F(DbScriptSeamsTest, AScriptWrittenAfterItsCheckStopsAndCommitsNothing) {
  TTempDir folder;
  const std::string file = folder / "changing.sql";
  const std::string text = "create table changing_c (n int);\ninsert into changing_c values (1);\n";
  for (const bool inPlace : {true, false}) {
    for (const TPlace& place : Places()) {
      if (place.Key.find("odbc") == 0) continue;
      SCOPED_TRACE(place.Key + (inPlace ? ": written in place" : ": replaced"));
      WriteTextFile(file, text);
      TCancellingPrompter prompter;
      TAtStep write("script: piece read", 1, [&] {
        if (!inPlace) {
          WriteTextFile(file, ReplaceAll(text, "(1)", "(2)"));
          return;
        }
        std::fstream into(file, std::ios::in | std::ios::out | std::ios::binary);
        into.seekp(static_cast<std::streamoff>(text.find("(1)") + 1));
        into.write("2", 1);
      });
      const TDbOperationResult r = RunWith(prompter, file, place.Target());
      if (inPlace) {
        EXPECT_EQ(r.Message, "\"changing.sql\" changed after it was checked: another program wrote to it while it ran.");
        EXPECT_FALSE(TableExists(place, "changing_c"));
      } else {
        EXPECT_EQ(r.Message, "");
        EXPECT_EQ(Rows(place.Entry(), place.Database, "select n from changing_c"), std::vector<std::string>{"1"});
        DropIfThere(place, "changing_c");
      }
    }
  }
}

// A script many times larger than a piece runs holding a few pieces of it,
// not the file: its check and its run each read it in pieces.
TEST_F(DbScriptSeamsTest, AScriptLargerThanItsPiecesRunsInBoundedMemory) {
  TTempDir folder;
  const std::size_t size = 24 << 20;
  WriteTextFile(folder / "huge.sql", "begin;\n" + ManyInserts("huge_c", size) + "commit;\n");
  const TPlace& place = Places()[0];
  ResetPeakResident();
  const long long before = ResidentKiB("VmHWM:");
  std::string status;
  ASSERT_NO_THROW(ExecuteSqlFileInDatabase(folder / "huge.sql", place.Target(), status));
  const long long grown = ResidentKiB("VmHWM:") - before;
  EXPECT_LT(grown, static_cast<long long>(size / 1024 / 2)) << grown << " KiB";
  EXPECT_EQ(Rows(place.Entry(), "", "select count(*) > 100000 from huge_c"), std::vector<std::string>{"1"});
  DropIfThere(place, "huge_c");
}

// As the faults were found. A MariaDB script holding "\'" ran its rest as
// one call, which failed unread, and said "complete"; a script that ends
// in a comment after its last ";" (every pg_dump does) failed on SQLite and
// PostgreSQL: it runs two statements, the comment doing nothing.
TEST_F(DbScriptSeamsTest, TheScriptsAsTheFaultsWereFound) {
  TTempDir folder;
  WriteTextFile(folder / "md2.sql", "insert into md2 values(20); select 'it\\'s'; select * from nosuch; insert into "
                                    "md2 values(21); select 'y';");
  WriteTextFile(folder / "sp.sql", "insert into sp values ('x;y'); -- trailing note");
  for (const TPlace& place : Places()) {
    SCOPED_TRACE(place.Key);
    TCancellingPrompter prompter;
    if (place.Engine == TDumpEngine::Maria) {
      Exec(place.Entry(), place.Database, {"create table md2 (n int)"});
      const TDbOperationResult r = RunWith(prompter, folder / "md2.sql", place.Target());
      EXPECT_EQ(r.Caption, "Database import failed");
      EXPECT_TRUE(StartsWith(r.Message, "Line 1 of \"md2.sql\": ")) << r.Message;
      EXPECT_NE(r.Message.find("nosuch"), std::string::npos) << r.Message;
      EXPECT_EQ(Rows(place.Entry(), place.Database, "select count(*) from md2"), std::vector<std::string>{"0"});
      DropIfThere(place, "md2");
    }
    Exec(place.Entry(), place.Database, {"create table sp (t varchar(10))"});
    const TDbOperationResult r = RunWith(prompter, folder / "sp.sql", place.Target());
    EXPECT_EQ(r.Message, "");
    EXPECT_EQ(r.StatusText, "Database import complete: 0 CSV table(s), 1 SQL file(s).");
    EXPECT_EQ(Rows(place.Entry(), place.Database, "select t from sp"), std::vector<std::string>{"x;y"});
    std::string status;
    ASSERT_NO_THROW(ExecuteSqlFileInDatabase(folder / "sp.sql", place.Target(), status));
    EXPECT_EQ(status, "Executed 2 SQL statement(s) from \"sp.sql\".");
    DropIfThere(place, "sp");
  }
}
