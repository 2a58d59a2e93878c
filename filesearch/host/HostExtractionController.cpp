/*
 * Answers item-details by loading the request, reading the item inside one transaction and writing
 * the response file only after the commit, so the transaction is not held open during that write
 * and a failed commit leaves no answer.
 */
#include "HostExtractionController.h"

#include "HostBootstrap.h"
#include "HostExtractionRepository.h"
#include "filesearch/sharedcore/FsHostContract.h"

namespace tarvon::fs {

void THostExtractionController::HandleItemDetails(const std::string& requestFile, const std::string& responseFile,
                                                  const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  database.Start();
  TFSItemDetailsRequest request = TFSHostContract::LoadItemDetailsRequestFromFile(requestFile);
  TFSItemDetailsResponse response = THostExtractionRepository(database.Db()).LoadItemDetails(request.ItemId);
  database.Commit();
  TFSHostContract::SaveItemDetailsResponseToFile(response, responseFile);
}

}  // namespace tarvon::fs
