#include "TarvonDbLocationScheme.h"

#include "TarvonDbConnections.h"
#include "TarvonDbListings.h"
#include "TarvonDbTransfer.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationScheme.h"

namespace tarvon::t3 {

namespace {

class TDatabaseLocationScheme : public ILocationScheme {
public:
  std::string NormalizePath(const std::string& path) const override { return NormalizeDatabasePath(path); }
  std::string ParentPath(const std::string& normalizedPath) const override {
    return ParentDatabasePath(normalizedPath);
  }
  std::string DisplayName(const std::string& path) const override { return DatabasePathDisplayName(path); }
  TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t*) override {
    return ListDatabaseEntries(normalizedPath);
  }
  // A table to a local file is an export (".sql" gives a script, anything
  // else CSV); a local ".csv" or ".sql" file into a connection or database is
  // an import or a script run.
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    std::string message;
    if (TLocation::Parse(sourcePath).IsDatabase()) {
      if (TLocation::Parse(targetPath).IsDatabase()) throw EError("Copy tables between databases from the pane's copy command.");
      return ExportDatabaseTableToFile(sourcePath, targetPath,
                                       EndsWith(ToLowerAscii(targetPath), ".sql") ? TDatabaseTableExportFormat::dtefSQL
                                                                                  : TDatabaseTableExportFormat::dtefCSV,
                                       message);
    }
    const std::string target = ContainerOf(targetPath);
    if (EndsWith(ToLowerAscii(sourcePath), ".csv")) return ImportCsvFileToDatabase(sourcePath, target, "", message);
    if (EndsWith(ToLowerAscii(sourcePath), ".sql")) return ExecuteSqlFileInDatabase(sourcePath, target, message);
    throw EError("Only .csv and .sql files can be copied into a database: " + sourcePath);
  }
  std::string DownloadPathToTemp(const std::string& path) override {
    TTempPath file(CreateTempFile("tarvon-db-", ".csv"));
    std::string message;
    ExportDatabaseTableToFile(path, file.Path(), TDatabaseTableExportFormat::dtefCSV, message,
                              TDatabaseExportPublish::depOwnFile);
    return file.Release();
  }

private:
  // The router names the item to create ("db:/k/table/x"); the import goes
  // into the connection or database that holds it.
  static std::string ContainerOf(const std::string& path) {
    std::string key, database, table;
    TDatabasePathKind kind;
    if (ParseDatabasePath(path, key, kind, database, table) && kind == TDatabasePathKind::dpkTable)
      return ParentDatabasePath(path);
    return path;
  }
};

}  // namespace

void RegisterDatabaseLocationScheme() {
  RegisterLocationScheme(TLocationSchemeKind::lskDatabase, std::make_shared<TDatabaseLocationScheme>());
}

}  // namespace tarvon::t3
