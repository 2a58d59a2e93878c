#include "VrHostSnapshotController.h"

#include "VrHostBootstrap.h"
#include "VrHostLocalStorage.h"
#include "VrHostRestoreExecutor.h"
#include "VrHostSnapshotRepository.h"
#include "VrHostStorageResolver.h"
#include "base/FileIo.h"
#include "versioning/sharedcore/VrAppPaths.h"
#include "versioning/sharedcore/VrHistoryService.h"
#include "versioning/sharedcore/VrHostContract.h"
#include "versioning/sharedcore/VrIntegrationService.h"
#include "versioning/sharedcore/VrRestoreService.h"
#include "versioning/sharedcore/VrVersionService.h"

#include <functional>
#include <memory>

namespace tarvon::vr {

namespace {

// The common frame of a handler: database first (so a missing request file
// fails after the database exists), then the request, the work and the
// response; the database is closed (uncommitted work rolled back) on every way out.
template <class TRequest, class TResponse>
void RunHandler(const TVrHostCommandLine& commandLine, TRequest (*loadRequest)(const std::string&),
                void (*saveResponse)(const TResponse&, const std::string&),
                const std::function<TResponse(TVrHostDatabase&, const TRequest&)>& work) {
  TVrHostDatabase database = TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath);
  TRequest request = loadRequest(commandLine.RequestFileName);
  TResponse response = work(database, request);
  saveResponse(response, commandLine.ResponseFileName);
  database.Close();
}

std::shared_ptr<TVrHostSnapshotRepository> MakeRepository(TVrHostDatabase& database) {
  return std::make_shared<TVrHostSnapshotRepository>(database.Connection(), database.Transaction());
}

}  // namespace

void TVrHostSnapshotController::HandleSelectionResolve(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrSelectionResolveRequest, TVrSelectionResolveResponse>(
      commandLine, &TVrHostContract::LoadSelectionResolveRequestFromFile,
      &TVrHostContract::SaveSelectionResolveResponseToFile,
      [](TVrHostDatabase& database, const TVrSelectionResolveRequest& request) {
        return TVrIntegrationService(MakeRepository(database)).ResolveSelection(request);
      });
}

void TVrHostSnapshotController::HandleSnapshotCreate(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrVersionCreateRequest, TVrVersionCreateResponse>(
      commandLine, &TVrHostContract::LoadSnapshotCreateRequestFromFile,
      &TVrHostContract::SaveSnapshotCreateResponseToFile,
      [&commandLine](TVrHostDatabase& database, const TVrVersionCreateRequest& request) {
        const std::string storageRoot = TVrAppPaths::ResolveStorageRootForDatabase(commandLine.DatabasePath);
        const std::string owner = ExpandFileName(commandLine.DatabasePath);
        std::shared_ptr<TVrHostSnapshotRepository> repository = MakeRepository(database);
        TVrHostLocalStorage::SweepLeftovers(storageRoot, owner, [&repository](const std::string& folder) {
          return repository->IsVersionFolderRecorded(folder);
        });
        std::shared_ptr<IVrVersionStorage> storage =
            TVrHostStorageResolver::ResolveForSnapshot(request, storageRoot, owner);
        return TVrVersionService(repository, storage).CreateSnapshot(request);
      });
}

void TVrHostSnapshotController::HandleVersionSetsList(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrHistoryListRequest, TVrHistoryListResponse>(
      commandLine, &TVrHostContract::LoadVersionSetListRequestFromFile,
      &TVrHostContract::SaveVersionSetListResponseToFile,
      [](TVrHostDatabase& database, const TVrHistoryListRequest& request) {
        return TVrHistoryService(MakeRepository(database)).LoadVersionSets(request);
      });
}

void TVrHostSnapshotController::HandleSnapshotsList(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrVersionListRequest, TVrVersionListResponse>(
      commandLine, &TVrHostContract::LoadSnapshotListRequestFromFile, &TVrHostContract::SaveSnapshotListResponseToFile,
      [](TVrHostDatabase& database, const TVrVersionListRequest& request) {
        return TVrHistoryService(MakeRepository(database)).LoadSnapshots(request);
      });
}

void TVrHostSnapshotController::HandleSnapshotDetails(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrVersionDetailsRequest, TVrVersionDetailsResponse>(
      commandLine, &TVrHostContract::LoadSnapshotDetailsRequestFromFile,
      &TVrHostContract::SaveSnapshotDetailsResponseToFile,
      [](TVrHostDatabase& database, const TVrVersionDetailsRequest& request) {
        return TVrHistoryService(MakeRepository(database)).LoadSnapshotDetails(request);
      });
}

void TVrHostSnapshotController::HandleRestoreExecute(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrRestoreRequest, TVrRestoreResponse>(
      commandLine, &TVrHostContract::LoadRestoreRequestFromFile, &TVrHostContract::SaveRestoreResponseToFile,
      [&commandLine](TVrHostDatabase& database, const TVrRestoreRequest& request) {
        const std::string storageRoot = TVrAppPaths::ResolveStorageRootForDatabase(commandLine.DatabasePath);
        return TVrRestoreService(MakeRepository(database), std::make_shared<TVrHostRestoreExecutor>(storageRoot))
            .ExecuteRestore(request);
      });
}

void TVrHostSnapshotController::RegisterHandlers(TVrHostHandlerRegistry& registry) {
  registry.Register(TVrHostCommand::vhcSelectionResolve, HandleSelectionResolve);
  registry.Register(TVrHostCommand::vhcSnapshotCreate, HandleSnapshotCreate);
  registry.Register(TVrHostCommand::vhcVersionSetsList, HandleVersionSetsList);
  registry.Register(TVrHostCommand::vhcSnapshotsList, HandleSnapshotsList);
  registry.Register(TVrHostCommand::vhcSnapshotDetails, HandleSnapshotDetails);
  registry.Register(TVrHostCommand::vhcRestoreExecute, HandleRestoreExecute);
}

}  // namespace tarvon::vr
