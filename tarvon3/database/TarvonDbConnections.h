#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The database tools' side of the connection entries that the settings record
// holds: the "db:" path grammar, the entries' text forms, keys and validation,
// the unit's own copy of the settings through which every path is resolved,
// and the engine-specific SQL texts. No connection is opened here.
namespace tarvon::t3 {

// "postgresql", "mysql", "odbc"; "sqlite" for every other value. The form of
// the member "engine" in the workspace file.
std::string DatabaseEngineToString(TDatabaseConnectionEngine engine);
// Trimmed, any case: "postgresql" or "postgres", "mysql", "odbc"; anything
// else, the empty text included, is SQLite. Never fails.
TDatabaseConnectionEngine DatabaseEngineFromString(const std::string& text);

// Settings and entries ---------------------------------------------------------

// Stores a full copy of the settings as the database tools' own; the listing
// thread reads it, so the copy is swapped under a lock. Never fails.
void ConfigureDatabaseConnections(const TTarvonAppSettings& settings);
// A copy of what ConfigureDatabaseConnections stored last (defaults before that).
TTarvonAppSettings ConfiguredDatabaseSettings();

int DatabaseConnectionCount(const TTarvonAppSettings& settings);
// The trimmed display name, else a name made of the file, DSN or database and
// host, else "Database"; empty for an index outside the list.
std::string DatabaseConnectionDisplayName(const TTarvonAppSettings& settings, int index);
std::string DatabaseConnectionDisplayName(const TDatabaseConnectionEntry& entry);
// "db:/<key>"; "db:/root" for an index outside the list.
std::string DatabaseConnectionRootPath(const TTarvonAppSettings& settings, int index);
std::string DatabaseConnectionsStatusText(const TTarvonAppSettings& settings);
// First entry whose trimmed key equals the trimmed argument, ASCII case
// ignored; -1 when none.
int FindDatabaseConnectionIndex(const TTarvonAppSettings& settings, const std::string& connectionKey);
// The slug of the display name, with "-2", "-3", ... until no entry of the
// settings has it.
std::string BuildDatabaseConnectionKey(const std::string& displayName, const std::string& host,
                                       const std::string& database, const TTarvonAppSettings& existingSettings);
// Trims the entry's texts, fills the default display name and SSH port and,
// when it passes, assigns a key to an entry without one. False with the
// message that names the first missing field.
bool ValidateDatabaseConnectionEntry(TDatabaseConnectionEntry& entry, const TTarvonAppSettings& existingSettings,
                                     std::string& errorMessage);

// Paths --------------------------------------------------------------------------

enum class TDatabasePathKind : int { dpkUnknown = 0, dpkRoot, dpkConnection, dpkDatabase, dpkTable };

inline constexpr const char* kDatabaseRootPath = "db:/root";

// UTF-8 bytes other than letters, digits and "-._~" as "%xx" (lower case).
std::string PercentEncode(const std::string& text);

// True when the trimmed path begins with "db:" in any letter case.
bool IsDatabaseVirtualPath(const std::string& path);
// True exactly when the path parses to a connection key or the root; the
// outputs are empty (kind dpkUnknown) when it does not parse.
bool ParseDatabasePath(const std::string& path, std::string& connectionKey, TDatabasePathKind& kind,
                       std::string& databaseName, std::string& tableName);
std::string BuildDatabaseConnectionPath(const std::string& connectionKey);
std::string BuildDatabaseNamePath(const std::string& connectionKey, const std::string& databaseName);
std::string BuildDatabaseTablePath(const std::string& connectionKey, const std::string& tableName);
std::string BuildDatabaseTablePath(const std::string& connectionKey, const std::string& databaseName,
                                   const std::string& tableName);
std::string NormalizeDatabasePath(const std::string& path);
std::string ParentDatabasePath(const std::string& path);
std::string DatabasePathDisplayName(const std::string& path);
bool DatabasePathShowsDatabases(const std::string& path);
bool DatabasePathShowsTables(const std::string& path);

// A name between double quotes for messages; a name that is not UTF-8 (a
// SQLite table keeps whatever bytes it was given) is shown with its bad
// bytes replaced and then its bytes in hex, so that two look-alikes differ.
std::string QuotedDatabaseName(const std::string& name);

// Both resolvers read the unit's settings copy. A table name that is not
// UTF-8 is refused (no driver can send it unchanged). On failure the entry is empty
// and the message says why; on success the message is empty.
bool TryResolveDatabaseTablePath(const std::string& path, TDatabaseConnectionEntry& entry, std::string& databaseName,
                                 std::string& tableName, std::string& errorMessage);
bool TryResolveDatabaseTargetPath(const std::string& path, TDatabaseConnectionEntry& entry, std::string& databaseName,
                                  std::string& errorMessage);

// Engine SQL ---------------------------------------------------------------------

// A copy whose DatabaseName is the trimmed override, else the entry's own,
// else "postgres" (PostgreSQL) or "information_schema" (MySQL).
TDatabaseConnectionEntry DatabaseEntryWithOverride(const TDatabaseConnectionEntry& entry,
                                                   const std::string& databaseName);
// Empty for SQLite, which has no database list.
std::string DatabaseListSql(TDatabaseConnectionEngine engine);
std::string TableListSql(TDatabaseConnectionEngine engine);
// Back-ticks for MySQL, double quotes otherwise; inner quote characters doubled.
std::string QuoteSqlIdentifierPart(const std::string& value, TDatabaseConnectionEngine engine);
// The name quoted as one part; for PostgreSQL, whose listing names tables
// schema.table, the schema before the first "." and the table after it are
// quoted apart (an empty one left out).
std::string QuoteSqlIdentifier(const std::string& value, TDatabaseConnectionEngine engine);
// One page (limit 1..5000, 500 when below 1; offset at least 0). ODBC speaks
// only "top" for its first page and throws EError for a later one.
std::string DatabaseTableSelectSql(TDatabaseConnectionEngine engine, const std::string& tableName, int limit,
                                   long long offset);
std::string DatabaseTableCountSql(TDatabaseConnectionEngine engine, const std::string& tableName);

extern const char* const kOdbcPagingMessage;

}  // namespace tarvon::t3
