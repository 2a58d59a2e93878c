// Copies and exports that fail part-way against real engines: a read killed
// from a second session, a server that drops the connection, a table that
// cannot take a value. A failed copy leaves the target as it was and no
// table of its own behind; a failed export leaves no file.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbListings.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TDbServers>(DbServers()));

class DbCopyFailuresTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    // A second login on the MariaDB server: a copy between the two is a row copy.
    ConfigureDbServers();
    AddMariaLogin("maria-other", "other", "other-secret");
    DbServers()->Maria->Client("create database seq; create table src.big (id integer primary key, name varchar(40)); "
                               "insert into src.big select seq, concat('row ', seq) from seq.seq_1_to_300001;");
  }
};

std::vector<std::string> Column(const std::string& key, const std::string& database, const std::string& sql) {
  TDbConnection c(Configured(key), database);
  c.Connect();
  QSqlQuery q = c.Open(sql);
  std::vector<std::string> values;
  while (q.next()) values.push_back(q.value(0).isNull() ? "NULL" : q.value(0).toString().toStdString());
  return values;
}

// The MariaDB tables of a database whose names start with the prefix.
std::vector<std::string> MariaTables(const std::string& database, const std::string& prefix) {
  return Column("maria", database,
                "select table_name from information_schema.tables where table_schema = '" + database +
                    "' and table_name like '" + prefix + "%' order by table_name");
}

// Kills, from a session of its own, the MariaDB connection whose statement
// starts with the text, as soon as it runs; waits for it up to the ceiling of
// a hung program.
class TStatementKiller {
public:
  explicit TStatementKiller(const std::string& statementStart)
      : FThread([this, statementStart] {
          TDbConnection c(Configured("maria"), "");
          c.Connect();
          const auto deadline = HungDeadline();
          while (!FStop && std::chrono::steady_clock::now() < deadline) {
            QSqlQuery q = c.Open("select id from information_schema.processlist where id <> connection_id() and "
                                 "info like '" + statementStart + "%' and info not like '%where 1 = 0'");
            if (q.next()) {
              c.Exec("kill " + q.value(0).toString().toStdString());
              FKilled = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~TStatementKiller() {
    FStop = true;
    FThread.join();
  }
  bool Killed() {
    FStop = true;
    FThread.join();
    FThread = std::thread([] {});
    return FKilled;
  }

private:
  std::atomic<bool> FStop{false}, FKilled{false};
  std::thread FThread;
};

}  // namespace

// The copying connection is killed while the copy reads or fills: the old
// table keeps its rows, no new table is swapped in, nothing is left behind.
TEST_F(DbCopyFailuresTest, AReplaceWhoseConnectionIsKilledKeepsTheOldTable) {
  struct Case {
    const char* Name;
    std::string Target, Killed;
  } cases[] = {
      // A row copy from another login: the source's read is cut off.
      {"read killed", "maria-other", "select %from `big`"},
      // The server-side copy inside one server: its insert is cut off.
      {"server-side copy killed", "maria", "insert into `dst`.`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DbServers()->Maria->Client("create table dst.big (id integer, name varchar(40)); "
                               "insert into dst.big values (1, 'old'), (2, 'old'), (3, 'old');");
    std::string message;
    bool threw = false;
    TStatementKiller killer(c.Killed);
    try {
      CopyDatabaseTableToTarget(BuildDatabaseTablePath("maria", "src", "big"), BuildDatabaseNamePath(c.Target, "dst"),
                                TDatabaseTableCopyMode::dtcmReplace, message);
    } catch (const EError& e) {
      threw = true;
      message = e.what();
    }
    ASSERT_TRUE(killer.Killed()) << "the copy ended before it could be killed: " << message;
    EXPECT_TRUE(threw) << message;
    EXPECT_EQ(Column("maria", "dst", "select count(*) from big"), std::vector<std::string>{"3"});
    EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), std::vector<std::string>{});
    DbServers()->Maria->Client("drop table dst.big;");
  }
}

// An export whose read is killed part-way is a failed export: no file.
TEST_F(DbCopyFailuresTest, AnExportWhoseReadIsKilledWritesNoFile) {
  TTempDir folder;
  for (const auto format : {TDatabaseTableExportFormat::dtefCSV, TDatabaseTableExportFormat::dtefSQL}) {
    std::string message;
    bool threw = false;
    TStatementKiller killer("select * from `big`");
    try {
      ExportDatabaseTableToFile(BuildDatabaseTablePath("maria", "src", "big"), folder / "big.out", format, message);
    } catch (const EError& e) {
      threw = true;
    }
    ASSERT_TRUE(killer.Killed());
    EXPECT_TRUE(threw);
    EXPECT_FALSE(PathExists(folder / "big.out"));
  }
  // A killed export leaves its temporary beside the file: the next export
  // of that file sweeps it, and neither the temporary of a writer still at
  // work nor a person's file of such a name (it carries no run's mark).
  WriteTextFile(folder / ".big.out.Ab12Cd", "INSERT INTO half");
  tarvon::test::MarkAsLeftByEndedRun({folder / ".big.out.Ab12Cd"});
  WriteTextFile(folder / ".big.out.Person", "mine");
  {
    TAtomicFileWriter living(folder / "big.out");
    std::string message;
    ExportDatabaseTableToFile(BuildDatabaseTablePath("maria", "src", "big"), folder / "big.out",
                              TDatabaseTableExportFormat::dtefCSV, message);
    std::vector<std::string> temporaries;
    for (const auto& item : std::filesystem::directory_iterator(folder.Path()))
      if (item.path().filename().string().rfind(".big.out.", 0) == 0) temporaries.push_back(item.path().filename());
    EXPECT_EQ(temporaries.size(), 2u);
    EXPECT_FALSE(PathExists(folder / ".big.out.Ab12Cd"));
    EXPECT_EQ(ReadTextFile(folder / ".big.out.Person"), "mine");
  }
}

// An export whose folder is swapped for a link while it runs keeps its
// temporary in the folder it made it in: a failed export removes it from
// there, and a finished one names it there (the file the status names is the
// one written), with nothing written where the link leads. An export onto a
// full disk fails saying so and leaves nothing. The export is held on the
// server (a row of the view waits for a lock the test holds, and PostgreSQL's
// rows come one by one), so the swap comes while it writes.
TEST_F(DbCopyFailuresTest, AnExportWhoseFolderIsSwappedForALinkKeepsItsTemporaryInItsFolder) {
  Exec("pg", "src",
       {"create view held as select g as id, 'row ' || g as name, case when g = 1000 then "
        "length(pg_advisory_lock(4242)::text) else 0 end as waited from generate_series(1, 300001) as g"});
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "failed");
    TTempDir root;
    ASSERT_TRUE(ForceDirectories(root / "out"));
    ASSERT_TRUE(ForceDirectories(root / "elsewhere"));
    TDbConnection holder(Configured("pg"), "src");
    holder.Connect();
    holder.Exec("select pg_advisory_lock(4242)");
    std::string message;
    std::future<std::string> exported = std::async(std::launch::async, [&]() -> std::string {
      try {
        ExportDatabaseTableToFile(BuildDatabaseTablePath("pg", "src", "public.held"), root / "out/held.sql",
                                  TDatabaseTableExportFormat::dtefSQL, message);
        return "done";
      } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
      }
    });
    // The export waits on the server for its 1000th row, and has made its
    // temporary in the folder (the rows come one by one).
    std::string waiting;
    const auto temporaryMade = [&] {
      for (const auto& item : std::filesystem::directory_iterator(root / "out"))
        if (item.path().filename().string().rfind(".held.sql.", 0) == 0) return true;
      return false;
    };
    WaitUntil(
        [&] {
          const std::vector<std::string> pids =
              Column("pg", "src", "select pid from pg_stat_activity where wait_event = 'advisory' and query like '%held%'");
          if (!pids.empty()) waiting = pids.front();
          return !waiting.empty() && temporaryMade();
        },
        kHungAfter, std::chrono::milliseconds(100));
    ASSERT_FALSE(waiting.empty()) << "the export never came to wait";
    ASSERT_TRUE(temporaryMade()) << "the export never made its temporary";
    ASSERT_EQ(::rename((root / "out").c_str(), (root / "out-old").c_str()), 0);
    ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "out").c_str()), 0);
    if (finish) {
      holder.Exec("select pg_advisory_unlock(4242)");
      EXPECT_EQ(exported.get(), "done");
      EXPECT_EQ(message,
                "Exported table \"public.held\" to \"" + (root / "out-old/held.sql") + "\" with 300001 row(s).");
      EXPECT_NE(ReadTextFile(root / "out-old/held.sql").find("insert into \"public\".\"held\""), std::string::npos);
    } else {
      Column("pg", "src", "select pg_cancel_backend(" + waiting + ")");
      EXPECT_EQ(exported.get().rfind("failed: ", 0), 0u);
    }
    std::vector<std::string> left;
    for (const char* folder : {"out-old", "elsewhere"})
      for (const auto& item : std::filesystem::directory_iterator(root / folder))
        left.push_back(std::string(folder) + "/" + item.path().filename().string());
    EXPECT_EQ(left, finish ? std::vector<std::string>{"out-old/held.sql"} : std::vector<std::string>{});
  }
  Exec("pg", "src", {"drop view held"});

  TTempDir beside;
  TOtherFileSystemDir small(beside.Path(), 1 << 20);
  ASSERT_TRUE(small.Problem().empty()) << small.Problem();
  std::string message;
  try {
    ExportDatabaseTableToFile(BuildDatabaseTablePath("maria", "src", "big"), small / "big.sql",
                              TDatabaseTableExportFormat::dtefSQL, message);
    ADD_FAILURE() << message;
  } catch (const EError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(small.Path()));
}

// A copy into MariaDB that the server refuses after the table was made (a
// row beyond max_allowed_packet, which also drops the connection) leaves
// no table, so the same copy can be tried again in create mode; a replace
// keeps the old table and leaves no passing table either.
TEST_F(DbCopyFailuresTest, ACopyThatTheServerCutsOffLeavesNoTable) {
  const std::string file = *DbServers()->Files / "a.db";
  Sqlite3Cli(file, "create table fat (id integer, data blob); insert into fat values (1, x'00ff'), "
                   "(2, zeroblob(3000000));");
  DbServers()->Maria->Client("set global max_allowed_packet = 1048576;");
  std::string message;
  EXPECT_THROW(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "fat"), "db:/maria/database/dst",
                                         TDatabaseTableCopyMode::dtcmCreate, message),
               EError);
  EXPECT_FALSE(DatabaseTargetTableExists("db:/maria/database/dst", "fat"));
  DbServers()->Maria->Client("create table dst.fat (id integer, data blob); insert into dst.fat values (7, x'07');");
  EXPECT_THROW(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "fat"), "db:/maria/database/dst",
                                         TDatabaseTableCopyMode::dtcmReplace, message),
               EError);
  EXPECT_EQ(Column("maria", "dst", "select id from fat"), std::vector<std::string>{"7"});
  EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), std::vector<std::string>{});
  DbServers()->Maria->Client("set global max_allowed_packet = 16777216; drop table dst.fat;");
  // The create mode works once the row fits.
  ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "fat"), "db:/maria/database/dst",
                                        TDatabaseTableCopyMode::dtcmCreate, message))
      << message;
  EXPECT_EQ(Column("maria", "dst", "select length(data) from fat order by id"),
            (std::vector<std::string>{"2", "3000000"}));
  DbServers()->Maria->Client("drop table dst.fat;");
  Sqlite3Cli(file, "drop table fat;");
}

// A row copy into MariaDB gathers rows into a statement by their bytes
// against the server's max_allowed_packet, not by their count alone: 210
// rows of 400 KB arrive whole (directly and through ODBC), and a single row
// that no statement can carry is refused by its number and column, leaving
// no table.
TEST_F(DbCopyFailuresTest, RowCopiesIntoMariaDbAreSizedByTheServersPacket) {
  const std::string file = *DbServers()->Files / "a.db";
  Sqlite3Cli(file, "create table wide (id integer, data blob); "
                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < 210) "
                   "insert into wide select i, cast(printf('%06d', i) as blob) || zeroblob(400000) from n;");
  const std::vector<std::string> whole = {"210|84001260|210"};
  const std::string check = "select count(*), sum(length(data)), sum(left(data, 6) = lpad(id, 6, '0')) from wide";
  for (const std::string target : {"db:/maria/database/dst", "db:/odbc-maria"}) {
    SCOPED_TRACE(target);
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "wide"), target,
                                          TDatabaseTableCopyMode::dtcmCreate, message))
        << message;
    EXPECT_EQ(message, "Copied table \"wide\" with 210 row(s).");
    EXPECT_EQ(Rows("maria", "dst", check), whole);
    DbServers()->Maria->Client("drop table dst.wide;");
  }

  struct TPacketBack {
    ~TPacketBack() { DbServers()->Maria->Client("set global max_allowed_packet = 16777216;"); }
  } packetBack;
  DbServers()->Maria->Client("set global max_allowed_packet = 1048576;");
  Sqlite3Cli(file, "create table wide2 (id integer, note text, data blob); "
                   "insert into wide2 values (1, 'a', zeroblob(400000)), (2, 'b', zeroblob(400000)), "
                   "(3, 'c', zeroblob(400000)), (4, 'too big', zeroblob(2000000));");
  std::string message;
  try {
    CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "wide2"), "db:/maria/database/dst",
                              TDatabaseTableCopyMode::dtcmCreate, message);
    ADD_FAILURE() << "copied: " << message;
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Row 4 of table \"wide2\" takes 20000", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("column \"data\" holds 2000000 of them"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("max_allowed_packet of 1048576 bytes"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(DatabaseTargetTableExists("db:/maria/database/dst", "wide2"));
  EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), std::vector<std::string>{});
  // Without that row, the rest arrive in statements that fit the packet.
  Sqlite3Cli(file, "delete from wide2 where id = 4;");
  ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "wide2"), "db:/maria/database/dst",
                                        TDatabaseTableCopyMode::dtcmCreate, message))
      << message;
  EXPECT_EQ(Rows("maria", "dst", "select count(*), sum(length(data)) from wide2"), std::vector<std::string>{"3|1200000"});
  DbServers()->Maria->Client("drop table dst.wide2;");
  Sqlite3Cli(file, "drop table wide; drop table wide2;");
}

// A Replace of a table onto itself through a second entry of the same
// server (another host text, an ODBC data source, a second name of one
// SQLite file) is refused as through the same entry, before anything
// waits on the copy's own read; a Replace of another table through such an
// entry still runs.
TEST_F(DbCopyFailuresTest, AReplaceOntoItselfThroughAnotherEntryIsRefused) {
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  TDatabaseConnectionEntry local = ServerEntry("pg-localhost", TDatabaseConnectionEngine::dcePostgreSQL);
  local.Host = "localhost";
  settings.DatabaseConnections.push_back(local);
  settings.DatabaseConnections.push_back(FileEntry("lite-odbc-file", *DbServers()->Files / "odbc.db"));
  ConfigureDatabaseConnections(settings);
  for (const char* database : {"src", "dst"})
    Exec("pg", database, {"create table selfie (id integer, name text)", "insert into selfie values (1, 'kept')"});
  Exec("maria", "dst", {"create table selfie (id integer, name text)", "insert into selfie values (1, 'kept')"});
  Exec("odbc-lite", "", {"create table selfie (id integer, name text)", "insert into selfie values (1, 'kept')"});
  struct Case {
    const char* Name;
    std::string Source, Target, Key, Database;
  } cases[] = {
      {"localhost beside 127.0.0.1", BuildDatabaseTablePath("pg", "src", "public.selfie"),
       "db:/pg-localhost/database/src", "pg", "src"},
      {"a PostgreSQL data source", BuildDatabaseTablePath("pg", "dst", "public.selfie"), "db:/odbc-pg", "pg", "dst"},
      {"from a PostgreSQL data source", BuildDatabaseTablePath("odbc-pg", "", "public.selfie"), "db:/pg/database/dst",
       "pg", "dst"},
      {"a MariaDB data source", BuildDatabaseTablePath("maria", "dst", "selfie"), "db:/odbc-maria", "maria", "dst"},
      {"a SQLite data source", BuildDatabaseTablePath("lite-odbc-file", "", "selfie"), "db:/odbc-lite", "odbc-lite", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string message;
    try {
      CopyDatabaseTableToTarget(c.Source, c.Target, TDatabaseTableCopyMode::dtcmReplace, message);
      ADD_FAILURE() << "copied: " << message;
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Replace is not available when copying a table onto itself.");
    }
    EXPECT_EQ(Rows(c.Key, c.Database, "select id, name from selfie"), std::vector<std::string>{"1|kept"});
  }
  // Another database of the same server is another table.
  Exec("pg", "dst", {"update selfie set name = 'old'"});
  std::string message;
  ASSERT_TRUE(CopyDatabaseTableToTarget(BuildDatabaseTablePath("pg", "src", "public.selfie"),
                                        "db:/pg-localhost/database/dst", TDatabaseTableCopyMode::dtcmReplace, message))
      << message;
  EXPECT_EQ(Rows("pg", "dst", "select id, name from selfie"), std::vector<std::string>{"1|kept"});
  for (const char* database : {"src", "dst"}) Exec("pg", database, {"drop table selfie"});
  Exec("maria", "dst", {"drop table selfie"});
  Exec("odbc-lite", "", {"drop table selfie"});
  ConfigureDbServers();
}

// A copy whose target table another session holds locked waits for the
// lock wait time-out, then stops with a message naming the table; the
// table keeps its rows and nothing of the copy is left.
TEST_F(DbCopyFailuresTest, ACopyWaitingForALockStopsNamingTheTable) {
  struct TWaitBack {
    TWaitBack() { SetDatabaseLockWaitSeconds(2); }
    ~TWaitBack() { SetDatabaseLockWaitSeconds(30); }
  } waitBack;
  const std::string file = *DbServers()->Files / "a.db";
  Sqlite3Cli(file, "create table locked (id integer, name text); insert into locked values (9, 'new');");
  struct Case {
    std::string Key, Target, Table, Lock;
  } cases[] = {
      {"pg", "db:/pg/database/dst", "locked", "lock table locked in access exclusive mode"},
      // A read inside an open transaction holds the table's metadata lock, which a rename must wait for.
      {"maria", "db:/maria/database/dst", "locked", "select * from locked"},
      // A table locked for writing does not even answer whether it is there: the lock, not "already exists".
      {"maria", "db:/maria/database/dst", "locked", "lock tables locked write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    Exec(c.Key, "dst", {"create table locked (id integer, name text)", "insert into locked values (1, 'old')"});
    {
      TDbConnection holder(Configured(c.Key), "dst");
      holder.Connect();
      holder.StartTransaction();
      holder.Open(c.Lock);
      std::string message;
      try {
        CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "locked"), c.Target,
                                  TDatabaseTableCopyMode::dtcmReplace, message);
        ADD_FAILURE() << "copied: " << message;
      } catch (const EDbLockTimeout& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Waited 2 seconds for a lock on table \"" + c.Table +
                                                  "\" that another session holds, and stopped: ",
                                              0),
                  0u)
            << e.what();
      }
      if (c.Key == "pg") {
        // A locked table is there: asking whether it exists does not answer "no".
        EXPECT_THROW(DatabaseTargetTableExists(c.Target, "locked"), EDbLockTimeout);
        TTempDir folder;
        try {
          ExportDatabaseTableToFile(BuildDatabaseTablePath("pg", "dst", "public.locked"), folder / "locked.csv",
                                    TDatabaseTableExportFormat::dtefCSV, message);
          ADD_FAILURE() << "exported: " << message;
        } catch (const EDbLockTimeout& e) {
          EXPECT_NE(std::string(e.what()).find("a lock on table \"public.locked\""), std::string::npos) << e.what();
        }
      }
      holder.Rollback();
    }
    EXPECT_EQ(Rows(c.Key, "dst", "select id, name from locked"), std::vector<std::string>{"1|old"});
    Exec(c.Key, "dst", {"drop table locked"});
  }
  EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), std::vector<std::string>{});
  Sqlite3Cli(file, "drop table locked;");
}

// A copy killed part-way leaves its working table in MariaDB; the next copy
// into that database removes it, and only it: a working table is a dead
// run's when its name and its marker (the table's comment) carry one token
// and no session holds that run's lock. A live run's table, a person's
// table named like one, and a person's table with the marker's words under
// another name stay. A published table keeps its own comment, not the marker.
TEST_F(DbCopyFailuresTest, AKilledCopysWorkingTableIsSweptByTheNextCopyAndNothingElse) {
  const std::string dead = "tarvon_copy_00000000deadbeef_new", live = "tarvon_copy_00000000c0ffee00_new",
                    lookalike = "tarvon_copy_0000000012345678_new";
  const auto marked = [](const std::string& name, const std::string& token) {
    return "create table " + name + " (id integer) comment = 'tarvon copy run " + token + "'";
  };
  Exec("maria", "dst", {marked(dead, "00000000deadbeef"), "create table " + lookalike + " (id integer)",
                        marked("notes", "0000000012345678")});
  // A run still working holds its lock on its own session.
  TDbConnection liveRun(Configured("maria"), "dst");
  liveRun.Connect();
  liveRun.Open("select get_lock('tarvon_copy_00000000c0ffee00', 0)");
  liveRun.Exec(marked(live, "00000000c0ffee00"));

  const std::string file = *DbServers()->Files / "a.db";
  Sqlite3Cli(file, "create table swept (id integer); insert into swept values (1);");
  DbServers()->Maria->Client("create table src.commented (id integer) comment = 'the owner''s words'; "
                             "insert into src.commented values (2);");
  struct Copy {
    const char* Name;
    std::string Source, Table, Comment;
  } copies[] = {
      {"row copy", BuildDatabaseTablePath("lite", "swept"), "swept", ""},
      {"server-side copy", BuildDatabaseTablePath("maria", "src", "commented"), "commented", "the owner's words"},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.Name);
    std::string message;
    ASSERT_TRUE(CopyDatabaseTableToTarget(copy.Source, "db:/maria/database/dst", TDatabaseTableCopyMode::dtcmCreate,
                                          message))
        << message;
    EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), (std::vector<std::string>{lookalike, live}));
    EXPECT_EQ(Column("maria", "dst",
                     "select table_comment from information_schema.tables where table_schema = 'dst' and "
                     "table_name = '" + copy.Table + "'"),
              std::vector<std::string>{copy.Comment});
    Exec("maria", "dst", {marked(dead, "00000000deadbeef")});
  }
  // A CSV import into MariaDB fills a working table of its own run too, and sweeps the same way.
  TTempDir folder;
  WriteTextFile(folder / "imported.csv", "id\r\n5\r\n");
  std::string message;
  ASSERT_TRUE(ImportCsvFileToDatabase(folder / "imported.csv", "db:/maria/database/dst", "", message)) << message;
  EXPECT_EQ(MariaTables("dst", "tarvon_copy_"), (std::vector<std::string>{lookalike, live}));
  EXPECT_EQ(Rows("maria", "dst", "select id, table_comment from imported, information_schema.tables where "
                                 "table_schema = 'dst' and table_name = 'imported'"),
            std::vector<std::string>{"5|"});
  // An import meets an existing table before it reads a row.
  EXPECT_THROW(ImportCsvFileToDatabase(folder / "imported.csv", "db:/maria/database/dst", "", message), EError);
  EXPECT_EQ(Rows("maria", "dst", "select id from imported"), std::vector<std::string>{"5"});
  EXPECT_EQ(Column("maria", "dst", "select count(*) from information_schema.tables where table_name = 'notes'"),
                   std::vector<std::string>{"1"});
  DbServers()->Maria->Client("drop table dst." + live + ", dst." + lookalike +
                             ", dst.notes, dst.swept, dst.commented, dst.imported, src.commented;");
  Sqlite3Cli(file, "drop table swept;");
}

// A server that takes the connection and never answers makes connecting
// fail after the connect time-out, for every engine that reaches a server.
TEST_F(DbCopyFailuresTest, ASilentServerFailsTheConnectionInsteadOfHoldingIt) {
  struct TConnectBack {
    TConnectBack() { SetDatabaseConnectSeconds(1); }
    ~TConnectBack() { SetDatabaseConnectSeconds(15); }
  } connectBack;
  // The kernel completes the handshake of a listening socket; nothing ever answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  for (const auto engine : {TDatabaseConnectionEngine::dcePostgreSQL, TDatabaseConnectionEngine::dceMySQL}) {
    SCOPED_TRACE(static_cast<int>(engine));
    TDatabaseConnectionEntry entry = ServerEntry("silent", engine);
    entry.Port = ntohs(address.sin_port);
    TDbConnection connection(entry, "dst");
    EXPECT_THROW(connection.Connect(), EError);
  }
  ::close(silent);
}
