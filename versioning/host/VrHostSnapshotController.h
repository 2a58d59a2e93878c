#pragma once
#include "VrHostCommandLine.h"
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

  // Registers the six handlers above.
  static void RegisterHandlers(TVrHostHandlerRegistry& registry);
};

}  // namespace tarvon::vr
