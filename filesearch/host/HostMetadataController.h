#pragma once
#include <string>

namespace tarvon::fs {

// The metadata editor's commands. Each runs in one transaction on its own
// connection: a run that fails writes no response and leaves the index as
// it was.
struct THostMetadataController {
  static void HandleMetadataOpen(const std::string& requestFile, const std::string& responseFile,
                                 const std::string& databasePath);
  static void HandleMetadataSave(const std::string& requestFile, const std::string& responseFile,
                                 const std::string& databasePath);
};

}  // namespace tarvon::fs
