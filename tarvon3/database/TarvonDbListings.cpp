/*
 * Turns a "db:" path into the rows a pane shows, and creates or drops what such a path names. A
 * listing enters at ListDatabaseEntries, which parses the path and hands it to the helper for its
 * level: configured connections, databases or tables. Below the root, a helper looks the
 * connection up in the settings by its key, opens a session, reads the names in a transaction and
 * turns them into entries. The functions that make a change check their input first, then connect,
 * run one statement and only then fill in the status message.
 */
#include "TarvonDbListings.h"

#include "TarvonDbAnswerWatch.h"
#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "base/Errors.h"
#include "base/Strings.h"

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

// The full path doubles as the Id. SizeBytes is -1 because these rows have no byte size; SizeText
// carries a word such as "table" or the engine's name for that column instead. Only folders can be
// entered, so a table, listed as a file, cannot.
TFileEntry DbEntry(const std::string& name, const std::string& fullPath, TItemKind kind, const std::string& sizeText,
                   TStringArray flags) {
  TFileEntry entry;
  entry.Id = fullPath;
  entry.Name = name;
  entry.FullPath = fullPath;
  entry.Kind = kind;
  entry.SizeBytes = -1;
  entry.SizeText = sizeText;
  entry.CanEnter = kind == TItemKind::ikFolder;
  entry.Flags = std::move(flags);
  return entry;
}

void AppendParentEntry(TFileEntryArray& entries, const std::string& currentPath, const std::string& parentPath) {
  TFileEntry parent = DbEntry("..", parentPath, TItemKind::ikFolder, "--", {"db"});
  // DbEntry set the Id to the parent's path. It is replaced by one made from the current path, so
  // the ".." row does not share its Id with the entry of the folder it leads to.
  parent.Id = NormalizeDatabasePath(currentPath) + ":parent";
  parent.IsParentLink = true;
  entries.push_back(std::move(parent));
}

// Reads the settings afresh and returns a copy of the entry, since the settings object ends with
// this call. A key that was removed after the path was built gives a negative index and throws
// before it could be used as a subscript.
TDatabaseConnectionEntry ConfiguredEntry(const std::string& key) {
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  const int index = FindDatabaseConnectionIndex(settings, key);
  if (index < 0) throw EError("The selected database connection is no longer configured.");
  return settings.DatabaseConnections[static_cast<std::size_t>(index)];
}

TFileEntryArray ListDatabaseRootEntries() {
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  TFileEntryArray entries;
  for (int i = 0; i < DatabaseConnectionCount(settings); ++i)
    entries.push_back(DbEntry(DatabaseConnectionDisplayName(settings, i), DatabaseConnectionRootPath(settings, i),
                              TItemKind::ikFolder,
                              ToUpperAscii(DatabaseEngineToString(settings.DatabaseConnections[i].Engine)), {"db"}));
  // With no connection configured the root still gets one row, whose "settings" flag sets it apart
  // from a connection.
  if (entries.empty())
    entries.push_back(DbEntry("Configure Database Connections...", "db:/configure", TItemKind::ikFolder, "settings",
                              {"db", "settings"}));
  return entries;
}

TFileEntryArray ListDatabaseNames(const std::string& path, const std::string& key) {
  TFileEntryArray entries;
  // The parent row goes in before anything can return early, so even an empty listing offers the
  // way back.
  AppendParentEntry(entries, path, kDatabaseRootPath);
  const TDatabaseConnectionEntry entry = ConfiguredEntry(key);
  // A SQLite connection has no database names to list, so the result is the parent row alone and
  // no connection is opened.
  if (entry.Engine == Engine::dceSQLite) return entries;
  TDbConnection connection(entry, "");
  connection.Connect();
  connection.StartTransaction();
  // An ODBC source over a single-file engine has no databases to choose
  // from; its connection shows its tables instead of an empty folder.
  if (entry.Engine == Engine::dceODBC && connection.Dialect() == Engine::dceSQLite) {
    // These table paths are built without a database name, as the connection itself stands for the
    // single database.
    for (const std::string& name : connection.ListTableNames())
      entries.push_back(
          DbEntry(name, BuildDatabaseTablePath(key, name), TItemKind::ikFile, "table", {"db", "table"}));
    connection.Commit();
    return entries;
  }
  for (const std::string& name : connection.ListDatabaseNames())
    entries.push_back(
        DbEntry(name, BuildDatabaseNamePath(key, name), TItemKind::ikFolder, "database", {"db", "database"}));
  connection.Commit();
  return entries;
}

TFileEntryArray ListDatabaseTables(const std::string& path, const std::string& key, TDatabasePathKind kind,
                                   const std::string& databaseName) {
  TFileEntryArray entries;
  // The way up depends on how the tables were reached. From a database picked in a connection's
  // list it leads back to that connection; a connection that opens its tables directly has no such
  // list, so it leads to the root.
  AppendParentEntry(entries, path,
                    kind == TDatabasePathKind::dpkDatabase && !Trim(databaseName).empty()
                        ? BuildDatabaseConnectionPath(key)
                        : std::string(kDatabaseRootPath));
  const TDatabaseConnectionEntry entry = ConfiguredEntry(key);
  TDbConnection connection(entry, databaseName);
  connection.Connect();
  connection.StartTransaction();
  for (const std::string& name : connection.ListTableNames())
    entries.push_back(DbEntry(name, BuildDatabaseTablePath(key, databaseName, name), TItemKind::ikFile, "table",
                              {"db", "table"}));
  connection.Commit();
  return entries;
}

}  // namespace

// Chooses the listing by the kind of path. A connection has two forms: a server connection without
// a fixed database lists its databases, while SQLite or a connection with a database name goes
// straight to the tables. Tables cannot be listed, and that case throws, as does a path that does
// not parse.
TFileEntryArray ListDatabaseEntries(const std::string& path) {
  std::string key, database, table;
  TDatabasePathKind kind;
  if (!ParseDatabasePath(path, key, kind, database, table)) throw EError("The selected database path is invalid.");
  switch (kind) {
    case TDatabasePathKind::dpkRoot: return ListDatabaseRootEntries();
    case TDatabasePathKind::dpkConnection: {
      const TDatabaseConnectionEntry entry = ConfiguredEntry(key);
      // The name is trimmed, so one made of spaces counts as no fixed database.
      if (entry.Engine != Engine::dceSQLite && Trim(entry.DatabaseName).empty()) return ListDatabaseNames(path, key);
      return ListDatabaseTables(path, key, kind, entry.DatabaseName);
    }
    case TDatabasePathKind::dpkDatabase: return ListDatabaseTables(path, key, kind, database);
    case TDatabasePathKind::dpkTable: throw EError("Database tables are not folders yet.");
    default: throw EError("The selected database path is invalid.");
  }
}

bool CreateDatabaseAtPath(const std::string& connectionPath, const std::string& databaseName,
                          std::string& createdPath, std::string& statusMessage) {
  // Cleared first, so that a caller never finds an older path after a refusal or an exception. It
  // is set again only once the statement has run.
  createdPath.clear();
  const std::string name = Trim(databaseName);
  std::string key, database, table;
  TDatabasePathKind kind;
  const auto fail = [&](const char* message) {
    statusMessage = message;
    return false;
  };
  if (name.empty()) return fail("Enter a database name.");
  if (!ParseDatabasePath(connectionPath, key, kind, database, table) || kind != TDatabasePathKind::dpkConnection)
    return fail("Open a database connection that lists databases first.");
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  const int index = FindDatabaseConnectionIndex(settings, key);
  if (index < 0) return fail("The selected database connection is no longer configured.");
  const TDatabaseConnectionEntry& entry = settings.DatabaseConnections[static_cast<std::size_t>(index)];
  // A connection with a fixed database shows tables, not databases, so a new database would have
  // no place in its listing.
  if (!Trim(entry.DatabaseName).empty()) return fail("This connection already opens a specific database.");
  if (entry.Engine == Engine::dceSQLite) return fail("Creating databases is not available for this connection type.");
  TDbConnection connection(entry, "");
  connection.Connect();
  // No transaction is started here, unlike in the table functions: PostgreSQL refuses "create
  // database" inside a transaction block.
  connection.Exec("create database " + connection.QuotePart(name));
  createdPath = BuildDatabaseNamePath(key, name);
  statusMessage = "Created database \"" + name + "\".";
  return true;
}

bool CreateDatabaseTableAtPath(const std::string& databasePath, const std::string& tableName,
                               std::string& createdPath, std::string& statusMessage) {
  createdPath.clear();
  const std::string name = Trim(tableName);
  if (name.empty()) {
    statusMessage = "Enter a table name.";
    return false;
  }
  TDatabaseConnectionEntry entry;
  std::string database;
  if (!TryResolveDatabaseTargetPath(databasePath, entry, database, statusMessage)) return false;
  // The probe opens and closes its own connection before the one below is made. A table that
  // appears between the two makes the plain "create table" fail rather than be reused.
  if (DatabaseTargetTableExists(databasePath, name)) {
    statusMessage = "A table with that name already exists.";
    return false;
  }
  TDbConnection connection(entry, database);
  connection.Connect();
  connection.StartTransaction();
  // The new table starts with a single column, an integer primary key named "id".
  connection.Exec("create table " + connection.Quote(name) + " (" + connection.QuotePart("id") +
                  " integer primary key)");
  connection.Commit();
  createdPath = BuildDatabaseTablePath(entry.ConnectionKey, database, name);
  statusMessage = "Created table \"" + name + "\".";
  return true;
}

// Answers by trying to read: a query shaped from the table's name either opens, which means yes,
// or fails. The more specific errors must be caught before EError, because they say nothing
// against the table's existence.
bool DatabaseTargetTableExists(const std::string& targetDatabasePath, const std::string& tableName) {
  TDatabaseConnectionEntry entry;
  std::string database, message;
  if (!TryResolveDatabaseTargetPath(targetDatabasePath, entry, database, message)) throw EError(message);
  TDbConnection connection(entry, database);
  connection.SetLockSubject("table \"" + tableName + "\"");
  connection.Connect();
  connection.StartTransaction();
  try {
    connection.Open(connection.ShapeSql(tableName));
  } catch (const EDbLockTimeout&) {
    throw;  // a locked table is there: "no" would make the caller create it again
  } catch (const EDbNoAnswer&) {
    // Without an answer the question stays open, so the error goes to the caller instead of
    // counting as "no".
    throw;
  } catch (const EError&) {
    // Any other error from the query is taken as "no readable table". The failed statement leaves
    // a PostgreSQL transaction unusable, so it is rolled back, not committed.
    connection.Rollback();
    return false;
  }
  connection.Commit();
  return true;
}

bool DropDatabaseTablePath(const std::string& tablePath, std::string& statusMessage) {
  TDatabaseConnectionEntry entry;
  std::string database, table, message;
  if (!TryResolveDatabaseTablePath(tablePath, entry, database, table, message)) throw EError(message);
  TDbConnection connection(entry, database);
  connection.SetLockSubject("table \"" + table + "\"");
  connection.Connect();
  connection.StartTransaction();
  connection.Exec("drop table " + connection.Quote(table));
  connection.Commit();
  // The message is set after the commit, so a drop that throws leaves the caller's text as it was.
  statusMessage = "Dropped table \"" + table + "\".";
  return true;
}

}  // namespace tarvon::t3
