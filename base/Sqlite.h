#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "Errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvon {

// A failure reported by SQLite; the message is SQLite's own ("database is locked").
class ESqliteError : public EError {
public:
  ESqliteError(int code, const std::string& message) : EError(message), FCode(code) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

// One prepared statement. Values reach SQL only through Bind; indexes are
// 1-based, names include their prefix (":id"). Column readers are 0-based or
// by column name. Not thread-safe; belongs to the thread of its database.
class TSqliteStatement {
public:
  TSqliteStatement(sqlite3* db, const std::string& sql);
  ~TSqliteStatement();
  TSqliteStatement(TSqliteStatement&& other) noexcept;
  TSqliteStatement& operator=(TSqliteStatement&&) = delete;
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  TSqliteStatement& Bind(int index, std::int64_t value);
  TSqliteStatement& Bind(int index, int value) { return Bind(index, static_cast<std::int64_t>(value)); }
  TSqliteStatement& Bind(int index, bool value) { return Bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  TSqliteStatement& Bind(int index, double value);
  TSqliteStatement& Bind(int index, const std::string& value);
  TSqliteStatement& Bind(int index, const char* value) { return Bind(index, std::string(value)); }
  TSqliteStatement& BindNull(int index);
  template <class T>
  TSqliteStatement& Bind(const char* name, const T& value) { return Bind(ParameterIndex(name), value); }
  TSqliteStatement& BindNull(const char* name) { return BindNull(ParameterIndex(name)); }
  // The value when present, else NULL: for the columns where NULL means "not known".
  template <class T>
  TSqliteStatement& BindOrNull(const char* name, bool present, const T& value) {
    return present ? Bind(name, value) : BindNull(name);
  }
  int ParameterIndex(const char* name) const;  // throws when the statement has no such parameter

  // Advances to the next row: true when a row is available, false when done.
  // Throws ESqliteError on failure.
  bool Step();
  // Steps to the end; for statements that return no rows.
  void Execute();
  // Makes the statement runnable again; bindings are cleared.
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int index) const;
  int ColumnIndex(const char* name) const;  // throws when the result has no such column
  bool IsNull(int index) const;
  std::int64_t Int64(int index) const;
  int Int(int index) const { return static_cast<int>(Int64(index)); }
  bool Bool(int index) const { return Int64(index) != 0; }  // NULL reads as false
  double Double(int index) const;
  std::string Text(int index) const;
  // The column's text without a copy; valid until the next Step, Reset or
  // column read of another type on this column. Empty for NULL.
  std::string_view TextView(int index) const;
  bool IsNull(const char* name) const { return IsNull(ColumnIndex(name)); }
  std::int64_t Int64(const char* name) const { return Int64(ColumnIndex(name)); }
  int Int(const char* name) const { return Int(ColumnIndex(name)); }
  bool Bool(const char* name) const { return Bool(ColumnIndex(name)); }
  double Double(const char* name) const { return Double(ColumnIndex(name)); }
  std::string Text(const char* name) const { return Text(ColumnIndex(name)); }

private:
  void Check(int rc) const;
  sqlite3* FDb;
  sqlite3_stmt* FStmt;
};

// The look TSqliteDatabase takes beside a database before it opens it, for a
// database that another layer over the same library opens (Qt's SQLite
// driver): SQLite plays back and deletes a "-journal", reads and then
// deletes a "-wal" and truncates a "-shm" it finds beside the file, whoever
// made it. Throws EError naming the file when, beside a database that is not
// there yet, any of the three names is taken, and beside an existing one,
// when one holds anything but a plain file SQLite wrote (what a killed
// SQLite left passes; a file that begins with zeros passes only as a header
// SQLite cleared, zeros throughout, or as a journal it began and did not
// commit). A FIFO, a device or a folder at the database's own name is
// refused too: SQLite would wait on it for good. Throws EError for an empty
// path. The name is taken as that layer hands it to SQLite, which reads a
// name beginning "file:" as a URI (this library is built so): each file of
// SqliteFilesOfName is looked at.
void CheckSqliteCompanionFiles(const std::string& path);

// The files SQLite may open for a database name given to it: the name as it
// stands, and for a URI ("file:...", local) its path, percent-decoded, without
// its query. ":memory:" and an empty name give none.
std::vector<std::string> SqliteFilesOfName(const std::string& name);

// One connection. Closes itself when destroyed (a still open transaction is
// rolled back by SQLite). Not thread-safe.
class TSqliteDatabase {
public:
  // ReadOnlyImmutable reads a database on a disk that nobody writes (one
  // mounted read-only): without locks and without the log files SQLite
  // cannot make there, which ReadOnly needs for a WAL database.
  enum class TOpenMode { ReadWriteCreate, ReadWrite, ReadOnly, ReadOnlyImmutable };
  // How an existing database can be opened for its work: ReadWriteCreate
  // when it may be written, ReadOnly when its file may not, ReadOnlyImmutable
  // when its folder may not be written either (a disk mounted read-only).
  static TOpenMode WritableOpenMode(const std::string& path);

  // Opens the file by its plain name (never read as a URI or an in-memory
  // name); a file it creates is made 0600, with the owner its folder calls
  // for (ItemOwner.h). Throws EError for an empty path; EError naming the
  // file for a new database whose journal, log or shared index ("-journal",
  // "-wal", "-shm" beside it) is there already, and for an existing one where
  // such a name holds anything but a file (a link, a FIFO, a folder), or a
  // journal, log or shared index SQLite did not write (a person's file; what
  // a killed SQLite left passes), which SQLite would delete, truncate or
  // block on; run as root, EError where a person's link on the way leads to
  // another user's item (RequireLinksOnTheWayMayLead); and ESqliteError with
  // SQLite's message on failure.
  explicit TSqliteDatabase(const std::string& path, TOpenMode mode = TOpenMode::ReadWriteCreate);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // The suite's connection settings, applied before any transaction: busy
  // timeout 15000 ms (a failure throws), then WAL, synchronous NORMAL and
  // foreign keys on (failures of these are ignored: a read-only file or an
  // older journal keeps working).
  void ApplyStandardPragmas(int busyTimeoutMs = 15000);

  // Runs one or more statements without results.
  void Execute(const std::string& sql);
  TSqliteStatement Prepare(const std::string& sql);
  // The first column of the first row, or nothing when there is no row or it is NULL.
  std::optional<std::int64_t> QueryInt64(const std::string& sql);
  bool TableExists(const std::string& table);
  // Case-insensitive look at PRAGMA table_info.
  bool ColumnExists(const std::string& table, const std::string& column);

  std::int64_t LastInsertRowId() const;
  int Changes() const;
  bool InTransaction() const;
  sqlite3* Handle() const { return FDb; }
  const std::string& Path() const { return FPath; }

private:
  sqlite3* FDb = nullptr;
  std::string FPath;
};

// A transaction that can be started, committed and started again, as the
// workers' controllers do. Rolls back when destroyed while active.
class TSqliteTransaction {
public:
  enum class TMode { Deferred, Immediate };
  explicit TSqliteTransaction(TSqliteDatabase& db, TMode mode = TMode::Immediate) : FDb(db), FMode(mode) {}
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

  void Start();             // BEGIN (IMMEDIATE for writers); no-op when active
  void Commit();            // no-op when not active
  void Rollback() noexcept; // no-op when not active
  bool Active() const { return FActive; }

private:
  TSqliteDatabase& FDb;
  TMode FMode;
  bool FActive = false;
};

// While it lives, a statement of the connection that meets a lock another
// connection holds tries again every intervalMs, until the connection's busy
// timeout has passed since its first try (then it fails with "database is
// locked", as before). SQLite's own handler sleeps longer and longer between
// tries, up to 100 ms at a time: a writer waiting on a holder that hands the
// lock over as soon as it can (a scan that lets waiting writers in after
// each commit, and waits for them meanwhile) took it up to 100 ms late, both
// of them idle. Once it is gone the connection waits as before, with the
// same timeout. One at a time per connection; not thread-safe.
class TSqliteQuickLockWait {
public:
  explicit TSqliteQuickLockWait(TSqliteDatabase& db, unsigned intervalMs = 2);
  ~TSqliteQuickLockWait();
  TSqliteQuickLockWait(const TSqliteQuickLockWait&) = delete;
  TSqliteQuickLockWait& operator=(const TSqliteQuickLockWait&) = delete;

private:
  static int TryAgain(void* self, int tries);
  TSqliteDatabase& FDb;
  int FTimeoutMs;
  unsigned FIntervalMs;
  std::chrono::steady_clock::time_point FFirstTry;
};

// Statements a repository runs again and again (once per scanned item, per
// edited item), each prepared on first use and kept until the cache goes; the
// cache must go before its database. Not thread-safe, like the statements.
class TSqliteStatementCache {
public:
  explicit TSqliteStatementCache(TSqliteDatabase& db) : FDb(db) {}
  // The statement of that SQL text, reset and with its bindings cleared. The
  // same text gives the same statement, so a caller must be done with it (or
  // have read what it needs) before asking for it again.
  TSqliteStatement& Get(std::string_view sql);
  // Resets every statement, so that none left on a row holds the
  // connection's read snapshot across the caller's commit (the next write
  // transaction would then find it stale once another writer committed).
  void ResetAll();

private:
  TSqliteDatabase& FDb;
  std::map<std::string, TSqliteStatement, std::less<>> FStatements;
};

// Quotes an identifier for SQL ("a""b"); names never reach SQL any other way.
std::string QuoteSqlIdentifier(const std::string& name);
// Quotes a text literal ('it''s'), for the few statements the format fixes as text.
std::string QuoteSqlText(const std::string& text);

// Copies the committed content of the database file at sourcePath (what is
// still in its write-ahead log included) into a new file created with mode
// 0600, through a connection of its own: it works while another connection
// holds the write lock without having committed. Refuses a target that
// already exists. Throws on failure and then leaves no target behind.
void BackupSqliteDatabase(const std::string& sourcePath, const std::string& targetPath);

// Puts SQLite's temporary files (a sort or a temporary table grown past the
// page cache) into folder, for every connection of the process. A later
// call with another folder replaces it: make it while no other thread of
// the process uses SQLite (SQLite reads the setting as it makes each file).
void UseSqliteTemporaryFolder(const std::string& folder);
// The folder SQLite puts its temporary files into: the one given above, else
// the first folder of SQLite's own choice that exists ($SQLITE_TMPDIR,
// $TMPDIR, /var/tmp, /usr/tmp, /tmp); "" when none does.
std::string SqliteTemporaryFolder();

std::string SqliteLibraryVersion();
// Whether the linked library has what the suite's statements rely on: UPSERT
// ("ON CONFLICT ... DO UPDATE"), new in 3.24. Each program reports a failure
// in its own words.
bool SqliteLibraryIsRecentEnough();

// Runs fn up to maxAttempts times. When an attempt throws and isTransient says
// its message is a passing lock, waits delayMs(attempt) milliseconds and tries
// again; the last attempt's exception, or any other, propagates.
void RunWithRetry(int maxAttempts, const std::function<bool(const std::string&)>& isTransient,
                  const std::function<unsigned(int)>& delayMs, const std::function<void()>& fn);

}  // namespace tarvon
