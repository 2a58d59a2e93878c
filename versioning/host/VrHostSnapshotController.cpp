/*
 * Answers the worker's commands on selections, snapshots, restores, tracked sets and credential
 * profiles. Each handler passes RunHandler a loader, a saver and a piece of work; RunHandler opens
 * the database, reads the request file, runs the work and writes the response file. The work
 * builds a short-lived service over a repository that uses the handler's own connection and
 * transaction, so its steps see one another's changes. Both ways of making a version end in
 * CreateVersion, which sweeps leftovers of dead runs before it stores anything. RegisterHandlers
 * ties the commands to the handlers.
 */
#include "VrHostSnapshotController.h"

#include "VrHostBootstrap.h"
#include "VrHostLocalStorage.h"
#include "VrHostRestoreExecutor.h"
#include "VrHostRuntimeStateStore.h"
#include "VrHostSnapshotRepository.h"
#include "VrHostStorageResolver.h"
#include "base/FileIo.h"
#include "versioning/sharedcore/VrAppPaths.h"
#include "versioning/sharedcore/VrCredentialProfileService.h"
#include "versioning/sharedcore/VrHistoryService.h"
#include "versioning/sharedcore/VrHostContract.h"
#include "versioning/sharedcore/VrIntegrationService.h"
#include "versioning/sharedcore/VrRestoreService.h"
#include "versioning/sharedcore/VrTrackedSetService.h"
#include "versioning/sharedcore/VrVersionService.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarvon::vr {

namespace {

// The common frame of a handler: database first (so a missing request file
// fails after the database exists), then the request, the work and the
// response; a request value its field cannot hold (a number out of range) is
// refused in the response, and nothing is done; the database is closed (uncommitted work rolled back) on every way out.
template <class TRequest, class TResponse>
void RunHandler(const TVrHostCommandLine& commandLine, TRequest (*loadRequest)(const std::string&),
                void (*saveResponse)(const TResponse&, const std::string&),
                const std::function<TResponse(TVrHostDatabase&, const TRequest&)>& work) {
  TVrHostDatabase database = TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath);
  // Stays empty when the loader refuses a value, which is how the work below knows to stand aside.
  std::optional<TRequest> request;
  TResponse response;
  try {
    // Only a refused member value becomes a response. Any other exception, such as one for an
    // unreadable request file, passes through to the caller, and no response file is written.
    request = loadRequest(commandLine.RequestFileName);
  } catch (const EVrMemberValue& refused) {
    response.Message = "Request failed validation.";
    // The response is still fresh here, so the refusal is its one validation error. Its other
    // fields keep the defaults of the response type.
    response.ValidationErrors.push_back(refused.what());
  }
  if (request) response = work(database, *request);
  // Written for a refused request too, so the caller finds the reason in the file. If the save
  // throws, the work has already run, and what it committed is not undone here.
  saveResponse(response, commandLine.ResponseFileName);
  // Nothing in this frame commits: a change that must last has to be committed by the work before
  // it returns.
  database.Close();
}

// Each call makes a new repository, but over the same connection and transaction, so two of them
// made within one handler do not work apart from each other.
std::shared_ptr<TVrHostSnapshotRepository> MakeRepository(TVrHostDatabase& database) {
  return std::make_shared<TVrHostSnapshotRepository>(database.Connection(), database.Transaction());
}

TVrTrackedSetService TrackedSetService(TVrHostDatabase& database) {
  // One repository fills both of the service's parameters, so both roles share one object and its
  // state.
  std::shared_ptr<TVrHostSnapshotRepository> repository = MakeRepository(database);
  return TVrTrackedSetService(repository, repository);
}

TVrCredentialProfileService CredentialProfileService(TVrHostDatabase& database) {
  return TVrCredentialProfileService(MakeRepository(database));
}

// A running runtime picks up a changed tracked set on its next pass; a
// refused change asks nothing of it.
TVrTrackedSetResponse ReloadWhenSaved(TVrHostDatabase& database, TVrTrackedSetResponse response) {
  // The service has finished by now, as its response is the argument. The request goes through the
  // same connection and transaction as the change, and the response is handed back unaltered.
  if (response.Success) TVrHostRuntimeStateStore(database.Connection(), database.Transaction()).RequestReloadIfActive();
  return response;
}

// Tells a sweep whether a version folder is in the database. The answer decides what is deleted:
// for an S3 pending file, true removes only the file and keeps the uploaded objects, while false
// deletes the objects it lists as well. The repository is asked anew at each call, and the
// captured pointer keeps it alive as long as the function is held; the database must still be open
// then.
std::function<bool(const std::string&)> IsRecordedIn(const std::shared_ptr<TVrHostSnapshotRepository>& repository) {
  return [repository](const std::string& folder) { return repository->IsVersionFolderRecorded(folder); };
}

}  // namespace

void TVrHostSnapshotController::SweepStoreLeftovers(const std::string& databasePath, TVrHostDatabase& database) {
  // The owner is the expanded database path, formed just as in CreateVersion. The S3 mirror
  // compares owners as plain text, so two spellings of one path would count as two databases, and
  // the leftovers of one would be passed over by the other.
  TVrHostLocalStorage::SweepLeftovers(TVrAppPaths::ResolveStorageRootForDatabase(databasePath),
                                      ExpandFileName(databasePath), IsRecordedIn(MakeRepository(database)));
}

// Makes one version for a ready request, whether it came straight from a request file or was built
// from a tracked set. The order is: sweep the local store, resolve the storage the request asks
// for, sweep that storage, then create the snapshot.
TVrVersionCreateResponse TVrHostSnapshotController::CreateVersion(const std::string& databasePath,
                                                                  TVrHostDatabase& database,
                                                                  const TVrVersionCreateRequest& request) {
  const std::string storageRoot = TVrAppPaths::ResolveStorageRootForDatabase(databasePath);
  const std::string owner = ExpandFileName(databasePath);
  std::shared_ptr<TVrHostSnapshotRepository> repository = MakeRepository(database);
  // Comes before the storage is resolved, so the local store is swept whatever kind of storage the
  // request names, and even when resolving it throws.
  SweepStoreLeftovers(databasePath, database);
  std::shared_ptr<IVrVersionStorage> storage = TVrHostStorageResolver::ResolveForSnapshot(request, storageRoot, owner);
  // A second sweep, as the first knows only the local store. The S3 mirror's own sweep settles
  // just its pending upload files, and needs the endpoint and bucket that the resolved storage
  // holds. With both sweeps ahead of the snapshot, they never meet files of the version made
  // below.
  storage->SweepLeftovers(IsRecordedIn(repository));
  return TVrVersionService(repository, storage).CreateSnapshot(request);
}

void TVrHostSnapshotController::HandleSelectionResolve(const TVrHostCommandLine& commandLine) {
  // The two types are spelled out because a lambda does not let the compiler deduce them through
  // the std::function parameter; the other handlers do the same.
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
        // Capturing the command line by reference holds because RunHandler calls the work before
        // it returns and does not keep it.
        return CreateVersion(commandLine.DatabasePath, database, request);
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
        // The service gets the repository alone; no storage is resolved for the history commands.
        return TVrHistoryService(MakeRepository(database)).LoadSnapshotDetails(request);
      });
}

void TVrHostSnapshotController::HandleRestoreExecute(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrRestoreRequest, TVrRestoreResponse>(
      commandLine, &TVrHostContract::LoadRestoreRequestFromFile, &TVrHostContract::SaveRestoreResponseToFile,
      [&commandLine](TVrHostDatabase& database, const TVrRestoreRequest& request) {
        // The restore looks in the same root that CreateVersion stores under, as both resolve it
        // from the database path. No sweep runs first: leftovers are settled only when a version
        // is made.
        const std::string storageRoot = TVrAppPaths::ResolveStorageRootForDatabase(commandLine.DatabasePath);
        return TVrRestoreService(MakeRepository(database), std::make_shared<TVrHostRestoreExecutor>(storageRoot))
            .ExecuteRestore(request);
      });
}

void TVrHostSnapshotController::HandleTrackedSetsList(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetListRequest, TVrTrackedSetListResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetListRequestFromFile,
      &TVrHostContract::SaveTrackedSetListResponseToFile,
      [](TVrHostDatabase& database, const TVrTrackedSetListRequest& request) {
        return TrackedSetService(database).ListTrackedSets(request);
      });
}

void TVrHostSnapshotController::HandleTrackedSetLoad(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetLoadRequest, TVrTrackedSetResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetLoadRequestFromFile, &TVrHostContract::SaveTrackedSetResponseToFile,
      [](TVrHostDatabase& database, const TVrTrackedSetLoadRequest& request) {
        // Not wrapped in ReloadWhenSaved although the response type is the same: success here
        // means a set was read, not changed, and a running runtime has nothing to pick up.
        return TrackedSetService(database).LoadTrackedSet(request);
      });
}

void TVrHostSnapshotController::HandleTrackedSetSave(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetSaveRequest, TVrTrackedSetResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetSaveRequestFromFile, &TVrHostContract::SaveTrackedSetResponseToFile,
      [](TVrHostDatabase& database, const TVrTrackedSetSaveRequest& request) {
        return ReloadWhenSaved(database, TrackedSetService(database).SaveTrackedSet(request));
      });
}

void TVrHostSnapshotController::HandleTrackedSetDelete(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetDeleteRequest, TVrTrackedSetResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetDeleteRequestFromFile,
      &TVrHostContract::SaveTrackedSetResponseToFile,
      [](TVrHostDatabase& database, const TVrTrackedSetDeleteRequest& request) {
        // A deletion asks for a reload as a save does, so a running runtime does not go on with a
        // set that is gone.
        return ReloadWhenSaved(database, TrackedSetService(database).DeleteTrackedSet(request));
      });
}

void TVrHostSnapshotController::HandleTrackedSetAutoVersion(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetAutoVersionRequest, TVrTrackedSetResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetAutoVersionRequestFromFile,
      &TVrHostContract::SaveTrackedSetResponseToFile,
      [](TVrHostDatabase& database, const TVrTrackedSetAutoVersionRequest& request) {
        // Switching automatic versions on or off is a change to the set, so it takes the same path
        // through ReloadWhenSaved.
        return ReloadWhenSaved(database, TrackedSetService(database).SetTrackedSetAutoVersion(request));
      });
}

// Works in two stages: the tracked set is first turned into an ordinary snapshot request, then
// CreateVersion handles that like any other. A refusal in the first stage returns before any sweep
// or storage work.
void TVrHostSnapshotController::HandleTrackedSetSnapshotCreate(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrTrackedSetVersionRequest, TVrVersionCreateResponse>(
      commandLine, &TVrHostContract::LoadTrackedSetSnapshotRequestFromFile,
      &TVrHostContract::SaveSnapshotCreateResponseToFile,
      [&commandLine](TVrHostDatabase& database, const TVrTrackedSetVersionRequest& request) {
        // Used only for a refusal: it collects the errors of the first stage, and is dropped when
        // there are none.
        TVrVersionCreateResponse refused;
        std::optional<TVrVersionCreateRequest> version =
            TrackedSetService(database).BuildSnapshotRequest(request, refused.ValidationErrors);
        // Either sign is enough to refuse. Errors win even when a request was built, and a missing
        // request is refused even when no error was given, which leaves the message with an empty
        // error list.
        if (!refused.ValidationErrors.empty() || !version) {
          refused.Message = "Tracked-set snapshot request failed validation.";
          return refused;
        }
        // Ends the transaction in which the tracked set was read before the longer work of storing
        // files begins. A failure in CreateVersion can therefore not roll back what came before
        // it; the refusal above returns without this commit.
        database.Transaction().Commit();
        return CreateVersion(commandLine.DatabasePath, database, *version);
      });
}

void TVrHostSnapshotController::HandleCredentialProfilesList(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrCredentialProfileListRequest, TVrCredentialProfileListResponse>(
      commandLine, &TVrHostContract::LoadCredentialProfileListRequestFromFile,
      &TVrHostContract::SaveCredentialProfileListResponseToFile,
      [](TVrHostDatabase& database, const TVrCredentialProfileListRequest& request) {
        return CredentialProfileService(database).ListCredentialProfiles(request);
      });
}

void TVrHostSnapshotController::HandleCredentialProfileLoad(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrCredentialProfileLoadRequest, TVrCredentialProfileResponse>(
      commandLine, &TVrHostContract::LoadCredentialProfileLoadRequestFromFile,
      &TVrHostContract::SaveCredentialProfileResponseToFile,
      [](TVrHostDatabase& database, const TVrCredentialProfileLoadRequest& request) {
        return CredentialProfileService(database).LoadCredentialProfile(request);
      });
}

void TVrHostSnapshotController::HandleCredentialProfileSave(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrCredentialProfileSaveRequest, TVrCredentialProfileResponse>(
      commandLine, &TVrHostContract::LoadCredentialProfileSaveRequestFromFile,
      &TVrHostContract::SaveCredentialProfileResponseToFile,
      [](TVrHostDatabase& database, const TVrCredentialProfileSaveRequest& request) {
        // Unlike a tracked-set change, a saved or deleted profile sends no reload request to a
        // running runtime from here.
        return CredentialProfileService(database).SaveCredentialProfile(request);
      });
}

void TVrHostSnapshotController::HandleCredentialProfileDelete(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrCredentialProfileDeleteRequest, TVrCredentialProfileResponse>(
      commandLine, &TVrHostContract::LoadCredentialProfileDeleteRequestFromFile,
      &TVrHostContract::SaveCredentialProfileResponseToFile,
      [](TVrHostDatabase& database, const TVrCredentialProfileDeleteRequest& request) {
        return CredentialProfileService(database).DeleteCredentialProfile(request);
      });
}

void TVrHostSnapshotController::HandleCredentialProfileHealth(const TVrHostCommandLine& commandLine) {
  RunHandler<TVrCredentialProfileHealthRequest, TVrCredentialProfileHealthResponse>(
      commandLine, &TVrHostContract::LoadCredentialProfileHealthRequestFromFile,
      &TVrHostContract::SaveCredentialProfileHealthResponseToFile,
      [](TVrHostDatabase& database, const TVrCredentialProfileHealthRequest& request) {
        return CredentialProfileService(database).CheckCredentialProfileHealth(request);
      });
}

// A new command needs a line here besides its handler. The handlers are passed by bare name, so
// they must be static members that take the command line. CreateVersion and SweepStoreLeftovers
// are not commands: they need a database that is already open.
void TVrHostSnapshotController::RegisterHandlers(TVrHostHandlerRegistry& registry) {
  registry.Register(TVrHostCommand::vhcSelectionResolve, HandleSelectionResolve);
  registry.Register(TVrHostCommand::vhcSnapshotCreate, HandleSnapshotCreate);
  registry.Register(TVrHostCommand::vhcVersionSetsList, HandleVersionSetsList);
  registry.Register(TVrHostCommand::vhcSnapshotsList, HandleSnapshotsList);
  registry.Register(TVrHostCommand::vhcSnapshotDetails, HandleSnapshotDetails);
  registry.Register(TVrHostCommand::vhcRestoreExecute, HandleRestoreExecute);
  registry.Register(TVrHostCommand::vhcTrackedSetsList, HandleTrackedSetsList);
  registry.Register(TVrHostCommand::vhcTrackedSetLoad, HandleTrackedSetLoad);
  registry.Register(TVrHostCommand::vhcTrackedSetSave, HandleTrackedSetSave);
  registry.Register(TVrHostCommand::vhcTrackedSetDelete, HandleTrackedSetDelete);
  registry.Register(TVrHostCommand::vhcTrackedSetAutoVersion, HandleTrackedSetAutoVersion);
  registry.Register(TVrHostCommand::vhcTrackedSetSnapshotCreate, HandleTrackedSetSnapshotCreate);
  registry.Register(TVrHostCommand::vhcCredentialProfilesList, HandleCredentialProfilesList);
  registry.Register(TVrHostCommand::vhcCredentialProfileLoad, HandleCredentialProfileLoad);
  registry.Register(TVrHostCommand::vhcCredentialProfileSave, HandleCredentialProfileSave);
  registry.Register(TVrHostCommand::vhcCredentialProfileDelete, HandleCredentialProfileDelete);
  registry.Register(TVrHostCommand::vhcCredentialProfileHealth, HandleCredentialProfileHealth);
}

}  // namespace tarvon::vr
