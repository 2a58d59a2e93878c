#include "OdbcSqliteFiles.h"

#include "FileIo.h"
#include "Sqlite.h"
#include "Strings.h"

#include <algorithm>
#include <odbcinst.h>
#include <sys/stat.h>

namespace tarvon {

namespace {

struct TAttribute {
  std::string Key, Value;
};

// The attributes as the driver manager reads them: "key=value" pairs split
// at ";", a value in braces running to its closing brace ("}}" standing for
// one), the key without its surrounding blanks.
std::vector<TAttribute> ManagerAttributes(const std::string& text) {
  std::vector<TAttribute> attributes;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ';') {
      ++at;
      continue;
    }
    const std::size_t equals = text.find('=', at);
    const std::size_t semicolon = text.find(';', at);
    if (equals == std::string::npos || equals > semicolon) {
      at = semicolon == std::string::npos ? text.size() : semicolon + 1;
      continue;
    }
    TAttribute attribute{Trim(text.substr(at, equals - at)), ""};
    at = equals + 1;
    if (at < text.size() && text[at] == '{') {
      for (++at; at < text.size(); ++at) {
        if (text[at] == '}') {
          if (at + 1 < text.size() && text[at + 1] == '}') {
            attribute.Value += '}';
            ++at;
            continue;
          }
          ++at;
          break;
        }
        attribute.Value += text[at];
      }
      at = std::min(text.find(';', at), text.size());
    } else {
      const std::size_t end = std::min(text.find(';', at), text.size());
      attribute.Value = text.substr(at, end - at);
      at = end;
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

// The values of key as SQLite's driver reads them: the string split at every
// ";" (braces mean nothing to it), the key matched as it stands, the value
// to the next ";". The driver takes the first; every one is given.
std::vector<std::string> DriverValues(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ';') ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    const std::size_t end = std::min(text.find(';', equals), text.size());
    if (EqualsIgnoreCase(text.substr(at, equals - at), key)) values.push_back(text.substr(equals + 1, end - equals - 1));
    at = end;
  }
  return values;
}

std::vector<std::string> ManagerValues(const std::vector<TAttribute>& attributes, const char* key) {
  std::vector<std::string> values;
  for (const TAttribute& attribute : attributes)
    if (EqualsIgnoreCase(attribute.Key, key)) values.push_back(attribute.Value);
  return values;
}

std::string ProfileString(const std::string& section, const char* key, const char* file) {
  char value[4096] = {};
  if (::SQLGetPrivateProfileString(section.c_str(), key, "", value, sizeof value, file) < 0) return "";
  return value;
}

std::string FileDataSourceString(const std::string& file, const char* key) {
  char value[4096] = {};
  WORD length = 0;
  if (!::SQLReadFileDSN(file.c_str(), "ODBC", key, value, sizeof value, &length)) return "";
  return value;
}

// Whether the driver (a name of odbcinst.ini, or its library's path) is
// SQLite's: its name or its library's file name says so.
bool IsSqliteDriver(const std::string& driver) {
  if (ContainsIgnoreCase(driver, "sqlite")) return true;
  if (driver.empty() || driver.find('/') != std::string::npos) return false;
  for (const char* key : {"Driver64", "Driver"})
    if (ContainsIgnoreCase(ExtractFileName(ProfileString(driver, key, "odbcinst.ini")), "sqlite")) return true;
  return false;
}

// Whether the path names an existing folder (links followed).
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void AddUnique(std::vector<std::string>& to, const std::vector<std::string>& values) {
  for (const std::string& value : values)
    if (std::find(to.begin(), to.end(), value) == to.end()) to.push_back(value);
}

// A driver's name and library need not say that it is SQLite's: what
// another driver's values name is looked at too (which only reads), also
// a file that SQLite's driver would make (missing) or start (empty). Only a
// folder there is left out: it is the database of no SQLite, and another
// engine's database name may well match a folder of the current one.
std::vector<std::string> SqliteFiles(const std::vector<std::string>& drivers, const std::vector<std::string>& values) {
  const bool sqliteDriver = std::any_of(drivers.begin(), drivers.end(), IsSqliteDriver);
  std::vector<std::string> files;
  for (const std::string& value : values)
    for (const std::string& file : SqliteFilesOfName(value))
      if (sqliteDriver || !IsFolder(file)) AddUnique(files, {file});
  return files;
}

// The driver and database of a data source of odbc.ini; a name that is not
// there stands for the "DEFAULT" source, as the driver manager takes it.
void AddDataSource(const std::string& source, std::vector<std::string>& drivers, std::vector<std::string>& values) {
  const std::string driver = ProfileString(source, "Driver", "odbc.ini");
  if (driver.empty() && !EqualsIgnoreCase(source, "DEFAULT")) AddDataSource("DEFAULT", drivers, values);
  AddUnique(drivers, {driver});
  AddUnique(values, {ProfileString(source, "Database", "odbc.ini")});
}

}  // namespace

std::vector<std::string> OdbcSqliteFilesOfConnectionString(const std::string& connectionString) {
  const std::vector<TAttribute> attributes = ManagerAttributes(connectionString);
  std::vector<std::string> sources = ManagerValues(attributes, "DSN");
  AddUnique(sources, DriverValues(connectionString, "DSN"));
  std::vector<std::string> drivers = ManagerValues(attributes, "DRIVER");
  const std::vector<std::string> fileSources = ManagerValues(attributes, "FILEDSN");
  if (sources.empty() && drivers.empty() && fileSources.empty()) sources.push_back("DEFAULT");
  std::vector<std::string> values = ManagerValues(attributes, "DATABASE");
  AddUnique(values, DriverValues(connectionString, "Database"));
  for (const std::string& source : sources) AddDataSource(source, drivers, values);
  for (const std::string& file : fileSources) {
    AddUnique(drivers, {FileDataSourceString(file, "DRIVER")});
    AddUnique(values, {FileDataSourceString(file, "DATABASE")});
  }
  return SqliteFiles(drivers, values);
}

std::vector<std::string> OdbcSqliteFilesOfDataSource(const std::string& dataSource) {
  std::vector<std::string> drivers, values;
  AddDataSource(dataSource, drivers, values);
  return SqliteFiles(drivers, values);
}

void CheckOdbcSqliteFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) CheckSqliteCompanionFiles(file);
}

}  // namespace tarvon
