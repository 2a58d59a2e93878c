#pragma once
#include <string>

namespace tarvon::vr {

// Where the versioning service keeps its data; the worker and both clients
// use the same answers. Creates nothing.
struct TVrAppPaths {
  // LocalAppDataDir() + "/Tarvon3/Versioning".
  static std::string ResolveDefaultDataDirectory();
  // The data folder + "/versioning.db".
  static std::string ResolveDefaultDatabasePath();
  // The data folder + "/snapshots".
  static std::string ResolveDefaultStorageRoot();
  // "snapshots" beside the database (its path made absolute first), so a
  // database given with --db keeps its versions next to it.
  static std::string ResolveStorageRootForDatabase(const std::string& databasePath);
};

}  // namespace tarvon::vr
