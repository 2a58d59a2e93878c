#pragma once
#include <string>

namespace tarvon::fs {

// Where this build keeps its data. Creates nothing.
struct TFSAppPaths {
  // LocalAppDataDir() + "Tarvon3/Ordane" (Ordane build) or "Tarvon3/FileSearch" (Sorvane build).
  static std::string ResolveDefaultDataDirectory();
  // The data folder + "ordane.db" / "filesearch.db".
  static std::string ResolveDefaultDatabasePath();
};

}  // namespace tarvon::fs
