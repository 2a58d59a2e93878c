#include "FsIndexingContract.h"

#include "FsContractSupport.h"
#include "base/Errors.h"

namespace tarvon::fs {

namespace {
void ReadRootsArray(const Json& message, std::vector<TFSIndexedRoot>& roots) {
  ReadRequiredObjectArray(message, "roots", roots, TFSIndexingContract::ReadRootJson);
}

Json RootsArray(const std::vector<TFSIndexedRoot>& roots) {
  return JsonObjectArray(roots, TFSIndexingContract::CreateRootJson);
}
}  // namespace

Json TFSIndexingContract::CreateRootJson(const TFSIndexedRoot& root) {
  Json o = Json::object();
  o["id"] = root.Id;
#if FS_DATABASE_ROOTS
  o["sourceKind"] = FsIndexedRootSourceKindToString(root.SourceKind);
#endif
  o["rootPath"] = root.RootPath;
  o["normalizedPath"] = root.NormalizedPath;
  o["isEnabled"] = root.IsEnabled;
  o["recursive"] = root.Recursive;
  o["includeHidden"] = root.IncludeHidden;
  o["includeSystem"] = root.IncludeSystem;
  o["respectGitIgnore"] = root.RespectGitIgnore;
#if FS_DATABASE_ROOTS
  o["connectionName"] = root.ConnectionName;
  o["dbEngine"] = FsDatabaseEngineToString(root.DbEngine);
  o["dbHost"] = root.DbHost;
  o["dbPort"] = root.DbPort;
  o["databaseName"] = root.DatabaseName;
  o["databasePath"] = root.DatabasePath;
  o["dbUserName"] = root.DbUserName;
  o["dbPassword"] = root.DbPassword;
  o["sshEnabled"] = root.SshEnabled;
  o["sshHost"] = root.SshHost;
  o["sshPort"] = root.SshPort;
  o["sshUserName"] = root.SshUserName;
  o["sshKeyFile"] = root.SshKeyFile;
  o["sshLocalPort"] = root.SshLocalPort;
#endif
  return o;
}

void TFSIndexingContract::ReadRootJson(const Json& o, TFSIndexedRoot& root) {
  root.Id = JsonInt64(o, "id", 0);
#if FS_DATABASE_ROOTS
  root.SourceKind = FsIndexedRootSourceKindFromString(JsonText(o, "sourceKind", "filesystem"));
#endif
  root.RootPath = JsonText(o, "rootPath");
  root.NormalizedPath = JsonText(o, "normalizedPath");
  root.IsEnabled = JsonBool(o, "isEnabled", true);
  root.Recursive = JsonBool(o, "recursive", true);
  root.IncludeHidden = JsonBool(o, "includeHidden", false);
  root.IncludeSystem = JsonBool(o, "includeSystem", false);
  root.RespectGitIgnore = JsonBool(o, "respectGitIgnore", false);
#if FS_DATABASE_ROOTS
  root.ConnectionName = JsonText(o, "connectionName");
  root.DbEngine = FsDatabaseEngineFromString(JsonText(o, "dbEngine", "sqlite"));
  root.DbHost = JsonText(o, "dbHost");
  root.DbPort = JsonInt(o, "dbPort", 0);
  root.DatabaseName = JsonText(o, "databaseName");
  root.DatabasePath = JsonText(o, "databasePath");
  root.DbUserName = JsonText(o, "dbUserName");
  root.DbPassword = JsonText(o, "dbPassword");
  root.SshEnabled = JsonBool(o, "sshEnabled", false);
  root.SshHost = JsonText(o, "sshHost");
  root.SshPort = JsonInt(o, "sshPort", 22);
  root.SshUserName = JsonText(o, "sshUserName");
  root.SshKeyFile = JsonText(o, "sshKeyFile");
  root.SshLocalPort = JsonInt(o, "sshLocalPort", 0);
#endif
}

Json TFSIndexingContract::CreateScanStatusJson(const TFSScanStatus& s) {
  Json o = Json::object();
  o["state"] = FsScanStateToString(s.State);
  o["message"] = s.Message;
  o["startedUtc"] = s.StartedUtc;
  o["finishedUtc"] = s.FinishedUtc;
  o["currentRootId"] = s.CurrentRootId;
  o["currentRootPath"] = s.CurrentRootPath;
  o["totalRoots"] = s.TotalRoots;
  o["completedRoots"] = s.CompletedRoots;
  o["scannedItems"] = s.ScannedItems;
  o["discoveredItems"] = s.DiscoveredItems;
  o["updatedItems"] = s.UpdatedItems;
  o["updatedUtc"] = s.UpdatedUtc;
  o["missingItems"] = s.MissingItems;
  o["errorCount"] = s.ErrorCount;
  return o;
}

void TFSIndexingContract::ReadScanStatusJson(const Json& o, TFSScanStatus& s) {
  s.State = FsScanStateFromString(JsonText(o, "state", "idle"));
  s.Message = JsonText(o, "message");
  s.StartedUtc = JsonText(o, "startedUtc");
  s.FinishedUtc = JsonText(o, "finishedUtc");
  s.CurrentRootId = JsonInt64(o, "currentRootId");
  s.CurrentRootPath = JsonText(o, "currentRootPath");
  s.TotalRoots = JsonInt(o, "totalRoots");
  s.CompletedRoots = JsonInt(o, "completedRoots");
  s.ScannedItems = JsonInt64(o, "scannedItems");
  s.DiscoveredItems = JsonInt64(o, "discoveredItems");
  s.UpdatedItems = JsonInt64(o, "updatedItems");
  s.UpdatedUtc = JsonText(o, "updatedUtc");
  s.MissingItems = JsonInt64(o, "missingItems");
  s.ErrorCount = JsonInt(o, "errorCount");
}

Json TFSIndexingContract::CreateRuntimeStatusJson(const TFSRuntimeStatus& s) {
  Json o = Json::object();
  o["isActive"] = s.IsActive;
  o["message"] = s.Message;
  o["startedUtc"] = s.StartedUtc;
  o["lastHeartbeatUtc"] = s.LastHeartbeatUtc;
  o["lastReconcileUtc"] = s.LastReconcileUtc;
  o["lastError"] = s.LastError;
  o["watcherState"] = s.WatcherState;
  o["queueCount"] = s.QueueCount;
  o["activeRootCount"] = s.ActiveRootCount;
  o["extractionPendingCount"] = s.ExtractionPendingCount;
  o["extractionRunningCount"] = s.ExtractionRunningCount;
  o["stopRequested"] = s.StopRequested;
  return o;
}

void TFSIndexingContract::ReadRuntimeStatusJson(const Json& o, TFSRuntimeStatus& s) {
  s.IsActive = JsonBool(o, "isActive");
  s.Message = JsonText(o, "message");
  s.StartedUtc = JsonText(o, "startedUtc");
  s.LastHeartbeatUtc = JsonText(o, "lastHeartbeatUtc");
  s.LastReconcileUtc = JsonText(o, "lastReconcileUtc");
  s.LastError = JsonText(o, "lastError");
  s.WatcherState = JsonText(o, "watcherState");
  s.QueueCount = JsonInt(o, "queueCount");
  s.ActiveRootCount = JsonInt(o, "activeRootCount");
  s.ExtractionPendingCount = JsonInt(o, "extractionPendingCount");
  s.ExtractionRunningCount = JsonInt(o, "extractionRunningCount");
  s.StopRequested = JsonBool(o, "stopRequested");
}

TFSIndexedRootsSaveRequest TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSIndexedRootsSaveRequest request;
  ReadRootsArray(message, request.Roots);
  return request;
}

void TFSIndexingContract::SaveIndexedRootsResponseToFile(const TFSIndexedRootsResponse& response,
                                                         const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response);
  message["roots"] = RootsArray(response.Roots);
  SaveMessageObject(fileName, message);
}

TFSScanRequest TFSIndexingContract::LoadScanRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSScanRequest request;
  request.ScanEnabledOnly = JsonBool(message, "scanEnabledOnly", true);
  request.PreferredRootPath = JsonText(message, "preferredRootPath");
  return request;
}

void TFSIndexingContract::SaveScanResponseToFile(const TFSScanResponse& response, const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response);
  message["status"] = CreateScanStatusJson(response.Status);
  SaveMessageObject(fileName, message);
}

void TFSIndexingContract::SaveRuntimeStatusResponseToFile(const TFSRuntimeStatusResponse& response,
                                                          const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response);
  message["status"] = CreateRuntimeStatusJson(response.Status);
  SaveMessageObject(fileName, message);
}

void TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(const TFSIndexedRootsSaveRequest& request,
                                                            const std::string& fileName) {
  Json message = Json::object();
  message["roots"] = RootsArray(request.Roots);
  SaveMessageObject(fileName, message);
}

TFSIndexedRootsResponse TFSIndexingContract::LoadIndexedRootsResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSIndexedRootsResponse response;
  ReadEnvelope(message, response);
  ReadRootsArray(message, response.Roots);
  return response;
}

void TFSIndexingContract::SaveScanRequestToFile(const TFSScanRequest& request, const std::string& fileName) {
  Json message = Json::object();
  message["scanEnabledOnly"] = request.ScanEnabledOnly;
  message["preferredRootPath"] = request.PreferredRootPath;
  SaveMessageObject(fileName, message);
}

TFSScanResponse TFSIndexingContract::LoadScanResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSScanResponse response;
  ReadEnvelope(message, response);
  if (const Json* status = JsonOptionalObject(message, "status")) ReadScanStatusJson(*status, response.Status);
  return response;
}

TFSRuntimeStatusResponse TFSIndexingContract::LoadRuntimeStatusResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSRuntimeStatusResponse response;
  ReadEnvelope(message, response);
  if (const Json* status = JsonOptionalObject(message, "status")) ReadRuntimeStatusJson(*status, response.Status);
  return response;
}

}  // namespace tarvon::fs
