#include "Sqlite.h"

#include "FileIo.h"
#include "ItemOwner.h"
#include "Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarvon {

namespace {
// SQLite's message, and for a failed read or write the system's reason: a
// log that cannot grow on a full disk is only a "disk I/O error" to SQLite.
std::string ErrorMessage(sqlite3* db, int rc, const char* text) {
  std::string message = text ? text : "SQLite error";
  const int error = db ? sqlite3_system_errno(db) : 0;
  if ((rc & 0xff) == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT))
    message += " (" + std::string(std::strerror(error)) + ")";
  return message;
}

[[noreturn]] void Throw(sqlite3* db, int rc) {
  throw ESqliteError(rc, ErrorMessage(db, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}
}  // namespace

TSqliteStatement::TSqliteStatement(sqlite3* db, const std::string& sql) : FDb(db), FStmt(nullptr) {
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(FStmt);
    Throw(db, rc);
  }
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(FStmt); }

TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept : FDb(other.FDb), FStmt(other.FStmt) {
  other.FStmt = nullptr;
}

void TSqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK) Throw(FDb, rc);
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::int64_t value) {
  Check(sqlite3_bind_int64(FStmt, index, value));
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, double value) {
  Check(sqlite3_bind_double(FStmt, index, value));
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::string& value) {
  Check(sqlite3_bind_text(FStmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  Check(sqlite3_bind_null(FStmt, index));
  return *this;
}

int TSqliteStatement::ParameterIndex(const char* name) const {
  int index = sqlite3_bind_parameter_index(FStmt, name);
  if (index == 0) throw EError(std::string("SQL statement has no parameter ") + name + ".");
  return index;
}

bool TSqliteStatement::Step() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Throw(FDb, rc);
}

void TSqliteStatement::Execute() {
  while (Step()) {
  }
}

void TSqliteStatement::Reset() {
  sqlite3_reset(FStmt);
  sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnCount() const { return sqlite3_column_count(FStmt); }

std::string TSqliteStatement::ColumnName(int index) const {
  const char* name = sqlite3_column_name(FStmt, index);
  return name ? name : "";
}

int TSqliteStatement::ColumnIndex(const char* name) const {
  int count = ColumnCount();
  for (int i = 0; i < count; ++i)
    if (EqualsIgnoreCase(ColumnName(i), name)) return i;
  throw EError(std::string("SQL result has no column ") + name + ".");
}

bool TSqliteStatement::IsNull(int index) const { return sqlite3_column_type(FStmt, index) == SQLITE_NULL; }
std::int64_t TSqliteStatement::Int64(int index) const { return sqlite3_column_int64(FStmt, index); }
double TSqliteStatement::Double(int index) const { return sqlite3_column_double(FStmt, index); }

std::string TSqliteStatement::Text(int index) const { return std::string(TextView(index)); }

std::string_view TSqliteStatement::TextView(int index) const {
  const unsigned char* text = sqlite3_column_text(FStmt, index);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(FStmt, index))};
}

namespace {
// SQLite reads "file:..." as a URI (another file, or read-only by a query
// parameter), ":memory:" and "" as throwaway databases: a path is always a
// file name here, so a relative one is anchored at the current folder first.
std::string PlainFileName(const std::string& path) {
  if (path.empty()) throw EError("No database file was named.");
  return path[0] == '/' ? path : "./" + path;
}

// Whether the shared index at fd is one SQLite's unix file system layer left.
// The first connection to open it cuts it to 3 bytes (which keep the first
// bytes of what was there), grows it by writing one byte at the end of each
// 4096-byte page (a 32768-byte region at a time, one region for each 4096
// frames of the log and one more), and then writes the header: its second
// copy, then its first, each beginning with the index's version, 3007000, in
// this machine's byte order. So a kill at any step leaves 0 or 3 bytes, or
// whole pages that begin with the version, or with those 3 bytes and zeros
// to the second copy (written, or zeros up to the checkpoint's end) in no
// more regions than the log (logSize bytes) can need. A person's file of
// that name does not.
bool IsSqlitesSharedIndex(int fd, std::uint64_t size, std::uint64_t logSize) {
  static constexpr std::uint32_t kVersion = 3007000;
  unsigned char version[4];
  std::memcpy(version, &kVersion, 4);
  const auto zeros = [](const unsigned char* from, const unsigned char* to) {
    return std::all_of(from, to, [](unsigned char c) { return c == 0; });
  };
  const auto cut = [&](const unsigned char* head) { return zeros(head, head + 3) || std::equal(head, head + 3, version); };
  if (size == 0) return true;
  if (size == 3) {
    unsigned char head[3] = {};
    return ::pread(fd, head, 3, 0) == 3 && cut(head);
  }
  if (size % 4096 != 0) return false;
  // Two copies of the header (48 bytes each), then the checkpoint's 40.
  unsigned char header[136] = {};
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (std::equal(header, header + 4, version)) return true;
  // The smallest frame is a 512-byte page and its 24-byte head.
  const std::uint64_t regions = 2 + logSize / (536ULL * 4096);
  return cut(header) && zeros(header + 3, header + 48) &&
         (std::equal(header + 48, header + 52, version) || zeros(header + 48, header + sizeof header)) &&
         size <= regions * 32768;
}

// The most a cleared journal or log of SQLite's holds: a journal's header
// (28 bytes) padded to a sector, and SQLite's largest sector (64 KiB).
constexpr std::uint64_t kClearedCompanionMax = 28 + 65536;

std::uint32_t BigEndian32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

bool IsPowerOfTwoIn(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value >= low && value <= high && (value & (value - 1)) == 0;
}

// Whether the journal at fd, which begins with zeros, is one SQLite began
// and did not commit (its writer was killed): until the commit its header
// keeps the mark and the record count zero, and holds the database's size in
// pages, the sector size and the database's page size, then zeros to the
// sector's end; page records follow (page number, page, checksum), each of a
// page the database had. A person's file that begins with zeros is not so made.
bool IsUncommittedJournal(int fd, std::uint64_t size, const std::string& databasePath) {
  unsigned char header[28] = {};
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || BigEndian32(header + 8) != 0)
    return false;
  const std::uint32_t pages = BigEndian32(header + 16), sector = BigEndian32(header + 20),
                      pageSize = BigEndian32(header + 24);
  if (!IsPowerOfTwoIn(sector, 512, 65536) || !IsPowerOfTwoIn(pageSize, 512, 65536) || size < sector) return false;
  // The database's own page size, from its header; a database that its
  // first transaction is making has no page yet, and its journal no record.
  const int db = ::open(databasePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  unsigned char dbHeader[18] = {};
  const ssize_t read = db >= 0 ? ::pread(db, dbHeader, sizeof dbHeader, 0) : -1;
  if (db >= 0) ::close(db);
  const std::uint32_t dbPageSize = (std::uint32_t{dbHeader[16]} << 8) | dbHeader[17];
  const bool made = read == 0 && pages == 0;
  if (!made && (read != static_cast<ssize_t>(sizeof dbHeader) || (dbPageSize == 1 ? 65536u : dbPageSize) != pageSize))
    return false;
  std::string padding(sector - sizeof header, '\0');
  if (::pread(fd, padding.data(), padding.size(), sizeof header) != static_cast<ssize_t>(padding.size()) ||
      !std::all_of(padding.begin(), padding.end(), [](char c) { return c == 0; }))
    return false;
  for (std::uint64_t at = sector; at + 4 <= size; at += pageSize + 8ULL) {
    unsigned char number[4] = {};
    if (::pread(fd, number, 4, static_cast<off_t>(at)) != 4) return false;
    const std::uint32_t page = BigEndian32(number);
    if (page == 0 || page > pages) return false;
  }
  return true;
}

// Whether the journal at path is shaped as one that SQLite keeps after a
// commit under journal_mode PERSIST: its header, and the rest of its first
// sector, cleared to zeros, then a record of a page the database has (its
// number, big-endian). A person's file can be shaped so too: this only
// names what the file may be.
bool LooksLikeKeptJournal(const std::string& path, const std::string& databasePath) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(65536 + 4, '\0');
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  struct stat db {};
  unsigned char dbHeader[18] = {};
  const int dbFd = ::open(databasePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool dbRead = dbFd >= 0 && ::fstat(dbFd, &db) == 0 &&
                      ::pread(dbFd, dbHeader, sizeof dbHeader, 0) == static_cast<ssize_t>(sizeof dbHeader);
  if (dbFd >= 0) ::close(dbFd);
  if (got <= 0 || !dbRead) return false;
  const std::uint32_t pageSize = (std::uint32_t{dbHeader[16]} << 8) | dbHeader[17];
  const std::uint64_t pages = static_cast<std::uint64_t>(db.st_size) / (pageSize == 1 ? 65536u : std::max(pageSize, 1u));
  for (std::size_t sector = 512; sector <= 65536 && sector + 4 <= static_cast<std::size_t>(got); sector *= 2) {
    if (!std::all_of(head.begin(), head.begin() + static_cast<long>(sector), [](char c) { return c == 0; })) break;
    const std::uint32_t page = BigEndian32(reinterpret_cast<const unsigned char*>(head.data()) + sector);
    if (page >= 1 && page <= pages) return true;
  }
  return false;
}

// Whether the file at path begins as SQLite begins that companion: with its
// mark (a journal's eight bytes, a log's four), or with nothing yet (empty, or
// a header SQLite cleared: zeros throughout, no longer than a header and its
// sector); the shared index as IsSqlitesSharedIndex tells. A person's file of
// that name does not, nor one that begins with zeros and holds anything else.
bool BeginsAsSqlites(const std::string& path, const std::string& suffix) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // SQLite meets and names what cannot be read
  struct stat st {};
  unsigned char head[8] = {};
  const ssize_t got = ::fstat(fd, &st) == 0 ? ::read(fd, head, sizeof head) : -1;
  struct stat log {};
  const std::string logPath = path.substr(0, path.size() - suffix.size()) + "-wal";
  const std::uint64_t logSize = ::lstat(logPath.c_str(), &log) == 0 ? static_cast<std::uint64_t>(log.st_size) : 0;
  const bool sharedIndex = suffix == "-shm" && got >= 0 &&
                           IsSqlitesSharedIndex(fd, static_cast<std::uint64_t>(st.st_size), logSize);
  const auto zeros = [](const unsigned char* from, const unsigned char* to) {
    return std::all_of(from, to, [](unsigned char c) { return c == 0; });
  };
  // A cleared header is zeros to its end: what follows zeros at the start is
  // a person's, and SQLite would delete it with the journal it took it for.
  bool cleared = false;
  if (suffix != "-shm" && got > 0 && zeros(head, head + got)) {
    if (static_cast<std::uint64_t>(st.st_size) <= kClearedCompanionMax) {
      std::string rest(static_cast<std::size_t>(st.st_size), '\0');
      const ssize_t all = ::pread(fd, rest.data(), rest.size(), 0);
      cleared = all == st.st_size && std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; });
    }
    if (!cleared && suffix == "-journal")
      cleared = IsUncommittedJournal(fd, static_cast<std::uint64_t>(st.st_size),
                                     path.substr(0, path.size() - suffix.size()));
  }
  ::close(fd);
  if (suffix == "-shm") return sharedIndex;
  if (got <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(got);
  if (zeros(head, head + n)) return cleared;
  static const unsigned char kJournal[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  if (suffix == "-journal") return n == 8 && std::equal(head, head + 8, kJournal);
  if (suffix == "-wal") return n >= 4 && head[0] == 0x37 && head[1] == 0x7f && head[2] == 0x06 && (head[3] & 0xfe) == 0x82;
  return true;
}

// SQLite keeps a database's journal, log and shared index beside its real
// file under fixed names and acts on whatever it finds there: it plays back
// and deletes a journal, reads and then deletes a log, truncates and maps the
// shared index, following no link but blocking on a FIFO. So a new database
// is made only where all three names are free (what stands there is a
// person's, or a removed database's, never the new one's), and beside an
// existing one each that stands must be a plain file that SQLite wrote.
void CheckCompanionFiles(const std::string& fileName, bool creating) {
  const std::string real = ResolvedFilePath(fileName);
  // SQLite would open a FIFO or a device there as the database and wait on
  // its first read for good.
  struct stat database {};
  if (::stat(real.c_str(), &database) == 0 && !S_ISREG(database.st_mode))
    throw EError("Cannot open the database " + fileName + ": it is " + EntryKindText(database.st_mode) +
                 ", not a database file.");
  for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = real + suffix;
    struct stat st {};
    if (::lstat(companion.c_str(), &st) != 0) continue;  // free, or SQLite names what it cannot reach
    if (creating)
      throw EError("Cannot create the database " + fileName + ": " + companion + " is already there (" +
                   EntryKindText(st.st_mode) + "), and SQLite would take it for the new database's own. Move it " +
                   "away first.");
    if (!S_ISREG(st.st_mode))
      throw EError("Cannot open the database " + fileName + ": " + companion + " is " + EntryKindText(st.st_mode) +
                   ", not a file of its own. Move it away first.");
    if (!BeginsAsSqlites(companion, suffix)) {
      // SQLite would open it as its journal, write over it and delete it,
      // whoever made it: a journal kept by another program's connection
      // too, which the tools cannot tell from a person's file.
      if (suffix == std::string("-journal") && LooksLikeKeptJournal(companion, real))
        throw EError("Cannot open the database " + fileName + ": " + companion +
                     " is shaped as a journal that SQLite keeps after a commit (journal_mode PERSIST), but the tools "
                     "cannot tell it from a person's file, and SQLite would write over it and delete it. If it is "
                     "this database's kept journal, delete it while no program has the database open (or let that "
                     "program use journal_mode DELETE or WAL); otherwise move it away first.");
      throw EError("Cannot open the database " + fileName + ": " + companion +
                   " is a file SQLite did not write, and SQLite would take it for its own. Move it away first.");
    }
  }
}
}  // namespace

void CheckSqliteCompanionFiles(const std::string& path) {
  PlainFileName(path);  // an empty name is refused
  // Opened as a connection that may create the database.
  for (const std::string& file : SqliteFilesOfName(path)) {
    const std::string fileName = PlainFileName(file);
    struct stat st {};
    CheckCompanionFiles(fileName, ::lstat(fileName.c_str(), &st) != 0 && errno == ENOENT);
  }
}

std::vector<std::string> SqliteFilesOfName(const std::string& name) {
  if (name.empty() || name == ":memory:") return {};
  std::vector<std::string> files{name};
  if (name.size() > 5 && EqualsIgnoreCase(name.substr(0, 5), "file:")) {
    std::string rest = name.substr(5);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    bool local = true;
    if (rest.rfind("//", 0) == 0) {
      const std::size_t slash = std::min(rest.find('/', 2), rest.size());
      const std::string authority = rest.substr(2, slash - 2);
      local = authority.empty() || authority == "localhost";
      rest = rest.substr(slash);
    }
    const std::string path = PercentDecode(rest);
    if (local && !path.empty() && path != name) files.push_back(path);
  }
  return files;
}

TSqliteDatabase::TSqliteDatabase(const std::string& path, TOpenMode mode) : FPath(path) {
  const std::string fileName = PlainFileName(path);
  // SQLite follows every link on the way, the database's own name too: run
  // as root over a person's folders, only to items of the link's owner.
  RequireLinksOnTheWayMayLead(fileName);
  if (mode != TOpenMode::ReadOnlyImmutable) {
    // An immutable database is read without any companion file.
    struct stat st {};
    const bool creating = mode == TOpenMode::ReadWriteCreate && ::lstat(fileName.c_str(), &st) != 0 && errno == ENOENT;
    CheckCompanionFiles(fileName, creating);
  }
  if (mode == TOpenMode::ReadWriteCreate) {
    // The index and store hold people's file names, notes and keys: a new
    // database is private from its first byte (its journals take its mode).
    // Made as root in a person's folder, it is theirs, and SQLite gives its
    // journal, log and shared index the database's owner.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      GiveNewItemOwner(fd, fileName);
      ::close(fd);
    }
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = fileName;
  switch (mode) {
    case TOpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case TOpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case TOpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case TOpenMode::ReadOnlyImmutable:
      // Only a URI says "immutable"; every byte of the name is escaped in it.
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = "file:" + PercentEncode(fileName, true) + "?immutable=1";
      break;
  }
  int rc = sqlite3_open_v2(name.c_str(), &FDb, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    throw ESqliteError(rc, message);
  }
  sqlite3_extended_result_codes(FDb, 0);
}

TSqliteDatabase::~TSqliteDatabase() { sqlite3_close_v2(FDb); }

TSqliteDatabase::TOpenMode TSqliteDatabase::WritableOpenMode(const std::string& path) {
  const std::string fileName = PlainFileName(path);
  std::string folder = fileName.substr(0, fileName.rfind('/'));
  if (folder.empty()) folder = "/";
  // access() asks for the running user, and a read-only mount refuses root too.
  if (::access(folder.c_str(), W_OK) != 0 && errno != ENOENT) return TOpenMode::ReadOnlyImmutable;
  if (::access(fileName.c_str(), W_OK) != 0 && errno != ENOENT) return TOpenMode::ReadOnly;
  return TOpenMode::ReadWriteCreate;
}

void TSqliteDatabase::ApplyStandardPragmas(int busyTimeoutMs) {
  Execute("PRAGMA busy_timeout = " + std::to_string(busyTimeoutMs));
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON"}) {
    try {
      Execute(pragma);
    } catch (const ESqliteError&) {
    }
  }
}

void TSqliteDatabase::Execute(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = ErrorMessage(FDb, rc, error ? error : sqlite3_errmsg(FDb));
    sqlite3_free(error);
    throw ESqliteError(rc, message);
  }
}

TSqliteStatement TSqliteDatabase::Prepare(const std::string& sql) { return TSqliteStatement(FDb, sql); }

std::optional<std::int64_t> TSqliteDatabase::QueryInt64(const std::string& sql) {
  TSqliteStatement statement = Prepare(sql);
  if (!statement.Step() || statement.IsNull(0)) return std::nullopt;
  return statement.Int64(0);
}

bool TSqliteDatabase::TableExists(const std::string& table) {
  TSqliteStatement statement = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  statement.Bind(1, table);
  return statement.Step();
}

bool TSqliteDatabase::ColumnExists(const std::string& table, const std::string& column) {
  TSqliteStatement statement = Prepare("PRAGMA table_info(" + QuoteSqlIdentifier(table) + ")");
  while (statement.Step())
    if (EqualsIgnoreCase(statement.Text("name"), column)) return true;
  return false;
}

std::int64_t TSqliteDatabase::LastInsertRowId() const { return sqlite3_last_insert_rowid(FDb); }
int TSqliteDatabase::Changes() const { return sqlite3_changes(FDb); }
bool TSqliteDatabase::InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }

TSqliteTransaction::~TSqliteTransaction() { Rollback(); }

void TSqliteTransaction::Start() {
  if (FActive) return;
  FDb.Execute(FMode == TMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  FActive = true;
}

void TSqliteTransaction::Commit() {
  if (!FActive) return;
  FDb.Execute("COMMIT");
  FActive = false;
}

void TSqliteTransaction::Rollback() noexcept {
  if (!FActive) return;
  FActive = false;
  if (FDb.InTransaction()) {
    try {
      FDb.Execute("ROLLBACK");
    } catch (...) {
    }
  }
}

TSqliteQuickLockWait::TSqliteQuickLockWait(TSqliteDatabase& db, unsigned intervalMs)
    : FDb(db),
      FTimeoutMs(static_cast<int>(db.QueryInt64("PRAGMA busy_timeout").value_or(0))),
      FIntervalMs(intervalMs) {
  sqlite3_busy_handler(FDb.Handle(), &TSqliteQuickLockWait::TryAgain, this);
}

TSqliteQuickLockWait::~TSqliteQuickLockWait() { sqlite3_busy_timeout(FDb.Handle(), FTimeoutMs); }

int TSqliteQuickLockWait::TryAgain(void* self, int tries) {
  auto& wait = *static_cast<TSqliteQuickLockWait*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) wait.FFirstTry = now;
  if (now - wait.FFirstTry >= std::chrono::milliseconds(wait.FTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(wait.FIntervalMs));
  return 1;
}

TSqliteStatement& TSqliteStatementCache::Get(std::string_view sql) {
  auto found = FStatements.find(sql);
  if (found == FStatements.end()) {
    std::string text(sql);
    TSqliteStatement statement = FDb.Prepare(text);
    found = FStatements.emplace(std::move(text), std::move(statement)).first;
  }
  found->second.Reset();
  return found->second;
}

void TSqliteStatementCache::ResetAll() {
  for (auto& [sql, statement] : FStatements) statement.Reset();
}

std::string QuoteSqlIdentifier(const std::string& name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }
std::string QuoteSqlText(const std::string& text) { return "'" + ReplaceAll(text, "'", "''") + "'"; }

void BackupSqliteDatabase(const std::string& sourcePath, const std::string& targetPath) {
  // Created here, exclusively and private: a backup holds the same rows (and
  // protected keys) as the database, and must never replace another file.
  int fd = ::open(targetPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot create backup " + targetPath + ": " + std::strerror(errno));
  GiveNewItemOwner(fd, targetPath);
  ::close(fd);
  try {
    TSqliteDatabase source(sourcePath, TSqliteDatabase::TOpenMode::ReadOnly);
    source.Execute("PRAGMA busy_timeout = 15000");
    TSqliteDatabase target(targetPath, TSqliteDatabase::TOpenMode::ReadWrite);
    sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", source.Handle(), "main");
    if (!backup) Throw(target.Handle(), sqlite3_errcode(target.Handle()));
    int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw ESqliteError(rc, sqlite3_errstr(rc));
  } catch (...) {
    ::unlink(targetPath.c_str());
    throw;
  }
}

void UseSqliteTemporaryFolder(const std::string& folder) {
  static std::mutex guard;
  const std::lock_guard<std::mutex> lock(guard);
  if (sqlite3_temp_directory && folder == sqlite3_temp_directory) return;
  char* previous = sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", folder.c_str());
  sqlite3_free(previous);
}

std::string SqliteTemporaryFolder() {
  if (sqlite3_temp_directory) return sqlite3_temp_directory;
  for (const char* variable : {"SQLITE_TMPDIR", "TMPDIR"})
    if (const char* folder = std::getenv(variable); folder && *folder && DirectoryExists(folder)) return folder;
  for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"})
    if (DirectoryExists(folder)) return folder;
  return "";
}

std::string SqliteLibraryVersion() { return sqlite3_libversion(); }
bool SqliteLibraryIsRecentEnough() { return sqlite3_libversion_number() >= 3024000; }

void RunWithRetry(int maxAttempts, const std::function<bool(const std::string&)>& isTransient,
                  const std::function<unsigned(int)>& delayMs, const std::function<void()>& fn) {
  for (int attempt = 1;; ++attempt) {
    try {
      fn();
      return;
    } catch (const std::exception& e) {
      if (attempt >= maxAttempts || !isTransient(e.what())) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(attempt)));
  }
}

}  // namespace tarvon
