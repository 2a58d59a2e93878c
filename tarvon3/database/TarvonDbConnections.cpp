/*
 * Keeps one shared copy of the settings, translates between "db:/" paths and their parts, and
 * writes the SQL text that differs by engine. A path is first parsed into key, database and table,
 * then the key is looked up in the shared copy, so ConfigureDatabaseConnections must have run
 * before a path can be resolved to its connection. Functions that take settings as an argument
 * work on those and leave the shared copy alone. Names are percent-encoded in paths and decoded to
 * raw bytes, which is why the resolving functions check for UTF-8 before they hand a name on.
 */
#include "TarvonDbConnections.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/PercentEscapes.h"
#include "base/Strings.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <mutex>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

const char* const kOdbcPagingMessage =
    "Previous/next paging is not available for ODBC tables until an ORDER BY column is selected.";

// The words are ones DatabaseEngineFromString reads back to the same engine, so change them in
// both places. An unlisted value is written as "sqlite".
std::string DatabaseEngineToString(TDatabaseConnectionEngine engine) {
  switch (engine) {
    case Engine::dcePostgreSQL: return "postgresql";
    case Engine::dceMySQL: return "mysql";
    case Engine::dceODBC: return "odbc";
    default: return "sqlite";
  }
}

// Blanks and case do not matter, so " MySQL " is MySQL. Empty or unknown text gives SQLite rather
// than an error.
TDatabaseConnectionEngine DatabaseEngineFromString(const std::string& text) {
  const std::string value = ToLowerAscii(Trim(text));
  if (value == "postgresql" || value == "postgres") return Engine::dcePostgreSQL;
  if (value == "mysql") return Engine::dceMySQL;
  if (value == "odbc") return Engine::dceODBC;
  return Engine::dceSQLite;
}

namespace {

// Guards StoredSettings; each function here that touches it takes the lock itself. The mutex is
// not recursive, so none of them may be called while it is held.
std::mutex gSettingsMutex;
// Built on first use, so it does not depend on the order in which static objects start. The
// reference is only good under the lock; callers outside get copies.
TTarvonAppSettings& StoredSettings() {
  static TTarvonAppSettings settings;
  return settings;
}

bool IsServerEngine(Engine engine) { return engine == Engine::dcePostgreSQL || engine == Engine::dceMySQL; }

// Only the connections are read from the copy; looking one up copies it out
// under the lock, so the listing thread never sees a half-replaced list.
bool LookupConfiguredEntry(const std::string& key, TDatabaseConnectionEntry& entry) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  const int index = FindDatabaseConnectionIndex(StoredSettings(), key);
  if (index < 0) return false;
  entry = StoredSettings().DatabaseConnections[static_cast<std::size_t>(index)];
  return true;
}

// Plain ASCII ranges instead of isalnum, whose answer for bytes above 127 can change with the
// locale and would change the encoded paths with it.
bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Replaces the whole copy. Entries that were looked up earlier are copies and keep their old
// values.
void ConfigureDatabaseConnections(const TTarvonAppSettings& settings) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  StoredSettings() = settings;
}

TTarvonAppSettings ConfiguredDatabaseSettings() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return StoredSettings();
}

int DatabaseConnectionCount(const TTarvonAppSettings& settings) {
  return static_cast<int>(settings.DatabaseConnections.size());
}

// Falls back to what identifies the connection: "/data/app.db" shows as "app.db", and database
// "sales" on host "db1" as "sales @ db1". The result is never empty.
std::string DatabaseConnectionDisplayName(const TDatabaseConnectionEntry& entry) {
  std::string name = Trim(entry.DisplayName);
  if (name.empty()) {
    switch (entry.Engine) {
      case Engine::dceSQLite: name = ExtractFileName(Trim(entry.DatabasePath)); break;
      case Engine::dceODBC: name = entry.OdbcDsn; break;
      default: name = entry.DatabaseName + " @ " + entry.Host; break;
    }
    name = Trim(name);
  }
  return name.empty() ? "Database" : name;
}

std::string DatabaseConnectionDisplayName(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= DatabaseConnectionCount(settings)) return "";
  return DatabaseConnectionDisplayName(settings.DatabaseConnections[static_cast<std::size_t>(index)]);
}

// An index out of range leads to the list of connections, so the caller has a path it can open
// either way.
std::string DatabaseConnectionRootPath(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= DatabaseConnectionCount(settings)) return kDatabaseRootPath;
  return BuildDatabaseConnectionPath(settings.DatabaseConnections[static_cast<std::size_t>(index)].ConnectionKey);
}

std::string DatabaseConnectionsStatusText(const TTarvonAppSettings& settings) {
  const int count = DatabaseConnectionCount(settings);
  if (count == 0) return "No database connections configured yet.";
  if (count == 1) return "Configured: " + DatabaseConnectionDisplayName(settings, 0);
  return FormatMessage("Configured database connections: %d", count);
}

// Keys match without regard to case or outer blanks, so "Sales" and "sales" are one key and the
// first entry wins. Takes no lock, which lets LookupConfiguredEntry call it while holding one.
int FindDatabaseConnectionIndex(const TTarvonAppSettings& settings, const std::string& connectionKey) {
  const std::string key = Trim(connectionKey);
  for (std::size_t i = 0; i < settings.DatabaseConnections.size(); ++i)
    if (EqualsIgnoreCase(Trim(settings.DatabaseConnections[i].ConnectionKey), key)) return static_cast<int>(i);
  return -1;
}


std::string BuildDatabaseConnectionKey(const std::string& displayName, const std::string& /*host*/,
                                       const std::string& /*database*/, const TTarvonAppSettings& existingSettings) {
  // Only the display name shapes the key. With "sales" and "sales-2" taken, a base of "sales"
  // tries both and settles on "sales-3"; a base of "root" becomes "root-2".
  const std::string base = SlugifyName(Trim(displayName), "database");
  // "root" and "configure" name the list of connections and its settings
  // entry; a connection with either key could never be opened.
  const auto taken = [&](const std::string& key) {
    return key == "root" || key == "configure" || FindDatabaseConnectionIndex(existingSettings, key) >= 0;
  };
  std::string candidate = base;
  for (int counter = 2; taken(candidate); ++counter)
    candidate = base + "-" + std::to_string(counter);
  return candidate;
}

// Changes the entry as well as checking it: the text fields are trimmed even when it is then
// refused. The password is left out of the trimming. Only the first problem found is reported, the
// engine's own fields before the SSH ones.
bool ValidateDatabaseConnectionEntry(TDatabaseConnectionEntry& entry, const TTarvonAppSettings& existingSettings,
                                     std::string& errorMessage) {
  errorMessage.clear();
  for (std::string* field : {&entry.DisplayName, &entry.Host, &entry.DatabaseName, &entry.DatabasePath,
                             &entry.UserName, &entry.OdbcDsn, &entry.SshHost, &entry.SshUserName,
                             &entry.SshPrivateKeyPath})
    *field = Trim(*field);
  switch (entry.Engine) {
    case Engine::dceSQLite:
      if (entry.DatabasePath.empty()) errorMessage = "Enter the SQLite database file path.";
      else if (entry.DisplayName.empty()) entry.DisplayName = ExtractFileName(entry.DatabasePath);
      break;
    case Engine::dceODBC:
      if (entry.OdbcDsn.empty()) errorMessage = "Enter the ODBC DSN.";
      else if (entry.DisplayName.empty()) entry.DisplayName = entry.OdbcDsn;
      break;
    default:
      // A server entry may leave its database empty; its path then lists the server's databases
      // (DatabasePathShowsDatabases). The name made here is "sales @ db1", or just "db1" without a
      // database.
      if (entry.Host.empty()) errorMessage = "Enter the database host.";
      else if (entry.DisplayName.empty())
        entry.DisplayName = entry.DatabaseName.empty() ? entry.Host : entry.DatabaseName + " @ " + entry.Host;
      break;
  }
  // The SSH port has a usual value and falls back to 22, but the local tunnel port has none and
  // must be given.
  if (errorMessage.empty() && entry.SshEnabled) {
    if (entry.SshHost.empty()) errorMessage = "Enter the SSH host.";
    else if (entry.SshUserName.empty()) errorMessage = "Enter the SSH user name.";
    else if (entry.SshLocalPort < 1) errorMessage = "Enter the local tunnel port.";
    if (entry.SshPort < 1) entry.SshPort = 22;
  }
  if (!errorMessage.empty()) return false;
  // An existing key is kept, because paths refer to the connection by it. The new key is free only
  // among existingSettings, which this function does not add the entry to.
  if (Trim(entry.ConnectionKey).empty())
    entry.ConnectionKey = BuildDatabaseConnectionKey(entry.DisplayName, entry.Host, entry.DatabaseName, existingSettings);
  return true;
}

// Paths ----------------------------------------------------------------------------

std::string PercentEncode(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  // Goes byte by byte, so "a/b" becomes "a%2fb" and each byte of a UTF-8 letter gets its own
  // escape. The unsigned type matters: a signed byte above 127 would make a negative index into
  // kHex.
  for (unsigned char c : text) {
    if (IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}


// Looks at the prefix alone: "db:x" passes here, though ParseDatabasePath refuses it for want of
// the slash.
bool IsDatabaseVirtualPath(const std::string& path) { return StartsWithIgnoreCase(TrimmedView(path), "db:"); }

// Reads "db:/key", "db:/key/table/t", "db:/key/database/d" and "db:/key/database/d/table/t". So
// "db:/sales/database/shop/table/a%2fb" gives key "sales", database "shop" and table "a/b". The
// outputs are cleared first, and a refused path leaves them empty with dpkUnknown.
bool ParseDatabasePath(const std::string& path, std::string& connectionKey, TDatabasePathKind& kind,
                       std::string& databaseName, std::string& tableName) {
  connectionKey.clear();
  databaseName.clear();
  tableName.clear();
  kind = TDatabasePathKind::dpkUnknown;
  // Done before any decoding, so a backslash inside a name, written as "%5c", is not turned into a
  // separator.
  std::string text = ReplaceAll(Trim(path), "\\", "/");
  if (EqualsIgnoreCase(text, "db:") || EqualsIgnoreCase(text, "db:/")) text = kDatabaseRootPath;
  if (!StartsWithIgnoreCase(text, "db:/")) return false;
  std::vector<std::string> segments;
  // Splitting comes before decoding, so an encoded slash stays within its name. Empty pieces are
  // dropped: doubled and trailing slashes do not count.
  for (std::string& s : Split(text.substr(4), '/'))
    if (!s.empty()) segments.push_back(std::move(s));
  if (segments.empty() || EqualsIgnoreCase(segments[0], "root")) {
    kind = TDatabasePathKind::dpkRoot;
    return true;
  }
  // The key is not decoded, just as BuildDatabaseConnectionPath writes it without encoding.
  connectionKey = Trim(segments[0]);
  // A missing piece reads as empty, so "db:/sales/table" is still a table path, with an empty name
  // that TryResolveDatabaseTablePath refuses.
  const auto segment = [&](std::size_t i) { return i < segments.size() ? segments[i] : std::string(); };
  if (EqualsIgnoreCase(segment(1), "database")) {
    kind = TDatabasePathKind::dpkDatabase;
    databaseName = PercentDecodeBytes(segment(2));
    if (EqualsIgnoreCase(segment(3), "table")) {
      kind = TDatabasePathKind::dpkTable;
      tableName = PercentDecodeBytes(segment(4));
    }
  } else if (EqualsIgnoreCase(segment(1), "table")) {
    kind = TDatabasePathKind::dpkTable;
    tableName = PercentDecodeBytes(segment(2));
  } else {
    kind = TDatabasePathKind::dpkConnection;
  }
  // A key of blanks only, as in "db:/ /table/x", survives the split but is empty once trimmed.
  if (connectionKey.empty()) {
    kind = TDatabasePathKind::dpkUnknown;
    databaseName.clear();
    tableName.clear();
    return false;
  }
  return true;
}

std::string BuildDatabaseConnectionPath(const std::string& connectionKey) { return "db:/" + Trim(connectionKey); }

std::string BuildDatabaseNamePath(const std::string& connectionKey, const std::string& databaseName) {
  return BuildDatabaseConnectionPath(connectionKey) + "/database/" + PercentEncode(databaseName);
}

std::string BuildDatabaseTablePath(const std::string& connectionKey, const std::string& tableName) {
  return BuildDatabaseConnectionPath(connectionKey) + "/table/" + PercentEncode(tableName);
}

std::string BuildDatabaseTablePath(const std::string& connectionKey, const std::string& databaseName,
                                   const std::string& tableName) {
  // An empty database must not be written into the path: the parser would drop the empty piece of
  // "db:/k/database//table/t" and take "table" for the database's name.
  if (Trim(databaseName).empty()) return BuildDatabaseTablePath(connectionKey, tableName);
  return BuildDatabaseNamePath(connectionKey, databaseName) + "/table/" + PercentEncode(tableName);
}

// Parsing and rebuilding gives one spelling for a path: "DB:\Sales\Table\a b" becomes
// "db:/Sales/table/a%20b". The key keeps its case. Text that is no database path only has its
// blanks trimmed and its backslashes turned.
std::string NormalizeDatabasePath(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  if (!ParseDatabasePath(path, key, kind, database, table)) return ReplaceAll(Trim(path), "\\", "/");
  switch (kind) {
    case TDatabasePathKind::dpkRoot: return kDatabaseRootPath;
    case TDatabasePathKind::dpkDatabase: return BuildDatabaseNamePath(key, database);
    case TDatabasePathKind::dpkTable: return BuildDatabaseTablePath(key, database, table);
    default: return BuildDatabaseConnectionPath(key);
  }
}

// Goes up one level: from a table to its database, or to the connection when the path names none,
// and from a database to the connection. Everything else, unreadable paths included, leads to the
// list of connections.
std::string ParentDatabasePath(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  if (!ParseDatabasePath(path, key, kind, database, table)) return kDatabaseRootPath;
  if (kind == TDatabasePathKind::dpkDatabase) return BuildDatabaseConnectionPath(key);
  if (kind == TDatabasePathKind::dpkTable)
    return Trim(database).empty() ? BuildDatabaseConnectionPath(key) : BuildDatabaseNamePath(key, database);
  return kDatabaseRootPath;
}

std::string DatabasePathDisplayName(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  if (!ParseDatabasePath(path, key, kind, database, table)) {
    const std::string text = ReplaceAll(Trim(path), "\\", "/");
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
  }
  switch (kind) {
    case TDatabasePathKind::dpkRoot: return "Databases";
    case TDatabasePathKind::dpkDatabase: return database;
    case TDatabasePathKind::dpkTable: return table;
    default: {
      // Only a connection's name needs the shared settings; one no longer configured shows its
      // key.
      TDatabaseConnectionEntry entry;
      return LookupConfiguredEntry(key, entry) ? DatabaseConnectionDisplayName(entry) : key;
    }
  }
}

// For a configured connection other than SQLite, the entry's database name decides: without one
// its path lists databases, with one it lists tables, as DatabasePathShowsTables answers.
bool DatabasePathShowsDatabases(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  TDatabaseConnectionEntry entry;
  if (!ParseDatabasePath(path, key, kind, database, table) || kind != TDatabasePathKind::dpkConnection) return false;
  if (!LookupConfiguredEntry(key, entry) || !Trim(entry.DatabaseName).empty()) return false;
  return entry.Engine != Engine::dceSQLite;
}

bool DatabasePathShowsTables(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  TDatabaseConnectionEntry entry;
  if (!ParseDatabasePath(path, key, kind, database, table)) return false;
  // A path that names its database needs no look-up, so this is true even for a connection that is
  // not configured.
  if (kind == TDatabasePathKind::dpkDatabase) return true;
  return kind == TDatabasePathKind::dpkConnection && LookupConfiguredEntry(key, entry) &&
         !Trim(entry.DatabaseName).empty();
}

// Cleaning a name for display can make two different names look alike, so the bytes follow in hex:
// "a" and a stray ff byte end in (bytes 61 ff).
std::string QuotedDatabaseName(const std::string& name) {
  if (IsValidUtf8(name)) return "\"" + name + "\"";
  const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
  return "\"" + SanitizeUtf8(name) + "\" (bytes " + bytes.toHex(' ').toStdString() + ")";
}

namespace {
std::string NotUtf8Message(const std::string& what, const std::string& name) {
  return "The " + what + " name " + QuotedDatabaseName(name) +
         " is not valid UTF-8 text: the database would receive another name, so nothing is done with this " + what +
         ".";
}
}  // namespace

bool TryResolveDatabaseTablePath(const std::string& path, TDatabaseConnectionEntry& entry, std::string& databaseName,
                                 std::string& tableName, std::string& errorMessage) {
  entry = TDatabaseConnectionEntry();
  errorMessage.clear();
  std::string key;
  TDatabasePathKind kind;
  // Clears what the parser already wrote into the caller's variables, so a failure never leaves
  // half a result.
  const auto fail = [&](const char* message) {
    entry = TDatabaseConnectionEntry();
    databaseName.clear();
    tableName.clear();
    errorMessage = message;
    return false;
  };
  if (!ParseDatabasePath(path, key, kind, databaseName, tableName)) return fail("The selected item is not a database table.");
  if (kind != TDatabasePathKind::dpkTable) return fail("The selected database item is not a table.");
  if (!LookupConfiguredEntry(key, entry)) return fail("The selected database connection is no longer configured.");
  // The database in the path wins; the entry's own is used only when the path has none.
  if (Trim(databaseName).empty() && !Trim(entry.DatabaseName).empty()) databaseName = Trim(entry.DatabaseName);
  if (Trim(tableName).empty()) return fail("The selected database table name is empty.");
  for (const auto& [what, name] : {std::pair<const char*, std::string>{"database", databaseName}, {"table", tableName}})
    if (!IsValidUtf8(name)) {
      // name is a copy held by the loop's list, so it is still whole for the message after fail
      // has cleared the outputs.
      fail("");
      errorMessage = NotUtf8Message(what, name);
      return false;
    }
  return true;
}

// Accepts a connection or a database as the place to copy into, not a table or the list of
// connections. The database comes from the path first and then from the entry. SQLite and ODBC may
// go on without one; PostgreSQL and MySQL may not.
bool TryResolveDatabaseTargetPath(const std::string& path, TDatabaseConnectionEntry& entry, std::string& databaseName,
                                  std::string& errorMessage) {
  entry = TDatabaseConnectionEntry();
  errorMessage.clear();
  std::string key, table;
  TDatabasePathKind kind;
  const auto fail = [&](const char* message) {
    entry = TDatabaseConnectionEntry();
    databaseName.clear();
    errorMessage = message;
    return false;
  };
  if (!ParseDatabasePath(path, key, kind, databaseName, table) ||
      (kind != TDatabasePathKind::dpkConnection && kind != TDatabasePathKind::dpkDatabase))
    return fail("Choose a database connection or database folder as the target.");
  if (!LookupConfiguredEntry(key, entry)) return fail("The target database connection is no longer configured.");
  if (Trim(databaseName).empty()) databaseName = Trim(entry.DatabaseName);
  if (IsServerEngine(entry.Engine) && Trim(databaseName).empty())
    return fail("Open a database in the target pane before copying a table into it.");
  if (!IsValidUtf8(databaseName)) {
    // Copied before fail clears databaseName, since the message needs it.
    const std::string name = databaseName;
    fail("");
    errorMessage = NotUtf8Message("database", name);
    return false;
  }
  return true;
}

// Engine SQL ------------------------------------------------------------------------

TDatabaseConnectionEntry DatabaseEntryWithOverride(const TDatabaseConnectionEntry& entry,
                                                   const std::string& databaseName) {
  // Works on a copy. The given name comes first, then the entry's own, then a database that a
  // server normally has, so that a connection can be opened just to list the others.
  TDatabaseConnectionEntry result = entry;
  if (!Trim(databaseName).empty()) result.DatabaseName = Trim(databaseName);
  else if (Trim(entry.DatabaseName).empty()) {
    if (entry.Engine == Engine::dcePostgreSQL) result.DatabaseName = "postgres";
    else if (entry.Engine == Engine::dceMySQL) result.DatabaseName = "information_schema";
  }
  return result;
}

std::string DatabaseListSql(TDatabaseConnectionEngine engine) {
  switch (engine) {
    // Leaves out databases that accept no connections, such as template0, since opening one would
    // fail.
    case Engine::dcePostgreSQL: return "select datname from pg_database where datallowconn order by datname";
    case Engine::dceMySQL: return "show databases";
    case Engine::dceODBC: return "select catalog_name from information_schema.schemata order by catalog_name";
    default: return "";
  }
}

std::string TableListSql(TDatabaseConnectionEngine engine) {
  switch (engine) {
    case Engine::dcePostgreSQL:
      // Joins schema and table as "public.orders", the form that QuoteSqlIdentifier takes apart
      // again; the two must stay in step.
      return "select table_schema || '.' || table_name as table_name from information_schema.tables where "
             "table_schema not in ('pg_catalog', 'information_schema') order by table_schema, table_name";
    case Engine::dceMySQL:
      // Lists the tables of the session's current database, so the connection must have been
      // opened on the wanted one.
      return "select table_name from information_schema.tables where table_schema = database() order by table_name";
    case Engine::dceODBC: return "select table_name from information_schema.tables order by table_name";
    default:
      return "select name as table_name from sqlite_master where type in ('table', 'view') and name not like "
             "'sqlite_%' order by name";
  }
}

// A quote inside the name is doubled so that it cannot end the identifier: a"b becomes "a""b".
// MySQL gets backticks, because its default mode reads double quotes as a string.
std::string QuoteSqlIdentifierPart(const std::string& value, TDatabaseConnectionEngine engine) {
  const std::string quote = engine == Engine::dceMySQL ? "`" : "\"";
  return quote + ReplaceAll(value, quote, quote + quote) + quote;
}

std::string QuoteSqlIdentifier(const std::string& value, TDatabaseConnectionEngine engine) {
  // Only PostgreSQL's listing names a table as schema.table; everywhere else
  // a dot is part of the name itself.
  const std::size_t dot = value.find('.');
  // Splits at the first dot, so "public.my.table" becomes "public"."my.table". When one side is
  // empty, the other is quoted alone.
  if (engine != Engine::dcePostgreSQL || dot == std::string::npos) return QuoteSqlIdentifierPart(value, engine);
  const std::string schema = value.substr(0, dot), table = value.substr(dot + 1);
  if (schema.empty()) return QuoteSqlIdentifierPart(table, engine);
  if (table.empty()) return QuoteSqlIdentifierPart(schema, engine);
  return QuoteSqlIdentifierPart(schema, engine) + "." + QuoteSqlIdentifierPart(table, engine);
}

std::string DatabaseTableSelectSql(TDatabaseConnectionEngine engine, const std::string& tableName, int limit,
                                   long long offset) {
  // A limit below 1 means 500 rows and one above 5000 is cut to 5000; a negative offset counts as
  // 0. So limit 0 with offset -10 ends in "limit 500 offset 0".
  const int pageSize = limit < 1 ? 500 : std::min(limit, 5000);
  offset = std::max(offset, 0LL);
  const std::string table = QuoteSqlIdentifier(tableName, engine);
  // "select top" can only read from the start. A later page therefore throws, rather than showing
  // the first rows again as if they were the next ones.
  if (engine == Engine::dceODBC) {
    if (offset > 0) throw EError(kOdbcPagingMessage);
    return "select top " + std::to_string(pageSize) + " * from " + table;
  }
  return "select * from " + table + " limit " + std::to_string(pageSize) + " offset " + std::to_string(offset);
}

// Counts the whole table, whatever the page size, and quotes the name as the select does, so both
// mean the same table.
std::string DatabaseTableCountSql(TDatabaseConnectionEngine engine, const std::string& tableName) {
  return "select count(*) from " + QuoteSqlIdentifier(tableName, engine);
}

}  // namespace tarvon::t3
