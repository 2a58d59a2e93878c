#pragma once
#include <string>

namespace tarvon::fs {

// The item-details command: what the index holds of one item, its extraction
// job and result. Opens its own connection and closes it whatever happens.
struct THostExtractionController {
  static void HandleItemDetails(const std::string& requestFile, const std::string& responseFile,
                                const std::string& databasePath);
};

}  // namespace tarvon::fs
