/*
 * Builds the default data folder and database path by joining names fixed at compile time onto the
 * application-data folder.
 */
#include "FsAppPaths.h"

#include "FsBuild.h"
#include "base/AppDirs.h"
#include "base/FileIo.h"

namespace tarvon::fs {

std::string TFSAppPaths::ResolveDefaultDataDirectory() { return JoinPath(LocalAppDataDir(), kFsDataFolder); }

std::string TFSAppPaths::ResolveDefaultDatabasePath() {
  return JoinPath(ResolveDefaultDataDirectory(), kFsDatabaseFileName);
}

}  // namespace tarvon::fs
