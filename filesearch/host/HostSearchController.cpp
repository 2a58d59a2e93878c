#include "HostSearchController.h"

#include "HostBootstrap.h"
#include "HostSearchRepository.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsSearchService.h"

#include <memory>

namespace tarvon::fs {

void THostSearchController::HandleSearch(const std::string& requestFile, const std::string& responseFile,
                                         const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, false);
  // A search reads most pages once: a small page cache reuses its buffers,
  // where a large one grows the heap page by page (each new page a fault).
  database.Db().Execute("PRAGMA cache_size = -2048");
  database.Start();
  TFSSearchRequest request = TFSHostContract::LoadSearchRequestFromFile(requestFile);
  TFSSearchResponse response;
  std::unique_ptr<TFSSqliteSearchRepository> repository;
  if (kFsDatabaseRoots) repository = std::make_unique<THostSearchRepository>(database.Db());
  else repository = std::make_unique<TFSSqliteSearchRepository>(database.Db());
  TFSSearchService service(*repository);
  service.ExecuteSearch(request, response);
  database.Commit();
  TFSHostContract::SaveSearchResponseToFile(response, responseFile);
}

}  // namespace tarvon::fs
