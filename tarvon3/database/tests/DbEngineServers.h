#pragma once
// The servers and connection entries that the database tools' engine tests
// share: a folder of SQLite files, PostgreSQL and MariaDB servers on
// loopback with databases "src" and "dst" each, ODBC data sources over all
// three, and an sshd for tunnels. A test program starts them once (see
// DbServers) and configures the entries below.
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbSession.h"

#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvon::t3::test {

struct TDbServers {
  std::unique_ptr<tarvon::test::TTempDir> Files;
  std::unique_ptr<tarvon::test::TPostgresServer> Postgres;
  std::unique_ptr<tarvon::test::TMariaDbServer> Maria;
  std::unique_ptr<tarvon::test::TSshServer> Ssh;
  std::unique_ptr<tarvon::test::TOdbcDsns> Odbc;
  TDbServers();
  ~TDbServers();
};

// The program's servers while its cases run (null before and after).
inline TDbServers*& DbServers() {
  static TDbServers* servers = nullptr;
  return servers;
}

// Entries of the servers: "pg" and "maria" without a database, "lite" and
// "lite2" on two files, "odbc-lite", "odbc-pg" and "odbc-maria" on data
// sources whose database is "dst" (the last two name it too), and "pg-ssh"
// through the sshd.
TDatabaseConnectionEntry ServerEntry(const std::string& key, TDatabaseConnectionEngine engine);
TDatabaseConnectionEntry FileEntry(const std::string& key, const std::string& file);
TDatabaseConnectionEntry OdbcEntry(const std::string& key, const std::string& dsn, bool maria = false);
// Configures the entries above as the tools' settings.
void ConfigureDbServers();
TDatabaseConnectionEntry Configured(const std::string& key);
// "db:/<key>" for a file or data source, else the database's path.
std::string TargetPathOf(const std::string& key, const std::string& database);
// The rows of a query on the configured entry's database, each row's cells
// as text joined by "|" ("NULL" for null); the second form on any entry's.
std::vector<std::string> Rows(const std::string& key, const std::string& database, const std::string& sql);
std::vector<std::string> Rows(const TDatabaseConnectionEntry& entry, const std::string& database,
                              const std::string& sql);
// A second login on the MariaDB server (made when missing) and an entry of
// it, added to the configured entries: a copy between the two entries is a
// row copy, not the server's own.
void AddMariaLogin(const std::string& key, const std::string& user, const std::string& password);
// Runs the statements in order on the configured entry's database; the
// second form on any entry's.
void Exec(const std::string& key, const std::string& database, const std::vector<std::string>& statements);
void Exec(const TDatabaseConnectionEntry& entry, const std::string& database,
          const std::vector<std::string>& statements);

// Whether the entry's database has the table (a query on it succeeds).
bool TableExists(const TDatabaseConnectionEntry& entry, const std::string& database, const std::string& table);

// The pane's prompter whose work runs under one cancel, which a test presses
// (from a step of the work, or another thread), as the note's Cancel would
// be; it answers every question yes.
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

}  // namespace tarvon::t3::test
