#include "TarvonDbConnections.h"

#include "base/Strings.h"

#include <mutex>

namespace tarvon::t3 {

std::string DatabaseEngineToString(TDatabaseConnectionEngine engine) {
  switch (engine) {
    case TDatabaseConnectionEngine::dcePostgreSQL: return "postgresql";
    case TDatabaseConnectionEngine::dceMySQL: return "mysql";
    case TDatabaseConnectionEngine::dceODBC: return "odbc";
    default: return "sqlite";
  }
}

TDatabaseConnectionEngine DatabaseEngineFromString(const std::string& text) {
  const std::string value = ToLowerAscii(Trim(text));
  if (value == "postgresql" || value == "postgres") return TDatabaseConnectionEngine::dcePostgreSQL;
  if (value == "mysql") return TDatabaseConnectionEngine::dceMySQL;
  if (value == "odbc") return TDatabaseConnectionEngine::dceODBC;
  return TDatabaseConnectionEngine::dceSQLite;
}

bool IsDatabaseVirtualPath(const std::string& path) { return StartsWithIgnoreCase(Trim(path), "db:"); }

namespace {
std::mutex gSettingsMutex;
TTarvonAppSettings& StoredSettings() {
  static TTarvonAppSettings settings;
  return settings;
}
}  // namespace

void ConfigureDatabaseConnections(const TTarvonAppSettings& settings) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  StoredSettings() = settings;
}

TTarvonAppSettings ConfiguredDatabaseSettings() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return StoredSettings();
}

}  // namespace tarvon::t3
