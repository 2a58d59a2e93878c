#pragma once
#include <string>

namespace tarvon::fs {

// The "search" command: reads the search request, ranks the index under the
// request's scope and writes the search response. Opens its own connection
// and closes it whatever happens; writes no response when anything fails.
struct THostSearchController {
  static void HandleSearch(const std::string& requestFile, const std::string& responseFile,
                           const std::string& databasePath);
};

}  // namespace tarvon::fs
