#include "HostDatabaseScanner.h"

#if FS_DATABASE_ROOTS
#include "HostScanRunner.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/OdbcCatalogue.h"
#include "base/OdbcSqliteFiles.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <cstring>
#include <mysql.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

namespace tarvon::fs {

namespace {

// Neither client library waits for ever on a host that does not answer; the
// scan moves on to the next root instead.
constexpr unsigned kConnectTimeoutSeconds = 15;

// The MySQL connection of one listing; closed on every path.
class TMySqlConnection {
public:
  TMySqlConnection() : FHandle(::mysql_init(nullptr)) {
    if (!FHandle) throw EError("The MySQL client library could not be initialised.");
  }
  ~TMySqlConnection() {
    if (FInTransaction) ::mysql_rollback(FHandle);
    ::mysql_close(FHandle);
  }
  TMySqlConnection(const TMySqlConnection&) = delete;
  TMySqlConnection& operator=(const TMySqlConnection&) = delete;

  void Connect(const std::string& host, const std::string& user, const std::string& password,
               const std::string& database, unsigned port) {
    const unsigned timeout = kConnectTimeoutSeconds;
    ::mysql_options(FHandle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    ::mysql_options(FHandle, MYSQL_OPT_READ_TIMEOUT, &timeout);
    ::mysql_options(FHandle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!::mysql_real_connect(FHandle, host.c_str(), user.c_str(), password.c_str(), database.c_str(), port,
                              nullptr, 0))
      Fail();
  }
  void StartTransaction() {
    if (::mysql_autocommit(FHandle, 0) != 0) Fail();
    FInTransaction = true;
  }
  void Commit() {
    if (::mysql_commit(FHandle) != 0) Fail();
    FInTransaction = false;
  }
  std::vector<std::string> FirstColumn(const std::string& sql) {
    if (::mysql_real_query(FHandle, sql.data(), sql.size()) != 0) Fail();
    MYSQL_RES* result = ::mysql_store_result(FHandle);
    if (!result) Fail();
    std::vector<std::string> values;
    while (MYSQL_ROW row = ::mysql_fetch_row(result)) {
      const unsigned long* lengths = ::mysql_fetch_lengths(result);
      if (row[0]) values.emplace_back(row[0], lengths[0]);
    }
    ::mysql_free_result(result);
    return values;
  }

private:
  [[noreturn]] void Fail() {
    const std::string text = Trim(::mysql_error(FHandle));
    throw EError(text.empty() ? "The MySQL server reported an unknown error." : text);
  }
  MYSQL* FHandle;
  bool FInTransaction = false;
};

// The ODBC environment and connection of one listing; freed on every path.
class TOdbcConnection {
public:
  TOdbcConnection() {
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv)))
      throw EError("The ODBC driver manager could not be initialised.");
    ::SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(::SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc))) {
      ::SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
      throw EError("The ODBC driver manager could not be initialised.");
    }
  }
  ~TOdbcConnection() {
    if (FConnected) {
      if (FInTransaction) ::SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
      ::SQLDisconnect(FDbc);
    }
    ::SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    ::SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
  }
  TOdbcConnection(const TOdbcConnection&) = delete;
  TOdbcConnection& operator=(const TOdbcConnection&) = delete;

  // Data source, user and password go to the driver as separate values, never
  // spliced into a connection string.
  void Connect(const std::string& dataSource, const std::string& user, const std::string& password) {
    ::SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN {kConnectTimeoutSeconds}),
                        0);
    const SQLRETURN r = ::SQLConnect(FDbc, Chars(dataSource), SQL_NTS, Chars(user), SQL_NTS, Chars(password), SQL_NTS);
    if (!SQL_SUCCEEDED(r)) Fail(SQL_HANDLE_DBC, FDbc);
    FConnected = true;
  }
  void StartTransaction() {
    const SQLRETURN r = ::SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQLULEN {SQL_AUTOCOMMIT_OFF}), 0);
    if (!SQL_SUCCEEDED(r)) Fail(SQL_HANDLE_DBC, FDbc);
    FInTransaction = true;
  }
  void Commit() {
    if (!SQL_SUCCEEDED(::SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT))) Fail(SQL_HANDLE_DBC, FDbc);
    FInTransaction = false;
  }
  SQLHDBC Handle() const { return FDbc; }

private:
  static SQLCHAR* Chars(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
  }
  [[noreturn]] static void Fail(SQLSMALLINT type, SQLHANDLE handle) { throw EError(OdbcDiagnosticText(type, handle)); }
  SQLHENV FEnv = SQL_NULL_HENV;
  SQLHDBC FDbc = SQL_NULL_HDBC;
  bool FConnected = false;
  bool FInTransaction = false;
};

}  // namespace

void THostDatabaseScanner::LoadTables(const TFSIndexedRoot& root, std::vector<std::string>& tables) {
  switch (root.DbEngine) {
    case fsdbeMysql: LoadMySqlTables(root, tables); break;
    case fsdbeOdbc: LoadOdbcTables(root, tables); break;
    default: LoadSqliteTables(root, tables); break;
  }
}

void THostDatabaseScanner::LoadSqliteTables(const TFSIndexedRoot& root, std::vector<std::string>& tables) {
  if (Trim(root.DatabasePath).empty()) throw EError("SQLite database path is required.");
  // A FIFO or a folder there is named as what it is when the database opens.
  struct stat st {};
  if (::stat(root.DatabasePath.c_str(), &st) != 0) throw EError("SQLite database file not found: " + root.DatabasePath);
  // Read only: a scan never changes, creates or converts the user's database.
  TSqliteDatabase db(root.DatabasePath, TSqliteDatabase::TOpenMode::ReadOnly);
  db.Execute("PRAGMA busy_timeout = 15000");
  TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Deferred);
  transaction.Start();
  TSqliteStatement q = db.Prepare(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY name");
  while (q.Step()) tables.push_back(q.Text(0));
  transaction.Commit();
}

void THostDatabaseScanner::LoadMySqlTables(const TFSIndexedRoot& root, std::vector<std::string>& tables) {
  const std::unique_ptr<TSshTunnelRun> tunnel = StartSshTunnel(root);
  TMySqlConnection connection;
  int port = 0;  // the client library's default
  if (root.SshEnabled) port = root.SshLocalPort;
  else if (root.DbPort >= 1) port = root.DbPort;
  connection.Connect(BuildConnectionHost(root), root.DbUserName, root.DbPassword, root.DatabaseName,
                     static_cast<unsigned>(port));
  connection.StartTransaction();
  for (std::string& name : connection.FirstColumn(
           "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() ORDER BY table_name"))
    tables.push_back(std::move(name));
  connection.Commit();
}

void THostDatabaseScanner::LoadOdbcTables(const TFSIndexedRoot& root, std::vector<std::string>& tables) {
  // SQLite's driver would take a person's file beside the data source's
  // database file for its own journal, log or index, and delete it, at the connect.
  CheckOdbcSqliteFiles(OdbcSqliteFilesOfDataSource(root.DatabasePath));
  const std::unique_ptr<TSshTunnelRun> tunnel = StartSshTunnel(root);
  TOdbcConnection connection;
  connection.Connect(root.DatabasePath, root.DbUserName, root.DbPassword);
  connection.StartTransaction();
  // The driver's catalogue, kept to the data source's own database: an
  // information_schema query lists every database of a MySQL server and
  // fails through the SQLite driver.
  // A table keeps its schema where the source has schemas, so that two
  // schemas' tables of one name stay two items.
  for (TOdbcTableName& table : ListOdbcCatalogueTables(connection.Handle()))
    tables.push_back(table.Schema.empty() ? std::move(table.Name) : table.Schema + "." + table.Name);
  connection.Commit();
}

std::string THostDatabaseScanner::BuildConnectionHost(const TFSIndexedRoot& root) {
  return root.SshEnabled ? "127.0.0.1" : root.DbHost;
}

TSshTunnelSpec THostDatabaseScanner::BuildTunnelSpec(const TFSIndexedRoot& root) {
  if (root.SshLocalPort < 1) throw EError("SSH local port is required.");
  if (root.DbPort < 1) throw EError("Database port is required for SSH tunneling.");
  if (Trim(root.SshHost).empty()) throw EError("SSH host is required.");
  if (Trim(root.SshUserName).empty()) throw EError("SSH user is required.");
  TSshTunnelSpec spec;
  spec.Key = "fs-root-" + std::to_string(root.Id);
  spec.SshHost = root.SshHost;
  spec.SshPort = root.SshPort;
  spec.SshUserName = root.SshUserName;
  spec.PrivateKeyPath = root.SshKeyFile;
  spec.LocalPort = root.SshLocalPort;
  spec.TargetHost = root.DbHost;
  spec.TargetPort = root.DbPort;
  CheckSshDestination(spec);
  return spec;
}

std::unique_ptr<TSshTunnelRun> THostDatabaseScanner::StartSshTunnel(const TFSIndexedRoot& root) {
  if (!root.SshEnabled) return nullptr;
  const TSshTunnelSpec spec = BuildTunnelSpec(root);
  auto tunnel = std::make_unique<TSshTunnelRun>();
  tunnel->Start(spec);
  return tunnel;
}

// The scan runner's database branch ----------------------------------------------------

void THostScanRunner::ScanDatabaseRoot(const TFSIndexedRoot& root) {
  CheckForStopRequest();
  const std::string name = root.DisplayName();
  FStatus.CurrentRootId = root.Id;
  FStatus.CurrentRootPath = root.RootPath;
  FStatus.Message = "Scanning database " + name;
  PersistStatus();
  CommitAndRestartTransaction();
  // A listing that fails leaves the root's rows as they are: nothing is
  // written and nothing marked missing.
  std::vector<std::string> tables;
  THostDatabaseScanner::LoadTables(root, tables);
  FRepository.BeginSeenItems();
  DiscoverVirtualDatabaseItem(root.RootPath, name, fsikFolder, root);
  for (const std::string& table : tables) {
    CheckForStopRequest();
    DiscoverVirtualDatabaseItem(root.RootPath + "/" + table, table, fsikFile, root);
  }
  CheckForStopRequest();
  FRepository.StampSeenItems(FStatus.StartedUtc);
  FStatus.MissingItems += FRepository.MarkMissingItems(root.Id, FStatus.StartedUtc);
  FStatus.CompletedRoots += 1;
  FStatus.Message = "Scanned database " + name;
  PersistStatus();
  CommitAndRestartTransaction();
}

void THostScanRunner::DiscoverVirtualDatabaseItem(const std::string& displayPath, const std::string& fileName,
                                                  TFSItemKind kind, const TFSIndexedRoot& root) {
  TFSFileSystemItemSnapshot snapshot;
  snapshot.RootId = root.Id;
  snapshot.DisplayPath = displayPath;
  snapshot.NormalizedPath = ToLowerAscii(displayPath);
  snapshot.Kind = kind;
  snapshot.FileName = fileName;
  std::int64_t itemId = 0;
  bool inserted = false, updated = false;
  FRepository.UpsertScannedItem(snapshot, FStatus.StartedUtc, itemId, inserted, updated);
  FStatus.ScannedItems += 1;
  if (inserted) FStatus.DiscoveredItems += 1;
  else FStatus.UpdatedItems += 1;  // seen again, as for files
  CheckpointProgress();
}

}  // namespace tarvon::fs
#endif
