/*
 * Brings up the shared servers, describes them as connection entries and gives the tests short
 * helpers that reach an engine through TDbConnection instead of the tools under test. ServerEntry
 * and OdbcEntry read ports and logins through DbServers(), so that pointer must be set before
 * ConfigureDbServers runs. The settings installed there are the shared state: Configured looks a
 * key up in them, and the key forms of Rows and Exec hand the entry it finds to the entry forms.
 * Those open a connection for each call, so a session setting or temporary table does not last
 * from one call to the next.
 */
#include "DbEngineServers.h"

#include "tarvon3/database/TarvonDbSession.h"

#include "base/SshTunnel.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace tarvon::t3::test {

using namespace tarvon::test;
using Engine = TDatabaseConnectionEngine;

// The servers come first because the statements and data sources below need them running;
// AddPostgres and AddMariaDb are given the live server objects and the database "dst" created just
// before.
TDbServers::TDbServers() {
  Files = std::make_unique<TTempDir>();
  Postgres = std::make_unique<TPostgresServer>();
  Maria = std::make_unique<TMariaDbServer>();
  Ssh = std::make_unique<TSshServer>();
  Odbc = std::make_unique<TOdbcDsns>();
  Postgres->Psql("postgres", "create database src");
  Postgres->Psql("postgres", "create database dst");
  Maria->Client("create database src; create database dst;");
  Odbc->AddSqlite("tv_lite", *Files / "odbc.db");
  Odbc->AddPostgres("tv_pg", *Postgres, "dst");
  Odbc->AddMariaDb("tv_maria", *Maria, "dst");
}

// A destructor's body runs before the members are destroyed, so the tunnels end while the sshd and
// the databases behind them still exist.
TDbServers::~TDbServers() { StopAllSshTunnels(); }

TDatabaseConnectionEntry ServerEntry(const std::string& key, Engine engine) {
  const TDbServers& servers = *DbServers();
  TDatabaseConnectionEntry e;
  e.ConnectionKey = key;
  e.DisplayName = key;
  e.Engine = engine;
  e.Host = "127.0.0.1";
  // Any engine other than PostgreSQL gets the MariaDB port and login, so this builder fits just
  // those two.
  if (engine == Engine::dcePostgreSQL) {
    e.Port = servers.Postgres->Port();
    e.UserName = servers.Postgres->User();
    e.Password = servers.Postgres->Password();
  } else {
    e.Port = servers.Maria->Port();
    e.UserName = servers.Maria->User();
    e.Password = servers.Maria->Password();
  }
  return e;
}

// Engine keeps the default of a new entry; host, port and login stay unset as well.
TDatabaseConnectionEntry FileEntry(const std::string& key, const std::string& file) {
  TDatabaseConnectionEntry e;
  e.ConnectionKey = key;
  e.DisplayName = key;
  e.DatabasePath = file;
  return e;
}

TDatabaseConnectionEntry OdbcEntry(const std::string& key, const std::string& dsn, bool maria) {
  const TDbServers& servers = *DbServers();
  TDatabaseConnectionEntry e;
  e.ConnectionKey = key;
  e.DisplayName = key;
  e.Engine = Engine::dceODBC;
  e.OdbcDsn = dsn;
  // Set for the SQLite source too; a test that wants an entry without a database name clears it
  // afterwards.
  e.DatabaseName = "dst";
  // The MariaDB login follows the flag and not the data source's name: "tv_maria" without maria =
  // true would get no login, just like "tv_lite".
  if (dsn == "tv_pg" || maria) {
    e.UserName = maria ? servers.Maria->User() : servers.Postgres->User();
    e.Password = maria ? servers.Maria->Password() : servers.Postgres->Password();
  }
  return e;
}

void ConfigureDbServers() {
  const TDbServers& servers = *DbServers();
  TTarvonAppSettings settings;
  // The order counts: the listing test expects "pg" at index 2.
  settings.DatabaseConnections = {FileEntry("lite", *servers.Files / "a.db"),
                                  FileEntry("lite2", *servers.Files / "b.db"),
                                  ServerEntry("pg", Engine::dcePostgreSQL),
                                  ServerEntry("maria", Engine::dceMySQL),
                                  OdbcEntry("odbc-lite", "tv_lite"),
                                  OdbcEntry("odbc-pg", "tv_pg"),
                                  OdbcEntry("odbc-maria", "tv_maria", true)};
  TDatabaseConnectionEntry tunnel = ServerEntry("pg-ssh", Engine::dcePostgreSQL);
  tunnel.SshEnabled = true;
  tunnel.SshHost = "127.0.0.1";
  tunnel.SshPort = servers.Ssh->Port();
  tunnel.SshUserName = servers.Ssh->User();
  tunnel.SshPrivateKeyPath = servers.Ssh->KeyFile();
  // Asked for anew at each call, so configuring again can move the tunnel to another local port.
  tunnel.SshLocalPort = FreeLoopbackPort();
  // Stays last, because the tunnel tests change this entry through DatabaseConnections.back().
  settings.DatabaseConnections.push_back(tunnel);
  ConfigureDatabaseConnections(settings);
}

TDatabaseConnectionEntry Configured(const std::string& key) {
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  // A negative index would turn into a huge size_t, and at() then throws std::out_of_range instead
  // of reading outside the vector.
  return settings.DatabaseConnections.at(static_cast<std::size_t>(FindDatabaseConnectionIndex(settings, key)));
}

std::string TargetPathOf(const std::string& key, const std::string& database) {
  return database.empty() ? "db:/" + key : BuildDatabaseNamePath(key, database);
}

std::vector<std::string> Rows(const std::string& key, const std::string& database, const std::string& sql) {
  return Rows(Configured(key), database, sql);
}

std::vector<std::string> Rows(const TDatabaseConnectionEntry& entry, const std::string& database,
                              const std::string& sql) {
  TDbConnection c(entry, database);
  c.Connect();
  QSqlQuery q = c.Open(sql);
  std::vector<std::string> rows;
  while (q.next()) {
    std::vector<std::string> cells;
    for (int i = 0; i < q.record().count(); ++i)
      cells.push_back(q.value(i).isNull() ? "NULL" : q.value(i).toString().toStdString());
    // A row holding 1 and null becomes "1|NULL"; a "|" inside a cell is not escaped.
    rows.push_back(Join(cells, "|"));
  }
  return rows;
}

bool TableExists(const TDatabaseConnectionEntry& entry, const std::string& database, const std::string& table) {
  try {
    // The condition makes the engine resolve the table without returning a row. The name goes in
    // unquoted, so "public.t" is read as schema and table. Every EError counts as absence, a
    // failed connection included.
    Rows(entry, database, "select 1 from " + table + " where 1 = 0");
    return true;
  } catch (const EError&) {
    return false;
  }
}

void AddMariaLogin(const std::string& key, const std::string& user, const std::string& password) {
  // An existing user keeps its old password here, so a repeated call for one user has to pass the
  // same password.
  DbServers()->Maria->Client("create user if not exists '" + user + "'@'%' identified by '" + password +
                             "'; grant all on *.* to '" + user + "'@'%';");
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  TDatabaseConnectionEntry entry = ServerEntry(key, Engine::dceMySQL);
  entry.UserName = user;
  entry.Password = password;
  settings.DatabaseConnections.push_back(entry);
  ConfigureDatabaseConnections(settings);
}

void Exec(const std::string& key, const std::string& database, const std::vector<std::string>& statements) {
  Exec(Configured(key), database, statements);
}

void Exec(const TDatabaseConnectionEntry& entry, const std::string& database,
          const std::vector<std::string>& statements) {
  TDbConnection c(entry, database);
  c.Connect();
  // A statement that throws ends the list; no transaction is started here to take the earlier ones
  // back.
  for (const std::string& s : statements) c.Exec(s);
}

}  // namespace tarvon::t3::test
