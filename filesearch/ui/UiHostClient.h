#pragma once
#include <functional>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsDomainTypes.h"
#include "filesearch/sharedcore/FsExtractionTypes.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "filesearch/sharedcore/FsSearchTypes.h"

// The desk's way to the index: it never opens the index database for writing
// and runs no indexed command itself. Each operation runs the build's worker
// once, as "<command> [--request f] [--response f] --db <database>", with the
// request and response files in a private folder of their own (0700) that is
// removed afterwards, so two runs can never swap responses.
namespace tarvon::fs {

// The most runs of one command when the worker reports a locked database.
inline constexpr int SQLITE_HOST_COMMAND_MAX_ATTEMPTS = kFsDatabaseRoots ? 3 : 6;

class TUiHostClient {
public:
  // Both paths resolved once: the build's default database, the build's worker.
  TUiHostClient();

  std::string DatabasePath;        // passed with --db on every run
  std::string HostExecutablePath;  // the worker program
  // Asked while a waited run goes on (several times a second, from the
  // thread that runs it): once it says yes the run's worker is killed, no
  // rerun follows and the command throws EError "Cancelled.". None: never.
  std::function<bool()> Abort;

  // The worker beside the running program, else in the build layout's bin/
  // next to it; never in the current folder. The last candidate when none
  // exists (ExecuteHostCommand then reports it missing).
  static std::string ResolveHostExecutablePath();

  // Runs the worker with the command word and the given files (empty: not
  // passed). Not waited: starts it left running and returns 0. Waited: waits,
  // reruns a run whose output reports a locked or busy database (deleting
  // its response first) up to SQLITE_HOST_COMMAND_MAX_ATTEMPTS runs, and
  // returns the exit code of the last run. Throws EError "Host executable not
  // found: <path>" when the worker is missing, and EError with the worker's
  // output when a run fails with output. A non-zero code comes back only
  // when the failing run printed nothing.
  int ExecuteHostCommand(const std::string& command, const std::string& requestFileName,
                         const std::string& responseFileName, bool wait);

  // Each waited command: one worker run (with its retries); throws EError
  // with the worker's output, or with the command's own "Host returned a
  // non-zero exit code while ..." message when it failed silently, or with
  // the contract reader's message when the response cannot be read. Nothing
  // of the run is left on disk.
  TFSMetadataLoadResponse LoadMetadataSession(const std::vector<std::string>& paths);
  TFSMetadataSaveResponse SaveMetadataSession(const TFSMetadataSaveRequest& request);
  TFSSearchResponse Search(const TFSSearchRequest& request);
#if FS_DATABASE_ROOTS
  TFSItemDetailsResponse LoadItemDetails(std::int64_t itemId);
#endif
  TFSIndexedRootsResponse LoadRoots();
  TFSIndexedRootsResponse SaveRoots(const TFSIndexedRootsSaveRequest& request);
  // Starts "scan-start" and returns at once; its request file stays in the
  // private temporary folder because the worker reads it after we moved on.
  void StartScan(const TFSScanRequest& request);
  TFSScanResponse LoadScanStatus();
  // Starts "runtime-start" and returns at once (always 0).
  int StartRuntime();
  void StopRuntime();
  // Also "Host did not return runtime status data." when the run left no response.
  TFSRuntimeStatusResponse LoadRuntimeStatus();
};

// The window's owner of a client for roots, scans and the runtime.
class TUiIndexingFlow {
public:
  TFSIndexedRootsResponse LoadRoots() { return FHostClient.LoadRoots(); }
  TFSIndexedRootsResponse SaveRoots(const TFSIndexedRootsSaveRequest& request) { return FHostClient.SaveRoots(request); }
  // A scan of the enabled roots, the given one first.
  void StartScan(const std::string& preferredRootPath);
  TFSScanResponse LoadScanStatus() { return FHostClient.LoadScanStatus(); }
  int StartRuntime() { return FHostClient.StartRuntime(); }
  void StopRuntime() { FHostClient.StopRuntime(); }
  TFSRuntimeStatusResponse LoadRuntimeStatus() { return FHostClient.LoadRuntimeStatus(); }
  TUiHostClient& HostClient() { return FHostClient; }

private:
  TUiHostClient FHostClient;
};

}  // namespace tarvon::fs
