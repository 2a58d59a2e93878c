#include "TarvonDbSession.h"

#include "TarvonDbAnswerWatch.h"
#include "TarvonDbConnections.h"
#include "TarvonDbRowMatch.h"
#include "base/Errors.h"
#include "base/OdbcCatalogue.h"
#include "base/OdbcSqliteFiles.h"
#include "base/RunSteps.h"
#include "base/Sqlite.h"
#include "base/SshTunnel.h"
#include "base/Strings.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <libpq-fe.h>
#include <mysql.h>
#include <sql.h>
#include <sqlext.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <thread>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string ErrorText(const QSqlError& error) {
  std::string text = Trim(error.text().toStdString());
  return text.empty() ? "The database reported an unknown error." : text;
}

std::atomic<int> gLockWaitSeconds{30};

// The cancel of the work this thread runs (TDbCancelScope).
thread_local std::shared_ptr<TDbCancel> tCurrentCancel;
std::atomic<int> gConnectSeconds{15};

// Statements reach the drivers as UTF-16: bytes that are not UTF-8 (a name
// read as bytes from a SQLite catalogue) would arrive replaced, and the
// statement would act on another table or column whose name looks alike.
QString StatementText(const std::string& sql) {
  if (!IsValidUtf8(sql))
    throw EError("The statement names a table or column whose name is not valid UTF-8 text; the database would "
                 "receive another name, so nothing was done.");
  return QString::fromStdString(sql);
}

const char* DriverName(Engine engine) {
  switch (engine) {
    case Engine::dcePostgreSQL: return "QPSQL";
    case Engine::dceMySQL: return "QMYSQL";
    case Engine::dceODBC: return "QODBC";
    default: return "QSQLITE";
  }
}

// The ODBC driver splices the user, the password and the database into its
// connection string: a value holding ";", "{" or "}" goes braced (with "}"
// doubled), so it stays one value and adds no attribute. Plain values go as
// they are, as not every driver takes braces off every attribute.
QString OdbcAttributeValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos && Trim(value) == value) return QString::fromStdString(value);
  return QString::fromStdString("{" + ReplaceAll(value, "}", "}}") + "}");
}

// The descriptors of this process that are sockets, each with its socket's
// name ("socket:[inode]"): a number another thread closed and got again
// names another socket.
std::vector<std::pair<int, std::string>> OpenSockets() {
  std::vector<std::pair<int, std::string>> sockets;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return sockets;
  while (const dirent* item = ::readdir(folder)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + item->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
      sockets.emplace_back(std::atoi(item->d_name), target);
  }
  ::closedir(folder);
  return sockets;
}

// The data source with the connect time-out: MariaDB's driver takes the
// login time-out for the connect alone and would wait for a server's
// greeting without end. Drivers ignore the attributes they do not know.
QString OdbcConnectionText(const std::string& dsn) {
  return QString::fromStdString(dsn + ";CONN_TIMEOUT=" + std::to_string(DatabaseConnectSeconds()));
}

// The connection string Qt's ODBC driver hands the driver manager for the
// database name, user and password it was given: a ".dsn" file, a string
// that names its driver or server as it stands, else a data source name.
std::string QtOdbcConnectionString(const QSqlDatabase& database) {
  const QString name = database.databaseName();
  QString text;
  if (name.contains(".dsn", Qt::CaseInsensitive)) text = "FILEDSN=" + name;
  else if (name.contains("DRIVER=", Qt::CaseInsensitive) || name.contains("SERVER=", Qt::CaseInsensitive)) text = name;
  else text = "DSN=" + name;
  if (!database.userName().isEmpty()) text += ";UID=" + database.userName();
  if (!database.password().isEmpty()) text += ";PWD=" + database.password();
  return text.toStdString();
}

// What a PostgreSQL server answers at once with one byte: a request for TLS.
const std::string kPostgresProbe("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8);

}  // namespace

void SetDatabaseLockWaitSeconds(int seconds) { gLockWaitSeconds = std::max(1, seconds); }

int DatabaseLockWaitSeconds() { return gLockWaitSeconds; }

void SetDatabaseConnectSeconds(int seconds) { gConnectSeconds = std::max(1, seconds); }

int DatabaseConnectSeconds() { return gConnectSeconds; }

bool IsLockTimeoutError(const std::string& code, const std::string& text) {
  // PostgreSQL's lock_not_available; MySQL's lock wait time-out (row and
  // metadata locks alike). Drivers that give neither code say it in words.
  return code == "55P03" || code == "1205" || ContainsIgnoreCase(text, "lock timeout") ||
         ContainsIgnoreCase(text, "lock wait timeout");
}

std::string LockTimeoutMessage(const std::string& subject, const std::string& engineText) {
  return "Waited " + std::to_string(DatabaseLockWaitSeconds()) + " seconds for a lock on " +
         (subject.empty() ? std::string("a table of the statement") : subject) +
         " that another session holds, and stopped: " + engineText;
}

void EnsureDatabaseSshTunnel(const TDatabaseConnectionEntry& entry) {
  if (!entry.SshEnabled) return;
  TSshTunnelSpec spec;
  spec.Key = Trim(entry.ConnectionKey);
  spec.SshHost = entry.SshHost;
  spec.SshPort = entry.SshPort;
  spec.SshUserName = entry.SshUserName;
  spec.PrivateKeyPath = entry.SshPrivateKeyPath;
  spec.LocalPort = entry.SshLocalPort;
  spec.TargetHost = entry.Host;
  spec.TargetPort = entry.Port;
  if (spec.TargetPort < 1 && entry.Engine == Engine::dcePostgreSQL) spec.TargetPort = 5432;
  if (spec.TargetPort < 1 && entry.Engine == Engine::dceMySQL) spec.TargetPort = 3306;
  EnsureSshTunnel(spec);
}

bool HasRunningTunnel(const std::string& connectionKey) { return HasRunningSshTunnel(Trim(connectionKey)); }

TDbConnection::TDbConnection(const TDatabaseConnectionEntry& entry, const std::string& databaseName)
    : FEntry(DatabaseEntryWithOverride(entry, databaseName)), FCancel(tCurrentCancel) {
  EnsureDatabaseSshTunnel(FEntry);
  static std::atomic<unsigned long long> counter{0};
  FName = "tarvon-db-" + std::to_string(++counter);
  FDatabase = QSqlDatabase::addDatabase(DriverName(FEntry.Engine), QString::fromStdString(FName));
  if (!FDatabase.isValid()) {
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(QString::fromStdString(FName));
    throw EError(std::string("The database driver ") + DriverName(FEntry.Engine) + " is not available.");
  }
  std::string host = FEntry.Host;
  int port = FEntry.Port;
  if (FEntry.SshEnabled) {
    host = "127.0.0.1";
    port = FEntry.SshLocalPort;
  }
  const QString seconds = QString::number(DatabaseConnectSeconds());
  switch (FEntry.Engine) {
    case Engine::dcePostgreSQL: FDatabase.setConnectOptions("connect_timeout=" + seconds); break;
    case Engine::dceMySQL: FDatabase.setConnectOptions("MYSQL_OPT_CONNECT_TIMEOUT=" + seconds); break;
    case Engine::dceODBC: FDatabase.setConnectOptions("SQL_ATTR_LOGIN_TIMEOUT=" + seconds); break;
    default: break;
  }
  switch (FEntry.Engine) {
    case Engine::dceSQLite: FDatabase.setDatabaseName(QString::fromStdString(FEntry.DatabasePath)); break;
    case Engine::dceODBC: FDatabase.setDatabaseName(OdbcConnectionText(FEntry.OdbcDsn)); break;
    default:
      FDatabase.setDatabaseName(QString::fromStdString(FEntry.DatabaseName));
      FDatabase.setHostName(QString::fromStdString(host));
      if (port > 0) FDatabase.setPort(port);
      break;
  }
  if (FEntry.Engine == Engine::dceODBC) {
    FDatabase.setUserName(OdbcAttributeValue(FEntry.UserName));
    FDatabase.setPassword(OdbcAttributeValue(FEntry.Password));
    return;
  }
  FDatabase.setUserName(QString::fromStdString(FEntry.UserName));
  FDatabase.setPassword(QString::fromStdString(FEntry.Password));
}

TDbConnection::~TDbConnection() {
  Rollback();
  // No cancel may reach the socket or the handle once the driver closes them.
  if (FCancelAttached) {
    std::lock_guard lock(FCancel->FMutex);
    FCancel->FEnds.erase(FCancelEnd);
  }
  // No shutdown may reach the socket once the driver closes it.
  FWatch.reset();
  FDatabase.close();
  FDatabase = QSqlDatabase();
  QSqlDatabase::removeDatabase(QString::fromStdString(FName));
}

void TDbConnection::Connect() {
  std::optional<TDbAnswerWatch::TProbePause> pause;
  if (FEntry.Engine == Engine::dceODBC) pause.emplace();
  std::vector<std::string> before;
  if (pause)
    for (const auto& [fd, name] : OpenSockets()) before.push_back(name);
  // Qt's driver opens a SQLite file straight through the library, which
  // would take a person's file beside it for the database's own journal or
  // log and delete it.
  if (FEntry.Engine == Engine::dceSQLite && !FEntry.DatabasePath.empty())
    CheckSqliteCompanionFiles(FEntry.DatabasePath);
  // SQLite's ODBC driver does the same at the connect, behind a data source.
  if (FEntry.Engine == Engine::dceODBC)
    CheckOdbcSqliteFiles(OdbcSqliteFilesOfConnectionString(QtOdbcConnectionString(FDatabase)));
  // Work cancelled before it came here does not connect at all.
  ThrowIfCancelled();
  RunStep("database: connecting");
  // Some drivers' words ("Lost connection to server at 'handshake'") do not
  // say which server: the message does. A connect the person cancelled
  // meanwhile (the driver cannot be stopped while it waits for the
  // server's greeting) ends as cancelled, not as a server that failed.
  if (!FDatabase.open()) {
    ThrowIfCancelled();
    throw EError("Cannot connect to " + ServerName() + ": " + ErrorText(FDatabase.lastError()));
  }
  if (FEntry.Engine == Engine::dceODBC) UseOdbcDatabase();
  const int socket = ConnectedSocket(before);
  pause.reset();
  FWatch = TDbAnswerWatch::Start(socket, Dialect() == Engine::dcePostgreSQL ? kPostgresProbe : "", ServerName());
  LimitLockWaits();
  if (FCancel) AttachCancel();
}

void TDbConnection::AttachCancel() {
  // The server's number of this session, by which another session ends its statement.
  const TDatabaseConnectionEngine dialect = Dialect();
  std::string session;
  try {
    if (auto* pg = ClientHandle<PGconn*>(Engine::dcePostgreSQL)) {
      session = std::to_string(::PQbackendPID(pg));
    } else if (auto* mysql = ClientHandle<MYSQL*>(Engine::dceMySQL)) {
      session = std::to_string(::mysql_thread_id(mysql));
    } else if (dialect == Engine::dcePostgreSQL || dialect == Engine::dceMySQL) {
      QSqlQuery query = Open(dialect == Engine::dcePostgreSQL ? "select pg_backend_pid()" : "select connection_id()");
      if (query.next()) session = query.value(0).toString().toStdString();
    }
  } catch (const EError&) {
    session.clear();  // the socket's shutdown still ends the wait
  }
  if (session.find_first_not_of("0123456789") != std::string::npos) session.clear();
  const std::string end = session.empty()                         ? ""
                          : dialect == Engine::dcePostgreSQL ? "select pg_cancel_backend(" + session + ")"
                                                             : "kill query " + session;
  sqlite3* lite = ClientHandle<sqlite3*>(Engine::dceSQLite);
  TDbAnswerWatch* watch = FWatch.get();
  const TDatabaseConnectionEntry entry = FEntry;
  const std::string message = CancelledMessage();
  // A commit under way is not cut off: its outcome would be unknown (the
  // server may commit after the socket is gone, as PostgreSQL does while it
  // waits for a synchronous standby). PostgreSQL's cancel of a commit is
  // answered (an error where nothing was committed, a warning where it was);
  // MySQL may answer a killed commit with an error after committing, so it
  // is not asked.
  const bool asksCommit = dialect == Engine::dcePostgreSQL;
  std::shared_ptr<TCommitting> committing = FCommitting;
  std::lock_guard lock(FCancel->FMutex);
  if (FCancel->FCancelled) throw EDbCancelled(message);
  FCancelEnd = ++FCancel->FNextEnd;
  FCancelAttached = true;
  FCancel->FEnds[FCancelEnd] = [lite, watch, entry, end, message, asksCommit, committing] {
    std::lock_guard held(committing->Mutex);
    if (lite) ::sqlite3_interrupt(lite);
    // Sent from a connection of its own, which may itself wait on a server
    // that does not answer: on a thread of its own, never the window's.
    if (!end.empty() && (!committing->Now || asksCommit))
      std::thread([entry, end] {
        try {
          TDbConnection ender(entry, entry.DatabaseName);
          ender.Connect();
          ender.Exec(end);
        } catch (...) {
        }
      }).detach();
    if (watch && !committing->Now) watch->CutNow(message);
  };
}

void* TDbConnection::ClientHandleOf(TDatabaseConnectionEngine engine) {
  if (FEntry.Engine != engine || !FDatabase.isOpen()) return nullptr;
  const QVariant handle = FDatabase.driver()->handle();
  if (!handle.isValid()) return nullptr;
  // Qt names a handle's type by the typedef or by the struct behind it.
  const char* type = handle.typeName();
  const auto named = [&](const char* a, const char* b) { return std::strcmp(type, a) == 0 || std::strcmp(type, b) == 0; };
  const bool known = (engine == Engine::dcePostgreSQL && named("PGconn*", "pg_conn*")) ||
                     (engine == Engine::dceMySQL && named("MYSQL*", "st_mysql*")) ||
                     (engine == Engine::dceSQLite && named("sqlite3*", "sqlite3*"));
  return known ? *static_cast<void* const*>(handle.data()) : nullptr;
}

int TDbConnection::ConnectedSocket(const std::vector<std::string>& socketsBefore) {
  if (auto* pg = ClientHandle<PGconn*>(Engine::dcePostgreSQL)) return ::PQsocket(pg);
  if (auto* mysql = ClientHandle<MYSQL*>(Engine::dceMySQL)) return static_cast<int>(::mysql_get_socket(mysql));
  const TDatabaseConnectionEngine dialect = Dialect();
  if (FEntry.Engine != Engine::dceODBC || (dialect != Engine::dceMySQL && dialect != Engine::dcePostgreSQL)) return -1;
  // The driver keeps its socket to itself: it is a stream socket with a
  // peer that the connect opened. When other threads opened sockets
  // meanwhile, the server says from which port this session came.
  std::vector<int> fresh;
  for (const auto& [fd, name] : OpenSockets()) {
    if (std::find(socketsBefore.begin(), socketsBefore.end(), name) != socketsBefore.end()) continue;
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
      fresh.push_back(fd);
  }
  if (fresh.size() <= 1) return fresh.empty() ? -1 : fresh.front();
  int port = -1;
  try {
    QSqlQuery query = Open(dialect == Engine::dcePostgreSQL
                               ? "select inet_client_port()"
                               : "select host from information_schema.processlist where id = connection_id()");
    const std::string text = query.next() ? query.value(0).toString().toStdString() : "";
    const std::string digits = text.substr(text.rfind(':') == std::string::npos ? 0 : text.rfind(':') + 1);
    if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
      port = std::stoi(digits);
  } catch (const EError&) {
  }
  for (const int fd : fresh) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (port < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    const int own = local.ss_family == AF_INET    ? ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port)
                    : local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
                                                  : -1;
    if (own == port) return fd;
  }
  return -1;
}

std::string TDbConnection::ServerName() const {
  std::string where;
  switch (FEntry.Engine) {
    case Engine::dceSQLite: where = FEntry.DatabasePath; break;
    case Engine::dceODBC: where = "data source " + FEntry.OdbcDsn; break;
    default:
      where = FEntry.SshEnabled ? FEntry.Host + ":" + std::to_string(FEntry.Port) + " through SSH " + FEntry.SshHost
                                : (FEntry.Host.empty() ? "localhost" : FEntry.Host) +
                                      (FEntry.Port > 0 ? ":" + std::to_string(FEntry.Port) : "");
      break;
  }
  return "\"" + DatabaseConnectionDisplayName(FEntry) + "\" (" + where + ")";
}

std::string TDbConnection::CancelledMessage() const { return "The work on " + ServerName() + " was cancelled."; }

void TDbConnection::ThrowIfCancelled() const {
  if (FCancel && FCancel->Cancelled()) throw EDbCancelled(CancelledMessage());
}

void TDbConnection::ThrowIfCut() const {
  ThrowIfCancelled();
  if (FWatch) FWatch->ThrowIfCut();
}

TDbConnection::TStatementEnd::TStatementEnd(TDbConnection& connection, std::function<void()> end)
    : FCancel(connection.FCancel) {
  if (!FCancel) return;
  std::lock_guard lock(FCancel->FMutex);
  if (FCancel->FCancelled) throw EDbCancelled(connection.CancelledMessage());
  FId = ++FCancel->FNextEnd;
  FCancel->FEnds[FId] = std::move(end);
}

TDbConnection::TStatementEnd::~TStatementEnd() {
  if (!FCancel) return;
  std::lock_guard lock(FCancel->FMutex);
  FCancel->FEnds.erase(FId);
}

void TDbCancel::Cancel() {
  std::lock_guard lock(FMutex);
  if (FCancelled) return;
  FCancelled = true;
  for (const auto& [id, end] : FEnds) end();
}

TDbCancelScope::TDbCancelScope(std::shared_ptr<TDbCancel> cancel) : FOuter(std::move(tCurrentCancel)) {
  tCurrentCancel = std::move(cancel);
}

TDbCancelScope::~TDbCancelScope() { tCurrentCancel = std::move(FOuter); }

bool TDbCancel::Cancelled() const {
  std::lock_guard lock(FMutex);
  return FCancelled;
}

void TDbConnection::LimitLockWaits() {
  // The tools run on the window's thread: a statement that waited for a
  // lock without end (a copy whose own other connection holds it) would
  // freeze the window for good. MySQL waits a year for a table's lock by default.
  const std::string seconds = std::to_string(DatabaseLockWaitSeconds());
  const TDatabaseConnectionEngine dialect = Dialect();
  try {
    if (dialect == TDatabaseConnectionEngine::dcePostgreSQL) Exec("set lock_timeout = '" + seconds + "s'");
    else if (dialect == TDatabaseConnectionEngine::dceMySQL)
      Exec("set session lock_wait_timeout = " + seconds + ", session innodb_lock_wait_timeout = " + seconds);
  } catch (const EError&) {
    // A server without these settings waits as it always did.
  }
}

void TDbConnection::Fail(const QSqlError& error) const { FailWith(error, FLockSubject); }

void TDbConnection::Fail(const std::string& code, const std::string& text) const {
  FailWith(code, Trim(text).empty() ? "The database reported an unknown error." : Trim(text), FLockSubject);
}

void TDbConnection::FailWith(const QSqlError& error, const std::string& lockSubject) const {
  FailWith(error.nativeErrorCode().toStdString(), ErrorText(error), lockSubject);
}

void TDbConnection::FailWith(const std::string& code, const std::string& text, const std::string& lockSubject) const {
  ThrowIfCut();
  // A driver that gave up on the server itself says so in words of its own
  // ("Lost connection to server during query") that do not say which server.
  if (code == "2013" || code == "2006" || ContainsIgnoreCase(text, "lost connection") ||
      ContainsIgnoreCase(text, "server has gone away") || ContainsIgnoreCase(text, "server closed the connection") ||
      ContainsIgnoreCase(text, "no connection to the server"))
    throw EError("The connection to the database server " + ServerName() + " was lost: " + text);
  if (IsLockTimeoutError(code, text)) throw EDbLockTimeout(LockTimeoutMessage(lockSubject, text));
  throw EError(text);
}

std::string TDbConnection::CurrentOdbcDatabase() {
  const TDatabaseConnectionEngine dialect = Dialect();
  if (dialect == TDatabaseConnectionEngine::dceMySQL || dialect == TDatabaseConnectionEngine::dcePostgreSQL) {
    QSqlQuery query =
        Open(dialect == TDatabaseConnectionEngine::dceMySQL ? "select database()" : "select current_database()");
    return query.next() ? query.value(0).toString().toStdString() : "";
  }
  SQLCHAR name[1024] = {};
  SQLINTEGER length = 0;
  SQLHANDLE connection = OdbcHandle();
  if (!connection ||
      !SQL_SUCCEEDED(SQLGetConnectAttr(connection, SQL_ATTR_CURRENT_CATALOG, name, sizeof name - 1, &length)))
    return "";
  return reinterpret_cast<const char*>(name);
}

void TDbConnection::UseOdbcDatabase() {
  // A data source opens its own database: a database path of the connection
  // must reach the database it names, or nothing. A single-file source has
  // no databases to choose from.
  const std::string wanted = Trim(FEntry.DatabaseName);
  if (wanted.empty() || Dialect() == TDatabaseConnectionEngine::dceSQLite || CurrentOdbcDatabase() == wanted) return;
  SQLSetConnectAttr(OdbcHandle(), SQL_ATTR_CURRENT_CATALOG,
                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(wanted.c_str())), SQL_NTS);
  if (CurrentOdbcDatabase() == wanted) return;
  // Drivers that cannot switch (PostgreSQL's) are asked for the database when they connect.
  FDatabase.close();
  FDatabase.setDatabaseName(OdbcConnectionText(FEntry.OdbcDsn) + ";DATABASE=" + OdbcAttributeValue(wanted));
  CheckOdbcSqliteFiles(OdbcSqliteFilesOfConnectionString(QtOdbcConnectionString(FDatabase)));
  if (!FDatabase.open())
    throw EError("Cannot connect to " + ServerName() + ": " + ErrorText(FDatabase.lastError()));
  if (CurrentOdbcDatabase() != wanted)
    throw EError("The ODBC data source \"" + FEntry.OdbcDsn + "\" cannot open the database \"" + wanted + "\".");
}

void TDbConnection::StartTransaction() {
  if (!FDatabase.transaction()) Fail(FDatabase.lastError());
  FInTransaction = true;
}

void TDbConnection::Commit() {
  const auto committing = [this](bool now) {
    std::lock_guard lock(FCommitting->Mutex);
    FCommitting->Now = now;
  };
  committing(true);
  // Cut or cancelled already (a cancel from now on cuts nothing): the commit
  // is never sent, and the server drops what the transaction held.
  try {
    ThrowIfCut();
  } catch (...) {
    committing(false);
    throw;
  }
  const bool committed = FDatabase.commit();
  committing(false);
  if (committed) {
    FInTransaction = false;
    return;
  }
  const std::string unknown =
      " This happened while the database was committing: whether it committed the work is not known.";
  // No cancel cuts a commit: a cut now is the watch's, on a server that fell silent.
  if (FWatch && FWatch->Cut()) {
    try {
      FWatch->ThrowIfCut();
    } catch (const EDbNoAnswer& silent) {
      throw EDbNoAnswer(std::string(silent.what()) + unknown);
    }
  }
  try {
    Fail(FDatabase.lastError());
  } catch (const EDbCancelled&) {
    throw;  // the cancel, answered by the server: nothing was committed
  } catch (const EError& error) {
    if (StartsWith(error.what(), "The connection to the database server ")) throw EError(error.what() + unknown);
    throw;
  }
}

void TDbConnection::Rollback() noexcept {
  if (!FInTransaction) return;
  FInTransaction = false;
  try {
    FDatabase.rollback();
  } catch (...) {
  }
}

void TDbConnection::Exec(const std::string& sql) {
  QSqlQuery query(FDatabase);
  if (!query.exec(StatementText(sql))) Fail(query.lastError());
}

QSqlQuery TDbConnection::Open(const std::string& sql) {
  QSqlQuery query(FDatabase);
  // Forward only lets the drivers stream the rows instead of holding them all.
  query.setForwardOnly(true);
  if (!query.exec(StatementText(sql))) Fail(query.lastError());
  return query;
}

QSqlQuery TDbConnection::Prepare(const std::string& sql) {
  QSqlQuery query(FDatabase);
  query.setForwardOnly(true);
  if (!query.prepare(StatementText(sql))) Fail(query.lastError());
  return query;
}

void TDbConnection::ExecPrepared(QSqlQuery& query, const std::string& lockSubject) {
  if (query.exec()) return;
  FailWith(query.lastError(), lockSubject);
}

void* TDbConnection::OdbcHandle() {
  if (FEntry.Engine != Engine::dceODBC) return nullptr;
  const QVariant handle = FDatabase.driver()->handle();
  if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>()) return nullptr;
  return *static_cast<const SQLHANDLE*>(handle.data());
}

std::string TDbConnection::OdbcDbmsName() {
  if (FEntry.Engine != Engine::dceODBC) return "";
  if (!FDbmsKnown) {
    FDbmsKnown = true;
    SQLHANDLE connection = OdbcHandle();
    SQLCHAR name[256] = {0};
    SQLSMALLINT length = 0;
    if (connection && SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)))
      FDbmsName = ToLowerAscii(Trim(reinterpret_cast<const char*>(name)));
  }
  return FDbmsName;
}

TDatabaseConnectionEngine TDbConnection::Dialect() {
  if (FEntry.Engine != Engine::dceODBC) return FEntry.Engine;
  // An ODBC source speaks the SQL of the DBMS behind it: its identifier
  // quotes, its paging and its catalogue.
  const std::string dbms = OdbcDbmsName();
  if (ContainsIgnoreCase(dbms, "mysql") || ContainsIgnoreCase(dbms, "mariadb")) return Engine::dceMySQL;
  if (ContainsIgnoreCase(dbms, "postgres")) return Engine::dcePostgreSQL;
  if (ContainsIgnoreCase(dbms, "sqlite")) return Engine::dceSQLite;
  return Engine::dceODBC;
}

std::string TDbConnection::Quote(const std::string& name) { return QuoteSqlIdentifier(name, Dialect()); }

std::string TDbConnection::QuotePart(const std::string& name) { return QuoteSqlIdentifierPart(name, Dialect()); }

std::vector<std::string> TDbConnection::ListDatabaseNames() {
  const std::string sql = DatabaseListSql(Dialect());
  std::vector<std::string> names;
  if (sql.empty()) return names;
  QSqlQuery query = Open(sql);
  while (query.next()) names.push_back(query.value(0).toString().toStdString());
  return names;
}

std::vector<std::string> TDbConnection::ListTableNames() {
  std::vector<std::string> names;
  if (FEntry.Engine == Engine::dceODBC) {
    // PostgreSQL behind the source names its tables schema.table, as a
    // PostgreSQL connection does.
    const bool schemas = Dialect() == Engine::dcePostgreSQL;
    for (const TOdbcTableName& table : ListOdbcCatalogueTables(OdbcHandle()))
      names.push_back(schemas && !table.Schema.empty() ? table.Schema + "." + table.Name : table.Name);
    return names;
  }
  if (FEntry.Engine == Engine::dceSQLite) {
    // SQLite keeps a name's bytes as they were given, UTF-8 or not; the
    // driver's text would replace bad bytes and make two names one. A
    // UTF-16 database's are made UTF-8.
    const std::string encoding = SqliteTextEncoding(*this);
    QSqlQuery query = Open("select hex(table_name) from (" + TableListSql(FEntry.Engine) + ")");
    while (query.next())
      names.push_back(SqliteTextOfBytes(QByteArray::fromHex(query.value(0).toByteArray()), encoding));
    return names;
  }
  if (FEntry.Engine == Engine::dcePostgreSQL) {
    // A SQL_ASCII database keeps a name's bytes as they were given, and the
    // server refuses to hand over a name that is not UTF-8 as text: the
    // whole listing failed for one such name. Read as bytes, every name
    // comes; one that is not UTF-8 is then refused by name where it is used.
    QSqlQuery query = Open(
        "select encode(convert_to(table_name::text, case current_setting('server_encoding') when 'SQL_ASCII' then "
        "'SQL_ASCII' else 'UTF8' end), 'hex') from (" + TableListSql(FEntry.Engine) + ") as listed");
    while (query.next()) names.push_back(QByteArray::fromHex(query.value(0).toByteArray()).toStdString());
    return names;
  }
  QSqlQuery query = Open(TableListSql(FEntry.Engine));
  while (query.next()) names.push_back(query.value(0).toString().toStdString());
  return names;
}

std::string TDbConnection::PageSql(const std::string& tableName, int limit, long long offset) {
  return DatabaseTableSelectSql(Dialect(), tableName, limit, offset);
}

std::string TDbConnection::ShapeSql(const std::string& tableName) {
  return "select * from " + Quote(tableName) + " where 1 = 0";
}

}  // namespace tarvon::t3
