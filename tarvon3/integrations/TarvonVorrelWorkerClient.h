#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"
#include "versioning/client/VrWorkerClient.h"

// Tarvon3's way to VorrelWorker for its windows: the shared worker client
// with Tarvon3's words and search list, and three thin flows over it. Every
// call runs the worker once and blocks the calling thread; errors are the
// client's (see TVrWorkerClient). Flows hold nothing but their client, so a
// background thread makes its own.
namespace tarvon::t3 {

// Where Tarvon3 looks for its companion programs (VorrelWorker, VorrelDesk,
// the search desk, the compare tool); empty (the default): the folder of the
// running program. Set once before any window starts work; tests point it at
// a folder of stand-ins.
std::string& CompanionProgramDir();

// programDir empty: CompanionProgramDir().
vr::TVrWorkerClientOptions TarvonWorkerClientOptions(const std::string& programDir = "");

class TTarvonVorrelWorkerClient : public vr::TVrWorkerClient {
public:
  explicit TTarvonVorrelWorkerClient(const std::string& programDir = "")
      : vr::TVrWorkerClient(TarvonWorkerClientOptions(programDir)) {}
};

// The selection as existing local paths, in order and without repeats; when
// nothing usable is selected, the pane's own folder if it exists. Entries of
// other location kinds fall out because they name nothing on disk.
std::vector<std::string> BuildSelectedVersioningPaths(const TFileEntryArray& entries, const std::string& currentPath);

class TTarvonVersionHistoryFlow {
public:
  explicit TTarvonVersionHistoryFlow(const std::string& programDir = "") : FClient(programDir) {}
  vr::TVrSelectionResolveResponse ResolveSelectionHistory(const TFileEntryArray& entries,
                                                          const std::string& currentPath) const;
  vr::TVrVersionListResponse LoadSnapshots(std::int64_t historyId) const {
    return FClient.LoadSnapshots({.HistoryId = historyId});
  }
  vr::TVrVersionDetailsResponse LoadSnapshotDetails(std::int64_t snapshotId) const {
    return FClient.LoadSnapshotDetails({.SnapshotId = snapshotId});
  }

private:
  TTarvonVorrelWorkerClient FClient;
};

class TTarvonVersionRuntimeFlow {
public:
  explicit TTarvonVersionRuntimeFlow(const std::string& programDir = "") : FClient(programDir) {}
  vr::TVrRuntimeStatusResponse LoadRuntimeStatus() const { return FClient.GetRuntimeStatus(); }
  vr::TVrRuntimeEventsResponse LoadRuntimeEvents(std::int64_t afterEventId, std::int32_t limit) const {
    return FClient.GetRuntimeEvents({.AfterEventId = afterEventId, .Limit = limit});
  }
  void StartRuntime() const { FClient.StartRuntime(); }
  vr::TVrRuntimeStatusResponse StopRuntime() const { return FClient.StopRuntime(); }

private:
  TTarvonVorrelWorkerClient FClient;
};

class TTarvonRestoreFlow {
public:
  explicit TTarvonRestoreFlow(const std::string& programDir = "") : FClient(programDir) {}
  vr::TVrRestoreResponse ExecuteRestore(const vr::TVrRestoreRequest& request) const {
    return FClient.ExecuteRestore(request);
  }

private:
  TTarvonVorrelWorkerClient FClient;
};

}  // namespace tarvon::t3
