/*
 * Builds the default paths by joining fixed names onto the local application data folder, each
 * from the one above it, so moving the data folder moves the database and snapshots together.
 */
#include "VrAppPaths.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"

namespace tarvon::vr {

std::string TVrAppPaths::ResolveDefaultDataDirectory() { return JoinPath(LocalAppDataDir(), "Tarvon3/Versioning"); }

std::string TVrAppPaths::ResolveDefaultDatabasePath() {
  return JoinPath(ResolveDefaultDataDirectory(), "versioning.db");
}

std::string TVrAppPaths::ResolveDefaultStorageRoot() { return JoinPath(ResolveDefaultDataDirectory(), "snapshots"); }

std::string TVrAppPaths::ResolveStorageRootForDatabase(const std::string& databasePath) {
  std::string folder = ExtractFileDir(ExpandFileName(databasePath));
  // For example, /srv/a/v.db gives /srv/a/snapshots.
  if (folder.empty()) return ResolveDefaultStorageRoot();
  return JoinPath(folder, "snapshots");
}

}  // namespace tarvon::vr
