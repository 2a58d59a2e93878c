// A server that stops answering in the middle of a copy (its processes
// paused with SIGSTOP) ends the copy within the answer time, with a message
// naming the server: for MariaDB and PostgreSQL, through ODBC and through an
// SSH tunnel. Connecting to it meanwhile fails within the connect time. Once
// it runs again, the target holds what it held before, and works.
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbAnswerWatch.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbListings.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableCopy.h"

#include "base/Errors.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QSqlQuery>
#include <QVariant>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <gtest/gtest.h>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test;
using namespace tarvon::test;

namespace {

class DbServerPauseTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TestCoreApplication();
    ConfigureDbServers();
  }
};

// The server's process and its children (PostgreSQL serves each session
// from a child of its own), paused while the object lives.
class TPausedServer {
public:
  explicit TPausedServer(pid_t server) {
    FPids.push_back(server);
    DIR* proc = ::opendir("/proc");
    while (const dirent* item = proc ? ::readdir(proc) : nullptr) {
      std::ifstream stat(std::string("/proc/") + item->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
      // pid (name) state ppid ...
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == server) FPids.push_back(std::atoi(item->d_name));
    }
    if (proc) ::closedir(proc);
    for (const pid_t pid : FPids) ::kill(pid, SIGSTOP);
  }
  ~TPausedServer() { Resume(); }
  void Resume() {
    for (const pid_t pid : FPids) ::kill(pid, SIGCONT);
    FPids.clear();
  }

private:
  std::vector<pid_t> FPids;
};

// How the work ended, on a thread of its own: "done", "no answer: " and the
// message of EDbNoAnswer, or "failed: " and another error's.
std::future<std::string> Outcome(std::function<void()> work) {
  return std::async(std::launch::async, [work = std::move(work)]() -> std::string {
    try {
      work();
      return "done";
    } catch (const EDbNoAnswer& e) {
      return std::string("no answer: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  });
}

TEST_F(DbServerPauseTest, ACopyToAServerThatStopsAnsweringEndsNamingItAndLeavesTheTargetAsItWas) {
  // Every connection here must succeed but the one made while the server is
  // paused, so the short connect time is set for that one alone: a server
  // just resumed, or a loaded machine, may take longer than it to let one in.
  struct TBoundsBack {
    TBoundsBack() {
      SetDatabaseAnswerSeconds(2);
      SetDatabaseLockWaitSeconds(120);
    }
    ~TBoundsBack() {
      SetDatabaseAnswerSeconds(30);
      SetDatabaseLockWaitSeconds(30);
    }
  } boundsBack;
  struct TShortConnect {
    const int Usual = DatabaseConnectSeconds();
    TShortConnect() { SetDatabaseConnectSeconds(2); }
    ~TShortConnect() { SetDatabaseConnectSeconds(Usual); }
  };
  // The tunnel's ssh trusts the test server.
  TScopedEnvironment path("PATH", DbServers()->Ssh->BinFolder() + ":" + std::getenv("PATH"));
  const std::string file = *DbServers()->Files / "a.db";
  Sqlite3Cli(file, "create table paused (id integer, name text); insert into paused values (2, 'new');");
  struct Case {
    std::string Key, Server, Target, Named;
  } cases[] = {
      {"maria", "maria", "db:/maria/database/dst", "\"maria\" (127.0.0.1:" + std::to_string(DbServers()->Maria->Port())},
      {"pg", "pg", "db:/pg/database/dst", "\"pg\" (127.0.0.1:" + std::to_string(DbServers()->Postgres->Port())},
      {"odbc-maria", "maria", "db:/odbc-maria", "\"odbc-maria\" (data source tv_maria)"},
      {"odbc-pg", "pg", "db:/odbc-pg", "\"odbc-pg\" (data source tv_pg)"},
      {"pg-ssh", "pg", "db:/pg-ssh/database/dst", "\"pg-ssh\" (127.0.0.1:" +
                                                      std::to_string(DbServers()->Postgres->Port()) + " through SSH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key);
    const bool maria = c.Server == "maria";
    Exec(c.Server, "dst", {"create table paused (id integer, name varchar(20))", "insert into paused values (1, 'old')"});
    {
      // Another session holds the table, so the copy waits on the server
      // when the server is paused.
      TDbConnection holder(Configured(c.Server), "dst");
      holder.Connect();
      holder.StartTransaction();
      holder.Exec(maria ? "lock tables paused write" : "lock table paused in access exclusive mode");
      std::future<std::string> copy = Outcome([&] {
        std::string message;
        CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "paused"), c.Target,
                                  TDatabaseTableCopyMode::dtcmAppend, message);
      });
      const std::string waiting = maria ? "select count(*) from information_schema.processlist where state like "
                                          "'%metadata lock%'"
                                        : "select count(*) from pg_stat_activity where wait_event_type = 'Lock'";
      // Asked on a session of its own: PostgreSQL shows one transaction the same activity throughout.
      const bool waits = WaitUntil([&] { return Rows(c.Server, "dst", waiting) != std::vector<std::string>{"0"}; },
                                   kHungAfter, std::chrono::milliseconds(100));
      if (!waits) {
        ADD_FAILURE() << "the copy never came to wait for the table: "
                      << (copy.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? copy.get() : "");
        break;
      }
      TPausedServer pause(maria ? DbServers()->Maria->Pid() : DbServers()->Postgres->Pid());
      if (copy.wait_for(kHungAfter) != std::future_status::ready) {
        pause.Resume();
        FAIL() << "the copy still waits for the paused server";
      }
      const std::string message = copy.get();
      EXPECT_EQ(message.rfind("no answer: The database server " + c.Named, 0), 0u) << message;
      // Connecting to the paused server fails too, within the connect time.
      // Declared first, the bound outlives the attempt's thread, which reads it.
      const TShortConnect shortConnect;
      std::future<std::string> connect = Outcome([&] { DatabaseTargetTableExists(c.Target, "paused"); });
      if (connect.wait_for(kHungAfter) != std::future_status::ready) {
        pause.Resume();
        FAIL() << "connecting still waits for the paused server";
      }
      // The drivers' own words do not always say which server ("Lost connection to server at 'handshake'").
      const std::string refused = connect.get();
      EXPECT_EQ(refused.rfind("failed: Cannot connect to " + c.Named, 0), 0u) << refused;
    }
    // Resumed, the server lets the copy's session go with nothing committed.
    EXPECT_EQ(Rows(c.Server, "dst", "select id, name from paused order by id"), std::vector<std::string>{"1|old"});
    std::string message;
    ASSERT_NO_THROW(CopyDatabaseTableToTarget(BuildDatabaseTablePath("lite", "paused"), c.Target,
                                              TDatabaseTableCopyMode::dtcmAppend, message));
    EXPECT_EQ(Rows(c.Server, "dst", "select id, name from paused order by id"),
              (std::vector<std::string>{"1|old", "2|new"}));
    Exec(c.Server, "dst", {"drop table paused"});
  }
  Sqlite3Cli(file, "drop table paused;");
}

}  // namespace
