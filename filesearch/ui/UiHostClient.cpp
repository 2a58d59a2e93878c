/*
 * Turns each desk operation into a run of a separate worker program, with data passed through
 * files. A waited command writes its request into a fresh folder, runs the worker through
 * ExecuteHostCommand and parses the response before the folder goes. ExecuteHostCommand alone
 * decides on reruns, cancelling and error texts, so the commands above it only choose a command
 * word, file prefixes and a reader. Scan and runtime starts are not waited for, so their outcome
 * has to be asked for later through the status commands.
 */
#include "UiHostClient.h"

#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// One run's private folder with the names of its request and response files
// (the prefixes say which command a leftover belonged to). The folder and
// whatever the run left in it go when the object does.
class TRunFiles {
public:
  // Only builds names; the worker's response file does not exist yet, which lets
  // ExecuteHostCommand tell whether one was written. "fsq" and "fsqr" give a folder starting
  // "fsq-" with fsq.tmp and fsqr.tmp in it. With an empty request prefix, Request stays empty and
  // no --request is passed.
  TRunFiles(const std::string& requestPrefix, const std::string& responsePrefix)
      : FDir(CreateTempDir((requestPrefix.empty() ? responsePrefix : requestPrefix) + "-")) {
    if (!requestPrefix.empty()) Request = JoinPath(FDir.Path(), requestPrefix + ".tmp");
    Response = JoinPath(FDir.Path(), responsePrefix + ".tmp");
  }
  std::string Request;
  std::string Response;

private:
  TTempPath FDir;
};

// Runs a waited command and reads its response; the run's message names the
// action for a silent failure.
template <class TResponse, class TReader>
TResponse RunWaited(TUiHostClient& client, const char* command, const TRunFiles& files, const char* action,
                    TReader read) {
  // A code other than 0 gets here only from a silent run, since a failing run with output has
  // already thrown. The files belong to the caller, so they are still there when the reader opens
  // the response.
  if (client.ExecuteHostCommand(command, files.Request, files.Response, true) != 0)
    throw EError(std::string("Host returned a non-zero exit code while ") + action + ".");
  return read(files.Response);
}

}  // namespace

TUiHostClient::TUiHostClient()
    : DatabasePath(TFSAppPaths::ResolveDefaultDatabasePath()), HostExecutablePath(ResolveHostExecutablePath()) {}

std::string TUiHostClient::ResolveHostExecutablePath() {
  const std::string dir = ExecutableDir();
  const std::string candidates[] = {JoinPath(dir, kFsWorkerName),
                                    ExpandFileName(JoinPath(dir, std::string("../bin/") + kFsWorkerName))};
  for (const std::string& candidate : candidates)
    if (FileExists(candidate)) return candidate;
  return candidates[std::size(candidates) - 1];
}

int TUiHostClient::ExecuteHostCommand(const std::string& command, const std::string& requestFileName,
                                      const std::string& responseFileName, bool wait) {
  // Checked before the arguments are built, so both the waited and the detached way report a
  // missing worker with the same text.
  if (!FileExists(HostExecutablePath)) throw EError("Host executable not found: " + HostExecutablePath);
  std::vector<std::string> arguments{command};
  if (!requestFileName.empty()) arguments.insert(arguments.end(), {"--request", requestFileName});
  if (!responseFileName.empty()) arguments.insert(arguments.end(), {"--response", responseFileName});
  arguments.insert(arguments.end(), {"--db", DatabasePath});
  const std::string workingDir = ExtractFileDir(HostExecutablePath);
  // A detached run gets neither Abort nor reruns, and its 0 says only that the start did not
  // throw, not that the command succeeded.
  if (!wait) {
    StartDetachedProcess(HostExecutablePath, arguments, workingDir);
    return 0;
  }

  TProcessOptions options;
  options.WorkingDir = workingDir;
  // Error output joins StdOut because that text is searched for a locked database below and
  // becomes the EError message.
  options.MergeStdErr = true;
  options.Abort = Abort;
  // Abort may be empty, and calling an empty std::function throws, hence the test before the call.
  auto cancelled = [&] { return Abort && Abort(); };
  for (int attempt = 1;; ++attempt) {
    const TProcessResult result = RunProcess(HostExecutablePath, arguments, options);
    // Cancelling comes before the exit code, so a run that finished just as Abort said yes still
    // ends in "Cancelled.", although its work in the database may be done.
    if (result.Aborted || cancelled()) throw EError("Cancelled.");
    const std::string output = Trim(result.StdOut);
    // An exit code of 0 without the expected response counts as failed too, but only for the rerun
    // decision. If no rerun follows, 0 is returned and the caller's reader meets the missing file.
    const bool failed = result.ExitCode != 0 || (!responseFileName.empty() && !PathExists(responseFileName));
    // With a limit of 3, runs 1 and 2 may be followed by another; the third falls through to the
    // result below, whatever its output says.
    if (failed && attempt < SQLITE_HOST_COMMAND_MAX_ATTEMPTS && FsSqliteSupport::IsTransientSqliteIssue(output)) {
      // A response left by the failed run would otherwise pass the existence test after the next
      // run.
      if (!responseFileName.empty()) ::unlink(responseFileName.c_str());
      const auto due = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(FsSqliteSupport::BuildSqliteRetryDelayMs(attempt));
      // The delay is slept in slices of 50 ms so that a cancel is noticed during the wait too, not
      // only while the worker runs.
      while (std::chrono::steady_clock::now() < due) {
        if (cancelled()) throw EError("Cancelled.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    // Output of a run that exits with 0 is ignored, so the worker may print notices without
    // failing the command.
    if (result.ExitCode != 0 && !output.empty()) throw EError(output);
    return result.ExitCode;
  }
}

TFSMetadataLoadResponse TUiHostClient::LoadMetadataSession(const std::vector<std::string>& paths) {
  TRunFiles files("fsl", "fslr");
  TFSMetadataLoadRequest request;
  request.Paths = paths;
  TFSHostContract::SaveMetadataLoadRequestToFile(request, files.Request);
  return RunWaited<TFSMetadataLoadResponse>(*this, "metadata-open", files, "loading metadata",
                                            TFSHostContract::LoadMetadataLoadResponseFromFile);
}

TFSMetadataSaveResponse TUiHostClient::SaveMetadataSession(const TFSMetadataSaveRequest& request) {
  TRunFiles files("fss", "fssr");
  TFSHostContract::SaveMetadataSaveRequestToFile(request, files.Request);
  return RunWaited<TFSMetadataSaveResponse>(*this, "metadata-save", files, "saving metadata",
                                            TFSHostContract::LoadMetadataSaveResponseFromFile);
}

TFSSearchResponse TUiHostClient::Search(const TFSSearchRequest& request) {
  TRunFiles files("fsq", "fsqr");
  TFSHostContract::SaveSearchRequestToFile(request, files.Request);
  return RunWaited<TFSSearchResponse>(*this, "search", files, "running search",
                                      TFSHostContract::LoadSearchResponseFromFile);
}

#if FS_DATABASE_ROOTS
TFSItemDetailsResponse TUiHostClient::LoadItemDetails(std::int64_t itemId) {
  TRunFiles files("fsd", "fsdr");
  TFSHostContract::SaveItemDetailsRequestToFile(TFSItemDetailsRequest{itemId}, files.Request);
  return RunWaited<TFSItemDetailsResponse>(*this, "item-details", files, "loading item details",
                                           TFSHostContract::LoadItemDetailsResponseFromFile);
}
#endif

TFSIndexedRootsResponse TUiHostClient::LoadRoots() {
  TRunFiles files("", "fsrr");
  return RunWaited<TFSIndexedRootsResponse>(*this, "roots-load", files, "loading indexed roots",
                                            TFSIndexingContract::LoadIndexedRootsResponseFromFile);
}

TFSIndexedRootsResponse TUiHostClient::SaveRoots(const TFSIndexedRootsSaveRequest& request) {
  TRunFiles files("fsrs", "fsrsr");
  TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(request, files.Request);
  return RunWaited<TFSIndexedRootsResponse>(*this, "roots-save", files, "saving indexed roots",
                                            TFSIndexingContract::LoadIndexedRootsResponseFromFile);
}

void TUiHostClient::StartScan(const TFSScanRequest& request) {
  TTempPath requestFile(CreateTempFile("fscan", ".tmp"));
  TFSIndexingContract::SaveScanRequestToFile(request, requestFile.Path());
  // Until the worker has been started, requestFile still owns the file, so an exception from
  // saving or starting removes it. Release comes last and leaves the file for the worker.
  ExecuteHostCommand("scan-start", requestFile.Path(), "", false);
  requestFile.Release();
}

TFSScanResponse TUiHostClient::LoadScanStatus() {
  TRunFiles files("", "fsscanr");
  return RunWaited<TFSScanResponse>(*this, "scan-status", files, "loading scan status",
                                    TFSIndexingContract::LoadScanResponseFromFile);
}

int TUiHostClient::StartRuntime() { return ExecuteHostCommand("runtime-start", "", "", false); }

void TUiHostClient::StopRuntime() {
  // No response file is asked for, so the exit code alone decides success and whether a locked
  // database leads to a rerun.
  if (ExecuteHostCommand("runtime-stop", "", "", true) != 0)
    throw EError("Host returned a non-zero exit code while stopping runtime.");
}

TFSRuntimeStatusResponse TUiHostClient::LoadRuntimeStatus() {
  TRunFiles files("", "fsruntime");
  return RunWaited<TFSRuntimeStatusResponse>(*this, "runtime-status", files, "loading runtime status",
                                             [](const std::string& response) {
                                               // Reached when the worker exits with 0 but writes
                                               // nothing; the check gives that case its own message
                                               // before the contract reader tries the file.
                                               if (!PathExists(response))
                                                 throw EError("Host did not return runtime status data.");
                                               return TFSIndexingContract::LoadRuntimeStatusResponseFromFile(response);
                                             });
}

void TUiIndexingFlow::StartScan(const std::string& preferredRootPath) {
  // Only the preferred root is set; the other fields of the request keep their defaults.
  TFSScanRequest request;
  request.PreferredRootPath = preferredRootPath;
  FHostClient.StartScan(request);
}

}  // namespace tarvon::fs
