#pragma once
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The database tools' side of the connection entries that the settings record
// holds: the engine's text forms and the unit's own copy of the settings.
namespace tarvon::t3 {

// "postgresql", "mysql", "odbc"; "sqlite" for every other value. The form of
// the member "engine" in the workspace file.
std::string DatabaseEngineToString(TDatabaseConnectionEngine engine);
// Trimmed, any case: "postgresql" or "postgres", "mysql", "odbc"; anything
// else, the empty text included, is SQLite. Never fails.
TDatabaseConnectionEngine DatabaseEngineFromString(const std::string& text);

// True when the trimmed path begins with "db:" in any letter case.
bool IsDatabaseVirtualPath(const std::string& path);

// Stores a full copy of the settings as the database tools' own; the listing
// thread reads it, so the copy is swapped under a lock. Never fails.
void ConfigureDatabaseConnections(const TTarvonAppSettings& settings);
// A copy of what ConfigureDatabaseConnections stored last (defaults before that).
TTarvonAppSettings ConfiguredDatabaseSettings();

}  // namespace tarvon::t3
