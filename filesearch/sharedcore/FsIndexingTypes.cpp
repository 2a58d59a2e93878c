/*
 * Holds the texts of the indexing enums and, in the database build, the names a root is shown
 * under. The enum functions convert through one text table per enum, and VirtualRootPath builds on
 * DisplayName.
 */
#include "FsIndexingTypes.h"

#include "base/EnumText.h"
#include "base/FileIo.h"
#include "base/Strings.h"

namespace tarvon::fs {

namespace {
// The texts stand in the order of the enum's values, as in the two tables below; a new value needs
// its text at the same position.
const char* const kScanStates[] = {"idle", "running", "completed", "failed"};
#if FS_DATABASE_ROOTS
const char* const kSourceKinds[] = {"filesystem", "database"};
const char* const kDatabaseEngines[] = {"sqlite", "mysql", "odbc"};
#endif
}  // namespace

std::string FsScanStateToString(TFSScanState value) { return EnumToText(kScanStates, value); }
TFSScanState FsScanStateFromString(const std::string& text) { return EnumFromText<TFSScanState>(kScanStates, text); }

#if FS_DATABASE_ROOTS
std::string FsIndexedRootSourceKindToString(TFSIndexedRootSourceKind value) { return EnumToText(kSourceKinds, value); }
TFSIndexedRootSourceKind FsIndexedRootSourceKindFromString(const std::string& text) {
  return EnumFromText<TFSIndexedRootSourceKind>(kSourceKinds, text);
}
std::string FsDatabaseEngineToString(TFSDatabaseEngine value) { return EnumToText(kDatabaseEngines, value); }
TFSDatabaseEngine FsDatabaseEngineFromString(const std::string& text) {
  return EnumFromText<TFSDatabaseEngine>(kDatabaseEngines, text);
}

std::string TFSIndexedRoot::DisplayName() const {
  std::string name = Trim(ConnectionName);
  if (!name.empty()) return name;
  if (IsDatabaseRoot()) {
    if (!Trim(DatabaseName).empty()) return Trim(DatabaseName);
    if (!Trim(DatabasePath).empty()) return ExtractFileName(DatabasePath);
  }
  return RootPath;
}

std::string TFSIndexedRoot::VirtualRootPath() const {
  return IsDatabaseRoot() ? "db://" + DisplayName() : RootPath;
}
#endif

}  // namespace tarvon::fs
