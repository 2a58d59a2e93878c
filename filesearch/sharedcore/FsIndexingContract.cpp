/*
 * Turns the records of the indexing commands into JSON and back. A record's member names, defaults
 * and ranges stand once in a constexpr lambda, which the JSON helpers run for writing as well as
 * for reading, so the two directions cannot drift apart. Smaller lambdas nest in larger ones: the
 * root fields in the save request and the roots response, the status fields in the scan and
 * runtime responses. The public functions pair a file or a JSON object with the fitting lambda and
 * keep no state between calls. Only the roots save request takes two passes, because its second
 * list is optional.
 */
#include "FsIndexingContract.h"

#include "FsContractSupport.h"

namespace tarvon::fs {

namespace {

// The last entry, here and in the tables below, is the text of the enum's zero value, which is
// also the default the record's field starts with.
constexpr TJsonEnumText<TFSScanState> kScanStateText{FsScanStateToString, FsScanStateFromString, "idle"};
#if FS_DATABASE_ROOTS
constexpr TJsonEnumText<TFSIndexedRootSourceKind> kRootSourceKindText{
    FsIndexedRootSourceKindToString, FsIndexedRootSourceKindFromString, "filesystem"};
constexpr TJsonEnumText<TFSDatabaseEngine> kDatabaseEngineText{FsDatabaseEngineToString, FsDatabaseEngineFromString,
                                                               "sqlite"};
#endif

// Each record's members, once for its writer and its reader. A request's
// numbers outside the range given here are refused (LoadRequest).
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
// Used by the port members of the database build only; without the attribute the other build could
// warn about an unused constant.
[[maybe_unused]] constexpr std::int32_t kMaxPort = 65535;

// Both parameters are generic so that one body serves a const record being written and a mutable
// one being read. The defaults repeat the initialisers of TFSIndexedRoot (enabled, recursive, SSH
// port 22) and must change together with them, or a missing member would read differently from a
// fresh root. As an example of the ranges, a save request with "dbPort" 65535 is accepted and one
// with 65536 is refused.
constexpr auto kRootFields = [](auto& m, auto& x) {
  m.Int64("id", x.Id, 0, 0, kMaxId);
#if FS_DATABASE_ROOTS
  m.Enum("sourceKind", x.SourceKind, kRootSourceKindText);
#endif
  m.Path("rootPath", x.RootPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Bool("isEnabled", x.IsEnabled, true);
  m.Bool("recursive", x.Recursive, true);
  m.Bool("includeHidden", x.IncludeHidden);
  m.Bool("includeSystem", x.IncludeSystem);
  m.Bool("respectGitIgnore", x.RespectGitIgnore);
#if FS_DATABASE_ROOTS
  m.Text("connectionName", x.ConnectionName);
  m.Enum("dbEngine", x.DbEngine, kDatabaseEngineText);
  m.Text("dbHost", x.DbHost);
  m.Int("dbPort", x.DbPort, 0, 0, kMaxPort);
  m.Text("databaseName", x.DatabaseName);
  m.Text("databasePath", x.DatabasePath);
  m.Text("dbUserName", x.DbUserName);
  m.Text("dbPassword", x.DbPassword);
  m.Bool("sshEnabled", x.SshEnabled);
  m.Text("sshHost", x.SshHost);
  m.Int("sshPort", x.SshPort, 22, 0, kMaxPort);
  m.Text("sshUserName", x.SshUserName);
  m.Text("sshKeyFile", x.SshKeyFile);
  m.Int("sshLocalPort", x.SshLocalPort, 0, 0, kMaxPort);
#endif
};

// The numbers carry no range here: a status travels in responses, and the strict number check is
// asked for on requests.
constexpr auto kScanStatusFields = [](auto& m, auto& x) {
  m.Enum("state", x.State, kScanStateText);
  m.Text("message", x.Message);
  m.Text("startedUtc", x.StartedUtc);
  m.Text("finishedUtc", x.FinishedUtc);
  m.Int64("currentRootId", x.CurrentRootId);
  m.Path("currentRootPath", x.CurrentRootPath);
  m.Int("totalRoots", x.TotalRoots);
  m.Int("completedRoots", x.CompletedRoots);
  m.Int64("scannedItems", x.ScannedItems);
  m.Int64("discoveredItems", x.DiscoveredItems);
  m.Int64("updatedItems", x.UpdatedItems);
  m.Text("updatedUtc", x.UpdatedUtc);
  m.Int64("missingItems", x.MissingItems);
  m.Int("errorCount", x.ErrorCount);
  m.Texts("errors", x.Errors);
};

constexpr auto kRuntimeStatusFields = [](auto& m, auto& x) {
  m.Bool("isActive", x.IsActive);
  m.Text("message", x.Message);
  m.Text("startedUtc", x.StartedUtc);
  m.Text("lastHeartbeatUtc", x.LastHeartbeatUtc);
  m.Text("lastReconcileUtc", x.LastReconcileUtc);
  m.Text("lastError", x.LastError);
  m.Text("watcherState", x.WatcherState);
  m.Int("queueCount", x.QueueCount);
  m.Int("activeRootCount", x.ActiveRootCount);
  m.Int("extractionPendingCount", x.ExtractionPendingCount);
  m.Int("extractionRunningCount", x.ExtractionRunningCount);
  m.Bool("stopRequested", x.StopRequested);
};

// The list is required because an empty one has a meaning: without "rootsBefore" it replaces the
// stored roots by nothing. A file that merely lacks the member must fail instead of reading as
// that.
constexpr auto kRootsSaveRequestFields = [](auto& m, auto& x) { m.RequiredObjects("roots", x.Roots, kRootFields); };
// "rootsBefore" goes in only with a change, so that a whole list reads as one.
constexpr auto kRootsBeforeFields = [](auto& m, auto& x) {
  m.RequiredObjects("rootsBefore", x.RootsBefore, kRootFields);
};

constexpr auto kRootsResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.RequiredObjects("roots", x.Roots, kRootFields);
};

// Neither member is required, so an empty JSON object is a valid request: it scans enabled roots
// and prefers no path.
constexpr auto kScanRequestFields = [](auto& m, auto& x) {
  m.Bool("scanEnabledOnly", x.ScanEnabledOnly, true);
  m.Path("preferredRootPath", x.PreferredRootPath);
};

constexpr auto kScanResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Object("status", x.Status, kScanStatusFields);
};

constexpr auto kRuntimeStatusResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Object("status", x.Status, kRuntimeStatusFields);
};

}  // namespace

Json TFSIndexingContract::CreateRootJson(const TFSIndexedRoot& root) { return WriteJsonMembers(root, kRootFields); }
// Leaves the number handling at the reader's default, where the save request below asks for Refuse
// explicitly.
void TFSIndexingContract::ReadRootJson(const Json& object, TFSIndexedRoot& root) {
  ReadJsonMembers(object, root, kRootFields);
}
Json TFSIndexingContract::CreateScanStatusJson(const TFSScanStatus& status) {
  return WriteJsonMembers(status, kScanStatusFields);
}
void TFSIndexingContract::ReadScanStatusJson(const Json& object, TFSScanStatus& status) {
  ReadJsonMembers(object, status, kScanStatusFields);
}
Json TFSIndexingContract::CreateRuntimeStatusJson(const TFSRuntimeStatus& status) {
  return WriteJsonMembers(status, kRuntimeStatusFields);
}
void TFSIndexingContract::ReadRuntimeStatusJson(const Json& object, TFSRuntimeStatus& status) {
  ReadJsonMembers(object, status, kRuntimeStatusFields);
}

// Reads the file once and applies two member lists to the same object, the second only when its
// member is there.
TFSIndexedRootsSaveRequest TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(const std::string& fileName) {
  const Json object = ReadJsonObjectFile(fileName);
  TFSIndexedRootsSaveRequest request;
  ReadJsonMembers(object, request, kRootsSaveRequestFields, TJsonTextElements::Skip, TJsonNumbers::Refuse);
  // The presence of the member decides, not its length. With "rootsBefore" as an empty list and
  // one entry in "roots", the request adds that root and leaves the other stored ones; without the
  // member the same "roots" would replace the whole stored list.
  request.ChangesOnly = object.contains("rootsBefore");
  if (request.ChangesOnly)
    ReadJsonMembers(object, request, kRootsBeforeFields, TJsonTextElements::Skip, TJsonNumbers::Refuse);
  return request;
}
void TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(const TFSIndexedRootsSaveRequest& request,
                                                            const std::string& fileName) {
  Json object = WriteJsonMembers(request, kRootsSaveRequestFields);
  // Adds the second list's member to the object beside "roots". Writing it for a whole list too
  // would make the reader take that list for a change.
  if (request.ChangesOnly) object.update(WriteJsonMembers(request, kRootsBeforeFields));
  WriteJsonFile(fileName, object, TAtomicWrite::HandOver);
}
TFSIndexedRootsResponse TFSIndexingContract::LoadIndexedRootsResponseFromFile(const std::string& fileName) {
  return LoadMessage<TFSIndexedRootsResponse>(fileName, kRootsResponseFields);
}
void TFSIndexingContract::SaveIndexedRootsResponseToFile(const TFSIndexedRootsResponse& response,
                                                         const std::string& fileName) {
  SaveMessage(fileName, response, kRootsResponseFields);
}
TFSScanRequest TFSIndexingContract::LoadScanRequestFromFile(const std::string& fileName) {
  return LoadRequest<TFSScanRequest>(fileName, kScanRequestFields);
}
void TFSIndexingContract::SaveScanRequestToFile(const TFSScanRequest& request, const std::string& fileName) {
  SaveMessage(fileName, request, kScanRequestFields);
}
TFSScanResponse TFSIndexingContract::LoadScanResponseFromFile(const std::string& fileName) {
  return LoadMessage<TFSScanResponse>(fileName, kScanResponseFields);
}
void TFSIndexingContract::SaveScanResponseToFile(const TFSScanResponse& response, const std::string& fileName) {
  SaveMessage(fileName, response, kScanResponseFields);
}
TFSRuntimeStatusResponse TFSIndexingContract::LoadRuntimeStatusResponseFromFile(const std::string& fileName) {
  return LoadMessage<TFSRuntimeStatusResponse>(fileName, kRuntimeStatusResponseFields);
}
void TFSIndexingContract::SaveRuntimeStatusResponseToFile(const TFSRuntimeStatusResponse& response,
                                                          const std::string& fileName) {
  SaveMessage(fileName, response, kRuntimeStatusResponseFields);
}

}  // namespace tarvon::fs
