// Database roots of the database build: the real worker lists the tables and
// views of a SQLite file, a MariaDB server and a PostgreSQL server reached
// through ODBC, directly and through an ssh tunnel, all on loopback servers
// started once for this program.
#include "WorkerTestSupport.h"
#include "filesearch/host/HostDatabaseScanner.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SshTunnel.h"
#include "base/Strings.h"
#include "base/testsupport/FifoWatch.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::fs;
using namespace tarvon::test;

namespace {

struct TServers {
  std::unique_ptr<TMariaDbServer> Maria;
  std::unique_ptr<TPostgresServer> Postgres;
  std::unique_ptr<TSshServer> Ssh;
  std::unique_ptr<TOdbcDsns> Odbc;
  std::unique_ptr<TTempDir> Files;

  TServers() {
    Files = std::make_unique<TTempDir>();
    Maria = std::make_unique<TMariaDbServer>();
    Postgres = std::make_unique<TPostgresServer>();
    Ssh = std::make_unique<TSshServer>();
    Odbc = std::make_unique<TOdbcDsns>();
    Maria->Client(
        "create database shop; use shop; create table Orders (id int); create table Customers (id int); "
        "create view Summary as select count(*) as n from Orders;");
    Postgres->Psql("postgres", "create database pgshop");
    Postgres->Psql("pgshop", "create table \"Invoices\" (id int); create view \"Totals\" as select 1 as n; "
                             "create schema archive; create table archive.\"Invoices\" (id int);");
    Odbc->AddPostgres("tv_pgshop", *Postgres, "pgshop");
    Odbc->AddMariaDb("tv_mshop", *Maria, "shop");
    // An AUTOINCREMENT table makes SQLite keep its own sqlite_sequence table.
    Sqlite3Cli(*Files / "lite.db", "create table Parts (id integer primary key autoincrement); "
                                   "insert into Parts default values; create view Stock as select 1 as n;");
    Odbc->AddSqlite("tv_lshop", *Files / "lite.db");
  }
};
TServers* gServers = nullptr;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(gServers));

TFSIndexedRoot DatabaseRoot(const std::string& name, TFSDatabaseEngine engine) {
  TFSIndexedRoot root;
  root.SourceKind = fsrskDatabase;
  root.ConnectionName = name;
  root.DbEngine = engine;
  return root;
}

TFSIndexedRoot MariaRoot(const std::string& name) {
  TFSIndexedRoot root = DatabaseRoot(name, fsdbeMysql);
  root.DbHost = "127.0.0.1";
  root.DbPort = gServers->Maria->Port();
  root.DatabaseName = "shop";
  root.DbUserName = gServers->Maria->User();
  root.DbPassword = gServers->Maria->Password();
  return root;
}

TFSIndexedRoot OdbcRoot(const std::string& name) {
  TFSIndexedRoot root = DatabaseRoot(name, fsdbeOdbc);
  root.DatabasePath = "tv_pgshop";
  root.DbHost = "unused.invalid";  // required by validation, not used to connect
  root.DatabaseName = "pgshop";
  root.DbUserName = gServers->Postgres->User();
  root.DbPassword = gServers->Postgres->Password();
  return root;
}

TFSIndexedRoot Tunnelled(TFSIndexedRoot root, int localPort) {
  root.SshEnabled = true;
  root.SshHost = "127.0.0.1";
  root.SshPort = gServers->Ssh->Port();
  root.SshUserName = gServers->Ssh->User();
  root.SshKeyFile = gServers->Ssh->KeyFile();
  root.SshLocalPort = localPort;
  return root;
}

// The worker run as the desk runs it; its ssh is the test server's client.
struct TIndex : tarvon::fs::test::TWorkerIndex {
  TIndex() {
    const char* path = std::getenv("PATH");
    Environment = {{"PATH", gServers->Ssh->BinFolder() + ":" + (path ? path : "/usr/bin:/bin")}};
  }
  // "display path|kind|missing" of the items under a db:// root, in key order.
  std::string Items(const std::string& rootPath) const {
    return Sql("SELECT display_path || '|' || item_kind || '|' || is_missing FROM fs_item WHERE normalized_path = "
               "lower('" + rootPath + "') OR normalized_path LIKE lower('" + rootPath +
               "') || '/%' ORDER BY normalized_path");
  }
  std::string Search(const std::string& name) const {
    WriteTextFile(Home / "search.json", "{\"nameQueryText\": \"" + name + "\"}");
    TProcessResult r = Run({"search", "--request", Home / "search.json", "--response", Home / "found.json"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    std::string paths;
    for (const TFSSearchResultItem& item : TFSHostContract::LoadSearchResponseFromFile(Home / "found.json").Results)
      paths += item.DisplayPath + ";";
    return paths;
  }
};

std::string LoadError(const TFSIndexedRoot& root) {
  try {
    std::vector<std::string> tables;
    THostDatabaseScanner::LoadTables(root, tables);
  } catch (const EError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(DatabaseRoots, SqliteRootListsTablesAndViewsAndFollowsDrops) {
  TIndex index;
  const std::string file = index.Home / "Shop.db";
  ASSERT_EQ(RunProcess("sqlite3", {file, "CREATE TABLE Orders (id); CREATE TABLE Customers (id); CREATE TABLE "
                                         "SQLiteStats (x); CREATE VIEW Summary AS SELECT count(*) FROM Orders;"})
                .ExitCode,
            0);
  TFSIndexedRoot root = DatabaseRoot("", fsdbeSqlite);
  root.DatabasePath = file;
  // No tunnel for a file, whatever the flag says: this one could not start.
  root.SshEnabled = true;
  root.SshHost = "unused.invalid";
  root.SshUserName = "nobody";
  root.SshLocalPort = 1;
  TFSIndexedRootsResponse saved = index.SaveRoots({root});
  ASSERT_TRUE(saved.Success) << (saved.ValidationErrors.empty() ? saved.Message : saved.ValidationErrors[0]);
  ASSERT_EQ(saved.Roots[0].RootPath, "db://Shop.db");

  TFSScanStatus first = index.Scan();
  EXPECT_EQ(first.Message, "Scan completed for 1 root(s).");
  EXPECT_EQ(first.DiscoveredItems, 4);
  EXPECT_EQ(index.Items("db://Shop.db"), "db://Shop.db|2|0\ndb://Shop.db/Customers|1|0\ndb://Shop.db/Orders|1|0\n"
                                         "db://Shop.db/Summary|1|0\n");
  EXPECT_EQ(index.Sql("SELECT file_name, extension, size_bytes IS NULL, is_hidden FROM fs_item "
                      "WHERE normalized_path = 'db://shop.db/orders'"),
            "Orders||1|0\n");
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_extraction_job"), "0\n");

  ASSERT_EQ(RunProcess("sqlite3", {file, "DROP TABLE Orders; CREATE TABLE Returns (id);"}).ExitCode, 0);
  index.Sql("UPDATE fs_item SET last_seen_utc = '2000-01-01T00:00:00Z'");  // the first scan, long ago
  TFSScanStatus second = index.Scan();
  EXPECT_EQ(second.MissingItems, 1);
  EXPECT_EQ(second.DiscoveredItems, 1);
  EXPECT_EQ(index.Sql("SELECT file_name FROM fs_item WHERE last_seen_utc <> '" + second.StartedUtc + "'"),
            "Orders\n");
  EXPECT_EQ(index.Items("db://Shop.db"), "db://Shop.db|2|0\ndb://Shop.db/Customers|1|0\ndb://Shop.db/Orders|1|1\n"
                                         "db://Shop.db/Returns|1|0\ndb://Shop.db/Summary|1|0\n");

  // A file that went away costs one error and leaves the items as they were.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  TFSScanStatus third = index.Scan();
  EXPECT_EQ(third.ErrorCount, 1);
  EXPECT_EQ(third.Message, "Scan completed with 1 error(s).");
  EXPECT_EQ(index.Sql("SELECT SUM(is_missing) FROM fs_item"), "1\n");
  EXPECT_EQ(LoadError(saved.Roots[0]), "SQLite database file not found: " + file);
}

TEST(DatabaseRoots, MariaDbAndPostgresThroughOdbcAreScannedAndSearched) {
  TIndex index;
  TFSIndexedRoot unreachable = MariaRoot("Gone");
  unreachable.DbPort = FreeLoopbackPort();
  ASSERT_TRUE(index.SaveRoots({MariaRoot("Maria"), OdbcRoot("PgShop"), unreachable}).Success);

  // The password is stored sealed, and handed back in the clear.
  const std::string stored = index.Sql("SELECT db_password FROM fs_indexed_root WHERE connection_name = 'Maria'");
  EXPECT_EQ(stored.rfind("protected:", 0), 0u) << stored;
  EXPECT_EQ(stored.find(gServers->Maria->Password()), std::string::npos);
  ASSERT_EQ(index.Run({"roots-load", "--response", index.Home / "load.json"}).ExitCode, 0);
  EXPECT_EQ(TFSIndexingContract::LoadIndexedRootsResponseFromFile(index.Home / "load.json").Roots[0].DbPassword,
            gServers->Maria->Password());

  TFSScanStatus status = index.Scan();
  EXPECT_EQ(status.ErrorCount, 1);  // the unreachable server only
  EXPECT_EQ(status.CompletedRoots, 2);
  EXPECT_EQ(index.Items("db://Maria"), "db://Maria|2|0\ndb://Maria/Customers|1|0\ndb://Maria/Orders|1|0\n"
                                       "db://Maria/Summary|1|0\n");
  // Tables keep their schema: two schemas' tables of one name are two items.
  EXPECT_EQ(index.Items("db://PgShop"), "db://PgShop|2|0\ndb://PgShop/archive.Invoices|1|0\n"
                                        "db://PgShop/public.Invoices|1|0\ndb://PgShop/public.Totals|1|0\n");
  EXPECT_EQ(index.Items("db://Gone"), "");
  EXPECT_EQ(index.Search("Totals"), "db://PgShop/public.Totals;");
  EXPECT_EQ(index.Search("customers"), "db://Maria/Customers;");

  // A password stored in the clear by an earlier version still connects;
  // a dropped table is marked missing on the next scan.
  index.Sql("UPDATE fs_indexed_root SET db_password = '" + gServers->Maria->Password() +
            "' WHERE connection_name = 'Maria'");
  gServers->Maria->Client("create table shop.Extra (id int); drop table shop.Customers;");
  status = index.Scan();
  EXPECT_EQ(status.ErrorCount, 1);
  EXPECT_EQ(index.Items("db://Maria"), "db://Maria|2|0\ndb://Maria/Customers|1|1\ndb://Maria/Extra|1|0\n"
                                       "db://Maria/Orders|1|0\ndb://Maria/Summary|1|0\n");
  gServers->Maria->Client("drop table shop.Extra; create table shop.Customers (id int);");
}

// Only the data source's own database: not the other databases of the
// server, not PostgreSQL's system views; and the SQLite driver lists too.
TEST(DatabaseRoots, OdbcRootsListOnlyTheDataSourcesOwnTablesAndViews) {
  gServers->Maria->Client("create database other; create table other.Foreign (id int);");
  const struct {
    std::string Dsn, User, Password;
    std::vector<std::string> Tables;
  } cases[] = {
      {"tv_pgshop", gServers->Postgres->User(), gServers->Postgres->Password(),
       {"archive.Invoices", "public.Invoices", "public.Totals"}},
      {"tv_mshop", gServers->Maria->User(), gServers->Maria->Password(), {"Customers", "Orders", "Summary"}},
      {"tv_lshop", "", "", {"Parts", "Stock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dsn);
    TFSIndexedRoot root = OdbcRoot("Listed");
    root.DatabasePath = c.Dsn;
    root.DbUserName = c.User;
    root.DbPassword = c.Password;
    std::vector<std::string> tables;
    THostDatabaseScanner::LoadTables(root, tables);
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, c.Tables);
  }
  gServers->Maria->Client("drop database other;");
}

TEST(DatabaseRoots, TunnelThroughLoopbackSshd) {
  TIndex index;
  TFSIndexedRoot maria, pg;
  TFSScanStatus status;
  RetryWhileAPortIsTaken([&](const std::function<int()>& freePort) {
    maria = Tunnelled(MariaRoot("ViaSsh"), freePort());
    pg = Tunnelled(OdbcRoot("PgViaSsh"), freePort());
    pg.DbHost = "127.0.0.1";
    pg.DbPort = gServers->Postgres->Port();
    EXPECT_TRUE(index.SaveRoots({maria, pg}).Success);
    status = index.Scan();
    return status.ErrorCount == 0;
  });
  EXPECT_EQ(status.ErrorCount, 0) << status.Message;
  EXPECT_EQ(index.Items("db://ViaSsh"), "db://ViaSsh|2|0\ndb://ViaSsh/Customers|1|0\ndb://ViaSsh/Orders|1|0\n"
                                        "db://ViaSsh/Summary|1|0\n");
  EXPECT_NE(index.Items("db://PgViaSsh").find("db://PgViaSsh/public.Invoices|1|0"), std::string::npos);
  EXPECT_EQ(index.Search("summary"), "db://ViaSsh/Summary;");
  // Each tunnel lives only as long as its listing.
  EXPECT_FALSE(LoopbackPortAccepts(maria.SshLocalPort));
}

TEST(DatabaseRoots, TunnelFailuresAreRefusedOrReportedWithSshsMessage) {
  // The scanner in this process finds the test server's ssh first.
  const char* path = std::getenv("PATH");
  TScopedEnvironment env({{"PATH", gServers->Ssh->BinFolder() + ":" + (path ? path : "/usr/bin:/bin")}});
  const TFSIndexedRoot good = Tunnelled(MariaRoot("T"), FreeLoopbackPort());
  struct TCase {
    const char* Name;
    std::function<void(TFSIndexedRoot&)> Change;
    std::string Error;  // the start of the message
  };
  const std::vector<TCase> cases = {
      {"no local port", [](TFSIndexedRoot& r) { r.SshLocalPort = 0; }, "SSH local port is required."},
      {"no database port", [](TFSIndexedRoot& r) { r.DbPort = 0; }, "Database port is required for SSH tunneling."},
      {"no host", [](TFSIndexedRoot& r) { r.SshHost = " "; }, "SSH host is required."},
      {"no user", [](TFSIndexedRoot& r) { r.SshUserName = ""; }, "SSH user is required."},
      {"option as user", [](TFSIndexedRoot& r) { r.SshUserName = "-oProxyCommand=touch /tmp/x"; },
       "SSH user must not start with \"-\" or contain blanks: "},
      {"option as host", [](TFSIndexedRoot& r) { r.SshHost = "-oProxyCommand=x"; },
       "SSH host must not start with \"-\" or contain blanks: "},
      {"blank in host", [](TFSIndexedRoot& r) { r.SshHost = "127.0.0.1 x"; },
       "SSH host must not start with \"-\" or contain blanks: "},
      {"refused login", [](TFSIndexedRoot& r) { r.SshKeyFile = r.SshKeyFile + ".pub"; },
       "SSH tunnel failed: "},
  };
  for (const TCase& c : cases) {
    TFSIndexedRoot root = good;
    c.Change(root);
    const std::string error = LoadError(root);
    EXPECT_EQ(error.substr(0, c.Error.size()), c.Error) << c.Name << ": " << error;
  }
  EXPECT_NE(LoadError([&] {
              TFSIndexedRoot r = good;
              r.SshKeyFile += ".pub";
              return r;
            }()).find("Permission denied"),
            std::string::npos);

  // A local port that something already answers on is never handed the login.
  TFSIndexedRoot taken = good;
  taken.SshLocalPort = gServers->Postgres->Port();
  EXPECT_EQ(LoadError(taken), "SSH local port " + std::to_string(taken.SshLocalPort) + " is already in use.");
  std::string error;
  TFSIndexedRoot free = good;
  RetryWhileAPortIsTaken([&](const std::function<int()>& freePort) {
    free.SshLocalPort = freePort();
    error = LoadError(free);
    return error.empty();
  });
  EXPECT_EQ(error, "");
  EXPECT_FALSE(LoopbackPortAccepts(free.SshLocalPort));
}

TEST(DatabaseRoots, ATunnelPortTakenBeforeSshBindsItIsNeverHandedTheLogin) {
  // Another program takes the local port after the tunnel found it free and
  // before ssh binds it: here the "ssh" on the path starts it first.
  TTempDir bin;
  const int port = FreeLoopbackPort();
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  const std::string strangerPid = bin / "stranger.pid";
  WriteTextFile(bin / "ssh", "#!/bin/sh\n"
                             "socat TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'echo stranger' &\n"
                             "echo $! > " + strangerPid + "\n"
                             "until grep -q ':" + hexPort + " 00000000:0000 0A' /proc/net/tcp; do sleep 0.01; done\n"
                             "exec " + gServers->Ssh->BinFolder() + "/ssh \"$@\"\n");
  ASSERT_EQ(::chmod((bin / "ssh").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  TScopedEnvironment env({{"PATH", bin.Path() + ":" + (path ? path : "/usr/bin:/bin")}});
  const std::string error = LoadError(Tunnelled(MariaRoot("T"), port));
  const std::string stranger = FileExists(strangerPid) ? Trim(ReadTextFile(strangerPid)) : "";
  if (!stranger.empty()) ::kill(std::stoi(stranger), SIGTERM);
  EXPECT_TRUE(StartsWith(error, "SSH tunnel failed: ")) << error;
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

// SQLite's ODBC driver opens the data source's file as SQLite does, at the
// connect: a person's file at "<file>-journal", "-wal" or "-shm" was deleted
// by a scan, and a FIFO there held the scan for good. The root fails naming
// what stands there, and it stays as it was; without it the root lists.
TEST(DatabaseRoots, AnOdbcSqliteRootRefusesAPersonsFileOrFifoBesideItsFile) {
  TIndex index;
  const std::string file = index.Home / "notes [1-2].db";
  Sqlite3Cli(file, "create table Kept (id int);");
  gServers->Odbc->AddSqlite("tv_lite_beside", file);
  TFSIndexedRoot root = OdbcRoot("Beside");
  root.DatabasePath = "tv_lite_beside";
  root.DbUserName = root.DbPassword = "";
  for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(suffix + (fifo ? " FIFO" : " file"));
      const std::string persons = file + suffix;
      if (fifo) ASSERT_EQ(::mkfifo(persons.c_str(), 0600), 0);
      else WriteTextFile(persons, "my own notes\n");
      std::string error;
      if (fifo) {
        error = OutcomeUnlessHeldByFifo([&] { return LoadError(root); }, persons);
      } else {
        // The worker as the desk runs it.
        ASSERT_TRUE(index.SaveRoots({root}).Success);
        const TFSScanStatus status = index.Scan();
        EXPECT_EQ(status.ErrorCount, 1);
        error = status.Errors.empty() ? "" : status.Errors.front();
        error = error.substr(std::min(error.find("Cannot open"), error.size()));
      }
      EXPECT_EQ(error.rfind("Cannot open the database " + file + ": " + persons + " is ", 0), 0u) << error;
      struct stat st {};
      ASSERT_EQ(::lstat(persons.c_str(), &st), 0) << "gone";
      if (fifo) EXPECT_TRUE(S_ISFIFO(st.st_mode));
      else EXPECT_EQ(ReadFileBytes(persons), "my own notes\n");
      ASSERT_EQ(::unlink(persons.c_str()), 0);
    }
  }
  ASSERT_TRUE(index.SaveRoots({root}).Success);
  EXPECT_EQ(index.Scan().ErrorCount, 0);
  EXPECT_EQ(index.Items("db://Beside"), "db://Beside|2|0\ndb://Beside/Kept|1|0\n");
}

// SQLite's ODBC driver installed under a name, and from a library, that do
// not say "sqlite", over a database file that is missing or empty: a scan
// let it delete a person's "<file>-journal" or "-wal" (SQLite drops those of
// a database without pages), since only a file that began as a SQLite
// database was looked at. The root fails naming what stands there, and it
// stays; with nothing beside it the root lists.
TEST(DatabaseRoots, AnOdbcRootOfASqliteDriverOfAnyNameRefusesAPersonsFileBesideAnEmptyOrMissingFile) {
  TIndex index;
  const std::string library = index.Home / "libfiles.so";
  ASSERT_EQ(::symlink("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", library.c_str()), 0);
  gServers->Odbc->AddDriver("Local Files", library);
  const std::string file = index.Home / "notes.db";
  gServers->Odbc->AddDataSource("tv_local_files", {"Driver=Local Files", "Database=" + file});
  TFSIndexedRoot root = OdbcRoot("Files");
  root.DatabasePath = "tv_local_files";
  root.DbUserName = root.DbPassword = "";
  ASSERT_TRUE(index.SaveRoots({root}).Success);
  for (const bool empty : {false, true}) {
    for (const std::string suffix : {"-journal", "-wal"}) {
      SCOPED_TRACE(std::string(empty ? "empty file " : "no file ") + suffix);
      if (empty) WriteTextFile(file, "");
      const std::string persons = file + suffix;
      WriteTextFile(persons, "my own notes\n");
      const TFSScanStatus status = index.Scan();
      EXPECT_EQ(status.ErrorCount, 1);
      const std::string error = status.Errors.empty() ? "" : status.Errors.front();
      EXPECT_NE(error.find(persons), std::string::npos) << error;
      EXPECT_EQ(ReadFileBytes(persons), "my own notes\n");
      ASSERT_EQ(::unlink(persons.c_str()), 0);
      ::unlink(file.c_str());
    }
  }
  Sqlite3Cli(file, "create table Kept (id int);");
  EXPECT_EQ(index.Scan().ErrorCount, 0);
  EXPECT_EQ(index.Items("db://Files"), "db://Files|2|0\ndb://Files/Kept|1|0\n");
}
