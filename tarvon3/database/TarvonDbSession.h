#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TarvonDbAnswerWatch.h"
#include "base/Errors.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// One database operation's connection: built from a connection entry (through
// its SSH tunnel when it has one), connected, with one transaction, and
// closed and removed when the object goes. Nothing is kept open between
// operations. A connection belongs to the thread that made it; queries made
// from it must be gone before it is.
namespace tarvon::t3 {

// A statement that waited for a lock longer than the lock wait time-out
// and was stopped. Its message names what it waited for.
class EDbLockTimeout : public EError {
public:
  using EError::EError;
};

// The cancel of one piece of work, pressed on another thread (the window's)
// while a connection of the work waits on its server. Cancel ends each
// connected connection's statement on the server (PostgreSQL's cancel,
// MySQL's KILL QUERY, each sent on a connection of its own so that it never
// waits on the working one; SQLite's interrupt) and shuts its socket down,
// so that a wait on a server that no longer answers (a backend paused)
// ends at once too. The work then fails with EDbCancelled. A connection
// that connects after the cancel fails so at once.
class TDbCancel {
public:
  // Any thread; never waits on a server. Once is enough.
  void Cancel();
  bool Cancelled() const;

private:
  friend class TDbConnection;
  mutable std::mutex FMutex;
  bool FCancelled = false;
  // How each connected connection ends its work, while it is connected.
  std::map<unsigned long long, std::function<void()>> FEnds;
  unsigned long long FNextEnd = 0;
};

// While it lives, the connections made on this thread take the cancel
// (work that makes its connections deep inside, run under one cancel).
class TDbCancelScope {
public:
  explicit TDbCancelScope(std::shared_ptr<TDbCancel> cancel);
  ~TDbCancelScope();
  TDbCancelScope(const TDbCancelScope&) = delete;
  TDbCancelScope& operator=(const TDbCancelScope&) = delete;

private:
  std::shared_ptr<TDbCancel> FOuter;
};

// How long a statement of the tools waits for a lock that another session
// holds before it stops (PostgreSQL's lock_timeout, MySQL's lock waits):
// 30 seconds unless set. Read when a connection connects.
void SetDatabaseLockWaitSeconds(int seconds);
int DatabaseLockWaitSeconds();
// How long connecting to a server (its greeting and the login included) may
// take before it fails: 15 seconds unless set. A server that takes the
// connection and never answers would otherwise hold the window for good.
void SetDatabaseConnectSeconds(int seconds);
int DatabaseConnectSeconds();
// Whether an engine's error (its SQLSTATE or native code, and its text) is a
// lock wait that ran out.
bool IsLockTimeoutError(const std::string& code, const std::string& text);
// The message of such an error: what waited ("table \"x\"", or empty for
// the statement's tables), how long, and the engine's own words.
std::string LockTimeoutMessage(const std::string& subject, const std::string& engineText);

// The tunnel of the entry, when it has one, started unless it already runs
// with the same settings (a changed tunnel restarts). Throws EError.
void EnsureDatabaseSshTunnel(const TDatabaseConnectionEntry& entry);
bool HasRunningTunnel(const std::string& connectionKey);

class TDbConnection {
public:
  // Ensures the tunnel and configures the connector for the entry with the
  // database override (the engine's default database when both are blank).
  // Does not connect. Throws EError when the engine's driver is missing.
  TDbConnection(const TDatabaseConnectionEntry& entry, const std::string& databaseName);
  ~TDbConnection();
  TDbConnection(const TDbConnection&) = delete;
  TDbConnection& operator=(const TDbConnection&) = delete;

  // The work's cancel, given before Connect (null: none). A connection
  // takes the cancel of the thread's TDbCancelScope unless given another.
  void SetCancel(std::shared_ptr<TDbCancel> cancel) { FCancel = std::move(cancel); }

  // Throws EError with the driver's message. An ODBC connection with a
  // database name is connected to that database (SQL_ATTR_CURRENT_CATALOG,
  // else the driver's database attribute), or throws EError saying the data
  // source cannot open it; a single-file source ignores the name. A server
  // session waits for locks at most DatabaseLockWaitSeconds. The connection's
  // socket is then watched (TDbAnswerWatch): a server that stops answering
  // ends every wait on it with EDbNoAnswer naming the server.
  void Connect();
  // Throws EDbCancelled when the work's cancel ended it, EDbNoAnswer when
  // the watch closed the connection because its server stopped answering.
  // Every failure on the connection asks first.
  void ThrowIfCut() const;
  // "\"name\" (host:port)", or the data source or file: the server as messages name it.
  std::string ServerName() const;
  // What this connection's statements work on ("table \"x\""), named when
  // one of them waits for a lock in vain (EDbLockTimeout).
  void SetLockSubject(const std::string& subject) { FLockSubject = subject; }
  const std::string& LockSubject() const { return FLockSubject; }
  void StartTransaction();
  // Once the commit is sent its outcome is the server's: a cancel pressed
  // meanwhile leaves the connection to hear it (PostgreSQL is asked to stop,
  // and answers whether it committed; SQLite's interrupt is answered alike),
  // and the commit either completes or fails as the engine says. A cancel
  // pressed before it throws EDbCancelled without sending it. A connection
  // whose server falls silent or goes while it commits throws EDbNoAnswer or
  // EError saying that whether it committed is not known.
  void Commit();
  // Rolls back when a transaction is open; never throws.
  void Rollback() noexcept;
  bool InTransaction() const { return FInTransaction; }

  // Runs one statement that gives no rows. Throws EError with the engine's message.
  void Exec(const std::string& sql);
  // Runs a statement and returns its rows, read forward only. Throws EError.
  QSqlQuery Open(const std::string& sql);
  // A statement prepared for bound values. Throws EError.
  QSqlQuery Prepare(const std::string& sql);
  // Executes a prepared query of this connection with the values bound so
  // far. Throws EError (EDbLockTimeout naming the lock subject, when one was given).
  void ExecPrepared(QSqlQuery& query, const std::string& lockSubject = "");
  // Throws what a failure of the engine with this error (its code, SQLSTATE
  // or native, and its words) means on this connection: EDbCancelled or
  // EDbNoAnswer when the connection was cut, EDbLockTimeout for a lock wait
  // that ran out, else EError naming a lost connection's server or giving
  // the engine's words.
  [[noreturn]] void Fail(const QSqlError& error) const;
  [[noreturn]] void Fail(const std::string& code, const std::string& text) const;

  TDatabaseConnectionEngine Engine() const { return FEntry.Engine; }
  // The entry as connected (database override applied).
  const TDatabaseConnectionEntry& Entry() const { return FEntry; }
  QSqlDatabase& Database() { return FDatabase; }

  // Names of the databases the server lists; empty for SQLite.
  std::vector<std::string> ListDatabaseNames();
  // Tables and views of the connected database, in the catalogue's order.
  std::vector<std::string> ListTableNames();
  // One page of the table in the connected DBMS's own dialect.
  std::string PageSql(const std::string& tableName, int limit, long long offset);
  // A statement that gives the table's columns and no row.
  std::string ShapeSql(const std::string& tableName);

  // While it lives, the work's cancel also runs end (on the cancelling
  // thread): a way to end one statement that the connection's own ways do
  // not reach (ODBC's SQLCancel of a driver that has no server). Throws
  // EDbCancelled when the cancel was pressed already.
  class TStatementEnd {
  public:
    TStatementEnd(TDbConnection& connection, std::function<void()> end);
    ~TStatementEnd();
    TStatementEnd(const TStatementEnd&) = delete;
    TStatementEnd& operator=(const TStatementEnd&) = delete;

  private:
    std::shared_ptr<TDbCancel> FCancel;
    unsigned long long FId = 0;
  };

  // The engine whose SQL the connection speaks: its own, or for ODBC that of
  // the DBMS behind the data source when it is one the tools know.
  TDatabaseConnectionEngine Dialect();
  // Identifiers quoted in that dialect.
  std::string Quote(const std::string& name);
  std::string QuotePart(const std::string& name);

  // For ODBC: the DBMS behind the data source, lower case ("postgresql",
  // "mysql", "mariadb", "sqlite", "microsoft sql server"); else empty.
  std::string OdbcDbmsName();
  // For ODBC: the driver's connection handle (an SQLHDBC) once connected; else null.
  void* OdbcHandle();
  // The client library's own connection behind the driver, once connected:
  // a PGconn, MYSQL or sqlite3 pointer when the driver is that engine's;
  // else null. T is that pointer type.
  template <class T>
  T ClientHandle(TDatabaseConnectionEngine engine) {
    return static_cast<T>(ClientHandleOf(engine));
  }

private:
  void* ClientHandleOf(TDatabaseConnectionEngine engine);
  void UseOdbcDatabase();
  // Gives the cancel the way to end this connection's work; throws
  // EDbCancelled when it was pressed already.
  void AttachCancel();
  // Throws EDbCancelled, saying so, once the work's cancel was pressed.
  void ThrowIfCancelled() const;
  std::string CancelledMessage() const;
  void LimitLockWaits();
  // The connected socket of the driver (for ODBC over MySQL or PostgreSQL:
  // the new socket of the connect, told from other threads' by the port the
  // server saw), or -1.
  int ConnectedSocket(const std::vector<std::string>& socketsBefore);
  [[noreturn]] void FailWith(const QSqlError& error, const std::string& lockSubject) const;
  [[noreturn]] void FailWith(const std::string& code, const std::string& text, const std::string& lockSubject) const;
  // The database the ODBC connection is in; empty when the driver does not say.
  std::string CurrentOdbcDatabase();

  TDatabaseConnectionEntry FEntry;
  std::string FName;
  QSqlDatabase FDatabase;
  bool FInTransaction = false;
  std::string FLockSubject;
  std::string FDbmsName;
  bool FDbmsKnown = false;
  std::unique_ptr<TDbAnswerWatch> FWatch;
  std::shared_ptr<TDbCancel> FCancel;
  unsigned long long FCancelEnd = 0;
  bool FCancelAttached = false;
  // Whether a commit is under way, shared with the cancel's end of this connection.
  struct TCommitting {
    std::mutex Mutex;
    bool Now = false;
  };
  std::shared_ptr<TCommitting> FCommitting = std::make_shared<TCommitting>();
};

}  // namespace tarvon::t3
