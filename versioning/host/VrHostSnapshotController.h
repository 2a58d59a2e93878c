#pragma once
#include "VrHostBootstrap.h"
#include "VrHostCommandLine.h"
#include "versioning/sharedcore/VrDomainTypes.h"
#include "VrHostHandlerRegistry.h"

namespace tarvon::vr {

// The command handlers of versions, histories, restores and selections. Each one opens
// the database (created when new), reads its request, runs the service on one
// repository over the run's connection, writes the response and closes the
// database. They catch nothing: any error ends the run through the shell (one
// error line, exit code 1, no response file); a refused request is a response
// with "success" false and exit code 0.
class TVrHostSnapshotController {
public:
  TVrHostSnapshotController() = delete;

  static void HandleSelectionResolve(const TVrHostCommandLine& commandLine);
  // The storage is chosen by TVrHostStorageResolver over the snapshot store
  // beside the database.
  static void HandleSnapshotCreate(const TVrHostCommandLine& commandLine);
  static void HandleVersionSetsList(const TVrHostCommandLine& commandLine);
  static void HandleSnapshotsList(const TVrHostCommandLine& commandLine);
  static void HandleSnapshotDetails(const TVrHostCommandLine& commandLine);
  // The restore executor reads the snapshot store beside the database.
  static void HandleRestoreExecute(const TVrHostCommandLine& commandLine);
  static void HandleTrackedSetsList(const TVrHostCommandLine& commandLine);
  static void HandleTrackedSetLoad(const TVrHostCommandLine& commandLine);
  // Save, delete and the automatic-versioning switch ask a running runtime to
  // reload its tracked sets when they succeed.
  static void HandleTrackedSetSave(const TVrHostCommandLine& commandLine);
  static void HandleTrackedSetDelete(const TVrHostCommandLine& commandLine);
  static void HandleTrackedSetAutoVersion(const TVrHostCommandLine& commandLine);
  // A version of a stored tracked set, stored as "version-create" stores one;
  // a set that cannot be versioned is refused with "Tracked-set snapshot
  // request failed validation." (exit code 0).
  static void HandleTrackedSetSnapshotCreate(const TVrHostCommandLine& commandLine);
  static void HandleCredentialProfilesList(const TVrHostCommandLine& commandLine);
  static void HandleCredentialProfileLoad(const TVrHostCommandLine& commandLine);
  static void HandleCredentialProfileSave(const TVrHostCommandLine& commandLine);
  static void HandleCredentialProfileDelete(const TVrHostCommandLine& commandLine);
  static void HandleCredentialProfileHealth(const TVrHostCommandLine& commandLine);

  // A version into the snapshot store beside the database, after reclaiming
  // what killed runs left there (shared with the automatic-versioning runtime).
  static TVrVersionCreateResponse CreateVersion(const std::string& databasePath, TVrHostDatabase& database,
                                                const TVrVersionCreateRequest& request);
  // Reclaims what killed runs of the database left in the snapshot store
  // beside it (TVrHostLocalStorage::SweepLeftovers); best effort.
  static void SweepStoreLeftovers(const std::string& databasePath, TVrHostDatabase& database);

  // Registers the handlers above.
  static void RegisterHandlers(TVrHostHandlerRegistry& registry);
};

}  // namespace tarvon::vr
