#pragma once
#include <string>
#include <vector>

#include "versioning/sharedcore/VrHostContract.h"

namespace tarvon::vr {

// What tells one program's client from another's: the words of the
// "not found" message and where that program looks for VorrelWorker.
struct TVrWorkerClientOptions {
  // Pattern of the error when the worker is missing; "%s" becomes its path.
  std::string NotFoundPattern;
  // Paths relative to ProgramDir, tried in order; the first existing file is
  // the worker. When none exists the last one is taken, so that the missing
  // message names it. Must not be empty.
  std::vector<std::string> Candidates;
  // The folder the candidates start from; empty: the running program's folder.
  std::string ProgramDir;
};

// The link from a client program (VorrelDesk, Tarvon3) to VorrelWorker. Every
// command runs the worker once, waits for it without a time limit, and reads
// its response: a request file written with the contract, a fresh response
// file, "--db" with the user's default database last. Both temporary files
// lie in the private temporary folder, have names no other call can get, and
// are gone when the call returns, whether it succeeded or not.
//
// Errors are EError: the missing worker (NotFoundPattern), a start failure,
// "Host returned a non-zero exit code while <action>." (the worker's own
// message is not read), or the contract reader's error for a response that
// cannot be read. A response with Success false is returned like any other.
//
// No state changes after construction and no locks are taken: an object
// serves one thread at a time, and any number of objects may run at once.
class TVrWorkerClient {
public:
  explicit TVrWorkerClient(const TVrWorkerClientOptions& options);

  const std::string& DatabasePath() const { return FDatabasePath; }
  const std::string& HostExecutablePath() const { return FHostExecutablePath; }

  static std::string ResolveHostExecutablePath(const TVrWorkerClientOptions& options);

  // Runs the worker once with the command word and the files (an empty file
  // name leaves its switch out) and returns its exit code.
  int ExecuteHostCommand(const std::string& command, const std::string& requestFile,
                         const std::string& responseFile) const;
  // Starts the worker with the command word and "--db" and returns at once;
  // the process is left running in its own session and never waited for.
  void StartHostCommandAsync(const std::string& command) const;

  TVrVersionCreateResponse CreateSnapshot(const TVrVersionCreateRequest& request) const;
  TVrHistoryListResponse LoadVersionSets(const TVrHistoryListRequest& request) const;
  TVrVersionListResponse LoadSnapshots(const TVrVersionListRequest& request) const;
  TVrVersionDetailsResponse LoadSnapshotDetails(const TVrVersionDetailsRequest& request) const;
  TVrRestoreResponse ExecuteRestore(const TVrRestoreRequest& request) const;
  TVrSelectionResolveResponse ResolveSelection(const TVrSelectionResolveRequest& request) const;
  TVrCredentialProfileListResponse ListCredentialProfiles(const TVrCredentialProfileListRequest& request) const;
  TVrCredentialProfileResponse LoadCredentialProfile(const TVrCredentialProfileLoadRequest& request) const;
  TVrCredentialProfileHealthResponse CheckCredentialProfileHealth(
      const TVrCredentialProfileHealthRequest& request) const;
  TVrCredentialProfileResponse SaveCredentialProfile(const TVrCredentialProfileSaveRequest& request) const;
  TVrCredentialProfileResponse DeleteCredentialProfile(const TVrCredentialProfileDeleteRequest& request) const;
  TVrTrackedSetListResponse ListTrackedSets(const TVrTrackedSetListRequest& request) const;
  TVrTrackedSetResponse LoadTrackedSet(const TVrTrackedSetLoadRequest& request) const;
  TVrTrackedSetResponse SaveTrackedSet(const TVrTrackedSetSaveRequest& request) const;
  TVrTrackedSetResponse DeleteTrackedSet(const TVrTrackedSetDeleteRequest& request) const;
  TVrVersionCreateResponse CreateTrackedSetSnapshot(const TVrTrackedSetVersionRequest& request) const;
  TVrRuntimeEventsResponse GetRuntimeEvents(const TVrRuntimeEventsRequest& request) const;
  // runtime-status and runtime-stop take no request file.
  TVrRuntimeStatusResponse GetRuntimeStatus() const;
  TVrRuntimeStatusResponse StopRuntime() const;
  void StartRuntime() const { StartHostCommandAsync("runtime-start"); }

private:
  template <class TResponse, class TRequest>
  TResponse Run(const std::string& command, const std::string& action, const TRequest* request,
                void (*save)(const TRequest&, const std::string&), TResponse (*load)(const std::string&)) const;
  void CheckExecutable() const;

  std::string FNotFoundPattern;
  std::string FDatabasePath;
  std::string FHostExecutablePath;
};

}  // namespace tarvon::vr
