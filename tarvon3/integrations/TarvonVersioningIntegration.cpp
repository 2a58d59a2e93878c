/*
 * Turns a selection of files and folders into JSON requests for the VorrelWorker program, or into
 * a launch file for the VorrelDesk window. A worker action first reduces the entries to paths,
 * then writes a temporary request file, runs the worker and waits for its response file, whose
 * text comes back as the message. Failures leave as EError, while the temporary files are removed
 * on the way out. Actions on an existing tracked set, and the opening of the desk, first ask the
 * worker which histories and sets match the paths.
 */
#include "TarvonVersioningIntegration.h"

#include <cstdio>
#include <ctime>

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/JsonPaths.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "TarvonVorrelWorkerClient.h"
#include "versioning/client/VrWorkerClient.h"
#include "versioning/sharedcore/VrAppPaths.h"

namespace tarvon::t3 {

namespace {

// The local time as yyyymmdd-hhnnss.
std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // The text has 15 characters, well within the buffer: 5 March 2024, 14:07:09 gives
  // "20240305-140709". Two calls within one second give the same text.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Callers get at least one path or an exception, and call this before any temporary file is made
// or the worker is run.
std::vector<std::string> RequireSelectedPaths(const TFileEntryArray& entries, const std::string& currentPath) {
  std::vector<std::string> paths = BuildSelectedVersioningPaths(entries, currentPath);
  if (paths.empty()) throw EError("Select one or more files or folders first.");
  return paths;
}

// The destructor also runs while an exception unwinds, and a file that is already gone is ignored.
// Don't copy a filled one: the first copy to end would delete the file under the other.
struct TRemoveOnExit {
  std::string Path;
  ~TRemoveOnExit() {
    if (!Path.empty()) std::remove(Path.c_str());
  }
};

// A request and a response file of one action; the response name is freed so
// that only the worker creates it.
struct TActionFiles {
  // Declared before Response, so it is built first: if making the response file throws, the
  // request file is still removed.
  TRemoveOnExit Request;
  TRemoveOnExit Response;
  explicit TActionFiles(const std::string& action)
      : Request{CreateTempFile("tarvon-vr-" + action + "-request-", ".tmp")},
        Response{CreateTempFile("tarvon-vr-" + action + "-response-", ".tmp")} {
    // ExecuteHostCommand takes the existence of this file as the sign that the worker answered, so
    // an empty one left here would hide a worker that wrote nothing.
    std::remove(Response.Path.c_str());
  }
};

// Both files live until this returns, which is long enough because ExecuteHostCommand reads the
// response itself. An action that needs more of the response than its message must hold its own
// TActionFiles, as ResolveSelectionContext does.
void RunAction(std::string& message, const std::string& command, const Json& request) {
  TActionFiles files(command);
  WriteJsonFile(files.Request.Path, request);
  TTarvonVersioningIntegration::ExecuteHostCommand(message, command, files.Request.Path, files.Response.Path);
}

// Runs the worker twice: once to find the tracked set, once to change it. Exactly one set must
// match.
void SwitchAutoVersioning(std::string& message, const TFileEntryArray& entries, const std::string& currentPath,
                          bool enabled) {
  TTarvonResolvedSelection context;
  TTarvonVersioningIntegration::ResolveSelectionContext(context, RequireSelectedPaths(entries, currentPath));
  if (context.TrackedSetCount == 0) throw EError("No tracked set matches the current selection.");
  // The response may name a primary set even when several match; refusing here keeps the switch
  // from falling on a set the user did not choose.
  if (context.TrackedSetCount > 1)
    throw EError("Multiple tracked sets match the current selection. Open VorrelDesk to choose one explicitly.");
  Json request = Json::object();
  request["trackedSetId"] = context.PrimaryTrackedSetId;
  request["autoVersionEnabled"] = enabled;
  RunAction(message, "tracked-set-auto-version-set", request);
}

}  // namespace

std::string& TTarvonVersioningIntegration::ProgramDir() { return CompanionProgramDir(); }

std::string TTarvonVersioningIntegration::ResolveHostExecutablePath() {
  return vr::TVrWorkerClient::ResolveHostExecutablePath(TarvonWorkerClientOptions(ProgramDir()));
}

// Borrows the worker client's lookup with the desk's own candidate paths. The result is no proof
// that the program exists, so LaunchVorrelDeskWithPaths checks it.
std::string TTarvonVersioningIntegration::ResolveUiExecutablePath() {
  vr::TVrWorkerClientOptions desk{"", {"VorrelDesk", "../vorrel-desk/VorrelDesk", "../versioning/ui/VorrelDesk",
                                       "../../lib/vorrel-desk/VorrelDesk"},
                                  ProgramDir()};
  return vr::TVrWorkerClient::ResolveHostExecutablePath(desk);
}

// The request file must be written and the response name must be free beforehand, since an old
// response would be read as this run's answer. The response is judged before the exit code, so
// that the worker's own explanation wins over a bare number.
void TTarvonVersioningIntegration::ExecuteHostCommand(std::string& message, const std::string& command,
                                                      const std::string& requestFile,
                                                      const std::string& responseFile) {
  const std::string worker = ResolveHostExecutablePath();
  if (!FileExists(worker)) throw EError(FormatMessage("VorrelWorker executable not found: %s", worker));
  // The same database as every other run names explicitly, so all runs meet.
  TProcessOptions options;
  // The worker runs in its own folder, while the checks here use Tarvon's current one; pass
  // absolute file paths so that both mean the same file.
  options.WorkingDir = ExtractFileDir(worker);
  const TProcessResult result =
      RunProcess(worker,
                 {command, "--request", requestFile, "--response", responseFile, "--db",
                  vr::TVrAppPaths::ResolveDefaultDatabasePath()},
                 options);
  if (!FileExists(responseFile))
    throw EError(FormatMessage("VorrelWorker did not write a response for %s.", command));
  const Json response = ReadJsonObjectFile(responseFile);
  if (!JsonBool(response, "success")) {
    // A message that is absent or not a string gets the general text, as get would throw on
    // another type. Each validation error adds a line: a message with two errors shows as three
    // lines.
    auto it = response.find("message");
    std::string failure = it != response.end() && it->is_string() ? it->get<std::string>() : "VorrelWorker command failed.";
    // A refusal names its reasons ("Path not found: ..."), as the dialogs show them.
    for (const std::string& error : JsonTextList(response, "validationErrors")) failure += "\n" + error;
    throw EError(failure);
  }
  message = JsonText(response, "message", "VorrelWorker command completed.");
  // Reached when the response claims success but the process still failed. The inner call fills in
  // the number and the outer one the command: code 3 gives "VorrelWorker returned exit code 3 for
  // version-create."
  if (result.ExitCode != 0)
    throw EError(FormatMessage(FormatMessage("VorrelWorker returned exit code %d for %s.", result.ExitCode), command));
}

// One path gives its last part, so "/srv/docs/" becomes "docs"; several give a stamped name. The
// root folder has no last part and falls to the fixed name.
std::string TTarvonVersioningIntegration::BuildTrackedSetName(const std::vector<std::string>& paths) {
  std::string name = paths.size() == 1 ? ExtractFileName(StripTrailingSlash(paths[0]))
                                       : "Tarvon selection " + LocalStamp();
  if (Trim(name).empty()) name = "Tarvon tracked set";
  return name;
}

void TTarvonVersioningIntegration::CreateSnapshotFromSelection(std::string& message, const TFileEntryArray& entries,
                                                               const std::string& currentPath) {
  const std::vector<std::string> paths = RequireSelectedPaths(entries, currentPath);
  Json request = Json::object();
  request["historyName"] = "Tarvon history";
  request["branchName"] = "main";
  request["versionNumber"] = "tarvon-" + LocalStamp();
  request["labelText"] = "Tarvon version";
  request["descriptionText"] = "Manual version created from Tarvon selected files/folders.";
  request["respectGitIgnore"] = true;
  SetJsonPathList(request, "targets", paths);
  RunAction(message, "version-create", request);
}

void TTarvonVersioningIntegration::CreateTrackedSetFromSelection(std::string& message, const TFileEntryArray& entries,
                                                                 const std::string& currentPath) {
  const std::vector<std::string> paths = RequireSelectedPaths(entries, currentPath);
  // Two folders together are not "directory" but "mixed"; a lone path that is no folder is
  // "single".
  const bool oneFolder = paths.size() == 1 && DirectoryExists(paths[0]);
  Json set = Json::object();
  set["id"] = 0;
  set["historyId"] = 0;
  set["name"] = BuildTrackedSetName(paths);
  set["description"] = "Tracking created from Tarvon selection.";
  set["mode"] = paths.size() > 1 ? "mixed" : oneFolder ? "directory" : "single";
  set["defaultBranch"] = "main";
  set["respectGitIgnore"] = true;
  // A new set starts with automatic versions off; EnableAutoVersioningForSelection turns them on
  // as a separate action.
  set["autoVersionEnabled"] = false;
  set["autoVersionDebounceSec"] = 10;
  set["storagePolicy"] = "local";
  set["isActive"] = true;
  Json members = Json::array();
  for (const std::string& path : paths) {
    Json member = Json::object();
    member["id"] = 0;
    SetJsonPath(member, "originalPath", path);
    member["normalizedPath"] = "";
    member["sourceKind"] = DirectoryExists(path) ? "directory" : "file";
    member["includeChildren"] = true;
    members.push_back(std::move(member));
  }
  set["members"] = std::move(members);
  Json request = Json::object();
  request["trackedSet"] = std::move(set);
  RunAction(message, "tracked-set-save", request);
}

void TTarvonVersioningIntegration::EnableAutoVersioningForSelection(std::string& message,
                                                                    const TFileEntryArray& entries,
                                                                    const std::string& currentPath) {
  SwitchAutoVersioning(message, entries, currentPath, true);
}

void TTarvonVersioningIntegration::DisableAutoVersioningForSelection(std::string& message,
                                                                     const TFileEntryArray& entries,
                                                                     const std::string& currentPath) {
  SwitchAutoVersioning(message, entries, currentPath, false);
}

// Clears the context first, so an early return or an exception leaves no values from an earlier
// selection. Without paths the worker is not run.
void TTarvonVersioningIntegration::ResolveSelectionContext(TTarvonResolvedSelection& context,
                                                           const std::vector<std::string>& paths) {
  context = {};
  if (paths.empty()) return;
  // Held here rather than in RunAction, which would have deleted the response before the ids and
  // lists below are read from it.
  TActionFiles files("selection-resolve");
  Json request = Json::object();
  SetJsonPathList(request, "paths", paths);
  WriteJsonFile(files.Request.Path, request);
  std::string discarded;
  ExecuteHostCommand(discarded, "selection-resolve", files.Request.Path, files.Response.Path);
  const Json response = ReadJsonFile(files.Response.Path);
  if (!response.is_object()) return;
  context.Message = JsonText(response, "message");
  context.PrimaryHistoryId = JsonInt64(response, "primaryHistoryId");
  context.PrimaryTrackedSetId = JsonInt64(response, "primaryTrackedSetId");
  if (const Json* sets = JsonOptionalArray(response, "versionSets"))
    context.VersionSetCount = static_cast<std::int32_t>(sets->size());
  if (const Json* sets = JsonOptionalArray(response, "trackedSets")) {
    context.TrackedSetCount = static_cast<std::int32_t>(sets->size());
    // The name is filled in just for a single match: three sets give a count of 3 and no name.
    if (sets->size() == 1 && (*sets)[0].is_object()) context.PrimaryTrackedSetName = JsonText((*sets)[0], "name");
  }
}

void TTarvonVersioningIntegration::LaunchVorrelDeskWithPaths(const std::vector<std::string>& paths,
                                                             const std::string& mode, std::int64_t focusHistoryId,
                                                             std::int64_t focusTrackedSetId) {
  const std::string desk = ResolveUiExecutablePath();
  if (!FileExists(desk)) throw EError(FormatMessage("VorrelDesk executable not found: %s", desk));
  // Not wrapped in TRemoveOnExit: the desk runs detached and may read the file after this function
  // has returned. It is made after the check for the program, so a missing desk leaves no file
  // behind.
  const std::string launchFile = CreateTempFile("tarvon-vorrel-launch-", ".tmp");
  Json launch = Json::object();
  launch["mode"] = mode;
  launch["focusHistoryId"] = focusHistoryId;
  launch["focusTrackedSetId"] = focusTrackedSetId;
  SetJsonPathList(launch, "paths", paths);
  WriteJsonFile(launchFile, launch);
  StartDetachedProcess(desk, {"--tarvon-version-request", launchFile}, ExtractFileDir(desk));
}

void TTarvonVersioningIntegration::OpenVersionHistory(const TFileEntryArray& entries, const std::string& currentPath) {
  const std::vector<std::string> paths = RequireSelectedPaths(entries, currentPath);
  TTarvonResolvedSelection context;
  ResolveSelectionContext(context, paths);
  // Either id is enough: a tracked set without a history still opens.
  if (context.PrimaryHistoryId <= 0 && context.PrimaryTrackedSetId <= 0)
    throw EError("No matching version history or tracked set was found for the current selection.");
  LaunchVorrelDeskWithPaths(paths, "history", context.PrimaryHistoryId, context.PrimaryTrackedSetId);
}

// Unlike OpenVersionHistory, opens the desk even when nothing matches. The worker is still asked
// first, so its failure keeps the desk from opening.
void TTarvonVersioningIntegration::OpenVorrelDesk(const TFileEntryArray& entries, const std::string& currentPath) {
  const std::vector<std::string> paths = RequireSelectedPaths(entries, currentPath);
  TTarvonResolvedSelection context;
  ResolveSelectionContext(context, paths);
  LaunchVorrelDeskWithPaths(paths, "open", context.PrimaryHistoryId, context.PrimaryTrackedSetId);
}

}  // namespace tarvon::t3
