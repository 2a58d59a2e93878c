#include "HostMetadataController.h"

#include "HostBootstrap.h"
#include "HostMetadataRepository.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsMetadataService.h"

namespace tarvon::fs {

void THostMetadataController::HandleMetadataOpen(const std::string& requestFile, const std::string& responseFile,
                                                 const std::string& databasePath) {
  // Opening creates the item records of paths not indexed yet, where the
  // index can be written; one that cannot is only read, and such paths come
  // without records (their save is refused as any write is).
  const bool writable = THostBootstrap::IndexIsWritable(databasePath);
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, writable);
  TFSMetadataLoadRequest request = TFSHostContract::LoadMetadataLoadRequestFromFile(requestFile);
  database.Start();
  TFSMetadataLoadResponse response;
  response.DatabasePath = databasePath;
  response.SchemaVersion = FS_SCHEMA_VERSION;
  THostMetadataRepository repository(database.Db(), writable);
  TFSMetadataService(repository).LoadEditorSession(request, response);
  database.Commit();
  TFSHostContract::SaveMetadataLoadResponseToFile(response, responseFile);
}

void THostMetadataController::HandleMetadataSave(const std::string& requestFile, const std::string& responseFile,
                                                 const std::string& databasePath) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(databasePath, true);
  // Read before the write lock is taken: a save that waits on a scan then
  // holds the index no longer than its own rows take.
  TFSMetadataSaveRequest request = TFSHostContract::LoadMetadataSaveRequestFromFile(requestFile);
  database.Start();
  TFSMetadataSaveResponse response;
  response.Session.DatabasePath = databasePath;
  response.Session.SchemaVersion = FS_SCHEMA_VERSION;
  THostMetadataRepository repository(database.Db());
  TFSMetadataService(repository).SaveEditorSession(request, response);
  database.Commit();
  TFSHostContract::SaveMetadataSaveResponseToFile(response, responseFile);
}

}  // namespace tarvon::fs
