/*
 * Turns typed requests into separate runs of the worker program and its answer files back into
 * typed responses. The constructor settles the database path and the worker's path once; the
 * command methods then go through Run, which saves the request to a temporary file, starts the
 * process, checks its exit code and loads the response. The command methods themselves supply just
 * the command word, the phrase used in the error and the matching pair of contract functions.
 * StartHostCommandAsync bypasses Run, because nobody waits for an answer there.
 */
#include "VrWorkerClient.h"

#include <cstdio>

#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/TempFiles.h"
#include "versioning/sharedcore/VrAppPaths.h"

namespace tarvon::vr {

namespace {

// Removes the file when the call leaves, whatever way it leaves.
struct TRemoveOnExit {
  // An empty path means there is nothing to remove, as for a command without a request.
  std::string Path;
  ~TRemoveOnExit() {
    // The result of the removal is ignored: a response file the worker never wrote is already
    // gone, which is no error here.
    if (!Path.empty()) std::remove(Path.c_str());
  }
};

}  // namespace

// A missing worker does not make construction fail. The path is kept as resolved, and the error
// comes with the first command.
TVrWorkerClient::TVrWorkerClient(const TVrWorkerClientOptions& options)
    : FNotFoundPattern(options.NotFoundPattern),
      FDatabasePath(TVrAppPaths::ResolveDefaultDatabasePath()),
      FHostExecutablePath(ResolveHostExecutablePath(options)) {}

// Joins each candidate to the base folder and expands it, so "../host/VorrelWorker" under
// /opt/app/bin becomes /opt/app/host/VorrelWorker. The order of the candidates is their priority.
std::string TVrWorkerClient::ResolveHostExecutablePath(const TVrWorkerClientOptions& options) {
  const std::string base = options.ProgramDir.empty() ? ExecutableDir() : options.ProgramDir;
  std::string candidate;
  for (const std::string& relative : options.Candidates) {
    candidate = ExpandFileName(JoinPath(base, relative));
    if (FileExists(candidate)) return candidate;
  }
  // Reached when no candidate exists; the variable still holds the last one tried.
  return candidate;
}

// Runs before each start, since the file may have come or gone after construction. The search is
// not repeated: a worker that appears later under another candidate is found by a new client, not
// by this one.
void TVrWorkerClient::CheckExecutable() const {
  if (!FileExists(FHostExecutablePath)) throw EError(FormatMessage(FNotFoundPattern, FHostExecutablePath));
}

// Builds the argument list with the command word first, for example: versions-list --request R
// --response S --db D. The exit code is handed back as it is; judging it is left to the caller.
int TVrWorkerClient::ExecuteHostCommand(const std::string& command, const std::string& requestFile,
                                        const std::string& responseFile) const {
  CheckExecutable();
  std::vector<std::string> arguments{command};
  if (!requestFile.empty()) arguments.insert(arguments.end(), {"--request", requestFile});
  if (!responseFile.empty()) arguments.insert(arguments.end(), {"--response", responseFile});
  arguments.insert(arguments.end(), {"--db", FDatabasePath});
  TProcessOptions options;
  // Relative paths in a request are the worker's own folder's business.
  options.WorkingDir = ExtractFileDir(FHostExecutablePath);
  return RunProcess(FHostExecutablePath, arguments, options).ExitCode;
}

// Neither file switch is passed, so a failure inside the started process does not come back
// through this call. A missing worker still throws here.
void TVrWorkerClient::StartHostCommandAsync(const std::string& command) const {
  CheckExecutable();
  StartDetachedProcess(FHostExecutablePath, {command, "--db", FDatabasePath}, ExtractFileDir(FHostExecutablePath));
}

// The shared path of the typed commands. The template is defined in this source file, so it can be
// instantiated only here; a new command method belongs here too.
template <class TResponse, class TRequest>
TResponse TVrWorkerClient::Run(const std::string& command, const std::string& action, const TRequest* request,
                               void (*save)(const TRequest&, const std::string&),
                               TResponse (*load)(const std::string&)) const {
  // Declared before anything is written, so the file is also removed when saving it throws. With a
  // null request the path stays empty, which makes ExecuteHostCommand leave out the request switch
  // as well.
  TRemoveOnExit requestFile;
  if (request) {
    requestFile.Path = CreateTempFile("vr-" + command + "-request-", ".tmp");
    save(*request, requestFile.Path);
  }
  // The name is reserved in the private folder and then freed, so that only
  // the worker creates the file: a run that writes nothing is then an error.
  TRemoveOnExit responseFile{CreateTempFile("vr-" + command + "-response-", ".tmp")};
  // The guard above keeps the name, so the file the worker creates under it is still removed at
  // the end.
  std::remove(responseFile.Path.c_str());
  // Checked before loading, so whatever a failed run may have written is not taken for an answer.
  if (ExecuteHostCommand(command, requestFile.Path, responseFile.Path) != 0)
    throw EError("Host returned a non-zero exit code while " + action + ".");
  // The response is built in memory before the two guards are destroyed, so the files are still
  // there while it is read.
  return load(responseFile.Path);
}

using C = TVrHostContract;

// The request and response types of Run are deduced from the two contract functions, so a save or
// load function of the wrong type does not compile.
TVrVersionCreateResponse TVrWorkerClient::CreateSnapshot(const TVrVersionCreateRequest& request) const {
  return Run("version-create", "creating a version", &request, &C::SaveVersionCreateRequestToFile,
             &C::LoadVersionCreateResponseFromFile);
}

TVrHistoryListResponse TVrWorkerClient::LoadVersionSets(const TVrHistoryListRequest& request) const {
  return Run("histories-list", "loading histories", &request, &C::SaveHistoryListRequestToFile,
             &C::LoadHistoryListResponseFromFile);
}

TVrVersionListResponse TVrWorkerClient::LoadSnapshots(const TVrVersionListRequest& request) const {
  return Run("versions-list", "loading versions", &request, &C::SaveVersionListRequestToFile,
             &C::LoadVersionListResponseFromFile);
}

TVrVersionDetailsResponse TVrWorkerClient::LoadSnapshotDetails(const TVrVersionDetailsRequest& request) const {
  return Run("version-details", "loading version details", &request, &C::SaveVersionDetailsRequestToFile,
             &C::LoadVersionDetailsResponseFromFile);
}

TVrRestoreResponse TVrWorkerClient::ExecuteRestore(const TVrRestoreRequest& request) const {
  return Run("restore-execute", "executing restore", &request, &C::SaveRestoreRequestToFile,
             &C::LoadRestoreResponseFromFile);
}

TVrSelectionResolveResponse TVrWorkerClient::ResolveSelection(const TVrSelectionResolveRequest& request) const {
  return Run("selection-resolve", "resolving selection history", &request, &C::SaveSelectionResolveRequestToFile,
             &C::LoadSelectionResolveResponseFromFile);
}

TVrCredentialProfileListResponse TVrWorkerClient::ListCredentialProfiles(
    const TVrCredentialProfileListRequest& request) const {
  return Run("credential-profiles-list", "loading credential profiles", &request,
             &C::SaveCredentialProfileListRequestToFile, &C::LoadCredentialProfileListResponseFromFile);
}

TVrCredentialProfileResponse TVrWorkerClient::LoadCredentialProfile(
    const TVrCredentialProfileLoadRequest& request) const {
  return Run("credential-profile-load", "loading a credential profile", &request,
             &C::SaveCredentialProfileLoadRequestToFile, &C::LoadCredentialProfileResponseFromFile);
}

TVrCredentialProfileHealthResponse TVrWorkerClient::CheckCredentialProfileHealth(
    const TVrCredentialProfileHealthRequest& request) const {
  return Run("credential-profile-health", "checking credential profile health", &request,
             &C::SaveCredentialProfileHealthRequestToFile, &C::LoadCredentialProfileHealthResponseFromFile);
}

TVrCredentialProfileResponse TVrWorkerClient::SaveCredentialProfile(
    const TVrCredentialProfileSaveRequest& request) const {
  return Run("credential-profile-save", "saving a credential profile", &request,
             &C::SaveCredentialProfileSaveRequestToFile, &C::LoadCredentialProfileResponseFromFile);
}

TVrCredentialProfileResponse TVrWorkerClient::DeleteCredentialProfile(
    const TVrCredentialProfileDeleteRequest& request) const {
  return Run("credential-profile-delete", "deactivating a credential profile", &request,
             &C::SaveCredentialProfileDeleteRequestToFile, &C::LoadCredentialProfileResponseFromFile);
}

TVrTrackedSetListResponse TVrWorkerClient::ListTrackedSets(const TVrTrackedSetListRequest& request) const {
  return Run("tracked-sets-list", "loading tracked sets", &request, &C::SaveTrackedSetListRequestToFile,
             &C::LoadTrackedSetListResponseFromFile);
}

TVrTrackedSetResponse TVrWorkerClient::LoadTrackedSet(const TVrTrackedSetLoadRequest& request) const {
  return Run("tracked-set-load", "loading a tracked set", &request, &C::SaveTrackedSetLoadRequestToFile,
             &C::LoadTrackedSetResponseFromFile);
}

TVrTrackedSetResponse TVrWorkerClient::SaveTrackedSet(const TVrTrackedSetSaveRequest& request) const {
  return Run("tracked-set-save", "saving a tracked set", &request, &C::SaveTrackedSetSaveRequestToFile,
             &C::LoadTrackedSetResponseFromFile);
}

TVrTrackedSetResponse TVrWorkerClient::DeleteTrackedSet(const TVrTrackedSetDeleteRequest& request) const {
  return Run("tracked-set-delete", "deactivating a tracked set", &request, &C::SaveTrackedSetDeleteRequestToFile,
             &C::LoadTrackedSetResponseFromFile);
}

// Answers with the same response type as CreateSnapshot and shares its loader; only the request
// differs.
TVrVersionCreateResponse TVrWorkerClient::CreateTrackedSetSnapshot(const TVrTrackedSetVersionRequest& request) const {
  return Run("tracked-set-version-create", "creating a tracked-set version", &request,
             &C::SaveTrackedSetVersionRequestToFile, &C::LoadVersionCreateResponseFromFile);
}

TVrRuntimeEventsResponse TVrWorkerClient::GetRuntimeEvents(const TVrRuntimeEventsRequest& request) const {
  return Run("runtime-events", "loading runtime events", &request, &C::SaveRuntimeEventsRequestToFile,
             &C::LoadRuntimeEventsResponseFromFile);
}

namespace {
// Fills the request type of Run for commands that send no request.
struct TNoRequest {};
// Run calls the save function only for a non-null request, so this one merely satisfies the
// signature.
void SaveNothing(const TNoRequest&, const std::string&) {}
}  // namespace

// The types are spelled out because a bare nullptr gives the compiler no request type to deduce.
TVrRuntimeStatusResponse TVrWorkerClient::GetRuntimeStatus() const {
  return Run<TVrRuntimeStatusResponse, TNoRequest>("runtime-status", "loading runtime status", nullptr, &SaveNothing,
                                                   &C::LoadRuntimeStatusResponseFromFile);
}

TVrRuntimeStatusResponse TVrWorkerClient::StopRuntime() const {
  return Run<TVrRuntimeStatusResponse, TNoRequest>("runtime-stop", "stopping runtime", nullptr, &SaveNothing,
                                                   &C::LoadRuntimeStatusResponseFromFile);
}

}  // namespace tarvon::vr
