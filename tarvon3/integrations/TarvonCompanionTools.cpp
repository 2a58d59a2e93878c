/*
 * Finds two companion programs, SorvaneDesk and Twainer, and starts them as detached processes.
 * The desk receives its job through a temporary JSON file named on its command line, while the
 * compare tool gets its paths as arguments. Comparing with a snapshot first restores the chosen
 * target into a temporary folder and then runs the ordinary path comparison on it. Problems are
 * thrown as EError with a text for the user. Both kinds of temporary entry are created under the
 * prefixes that RemoveStaleCompanionTempFiles later sweeps, so creation and cleanup must keep
 * using the same constants.
 */
#include "TarvonCompanionTools.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "TarvonVorrelWorkerClient.h"

namespace tarvon::t3 {

namespace {

// Taken from the launch contract, so the files made here carry the prefix that contract defines.
constexpr const char* kFileSearchLaunchPrefix = fs::kUiLaunchRequestFilePrefix;
constexpr const char* kSnapshotComparePrefix = "tarvon-snapshot-compare-";

// The first existing of the candidates under the companion folder, else the
// last one (so a missing message names it).
std::string FindCompanion(std::vector<std::string> candidates) {
  return vr::TVrWorkerClient::ResolveHostExecutablePath({"", std::move(candidates), CompanionProgramDir()});
}

// Paths come from listings and stored rows, whose names may end in blanks.
std::string Expanded(const std::string& path) { return path.empty() ? "" : ExpandFileName(path); }

// Being noreturn, it tells the compiler that code after a "details" check is reached only with a
// loaded snapshot.
[[noreturn]] void NoSnapshot() { throw EError("Load a snapshot before starting a compare."); }

}  // namespace

// File-search desk -----------------------------------------------------------

std::string TTarvonFileSearchIntegration::ResolveUiExecutablePath() {
  return FindCompanion({"../sorvane-desk/SorvaneDesk", "SorvaneDesk", "../filesearch/ui/SorvaneDesk"});
}

// The fallback counts only when no entry is usable. The parent link is skipped, so selecting just
// that row behaves like selecting nothing.
std::vector<std::string> TTarvonFileSearchIntegration::BuildMetadataPaths(const TFileEntryArray& entries,
                                                                          const std::string& fallbackPath) {
  std::vector<std::string> paths;
  for (const TFileEntry& entry : entries)
    if (!entry.IsParentLink && !Trim(entry.FullPath).empty()) paths.push_back(entry.FullPath);
  // Only a local path can name something on disk: "::drives" or "s3:/x" never does.
  if (paths.empty() && StartsWith(fallbackPath, "/") && (FileExists(fallbackPath) || DirectoryExists(fallbackPath)))
    paths.push_back(fallbackPath);
  return paths;
}

std::string TTarvonFileSearchIntegration::BuildSearchBasePath(const std::string& fallbackPath) {
  // The folder the pane shows: a name read from the disk, its blanks its own.
  std::string path = fallbackPath;
  if (path.empty()) return "";
  // A location inside an archive is cut back to the archive itself: "/data/pack.zip::zip::docs"
  // becomes "/data/pack.zip", and the file test below then turns that into "/data".
  if (const auto zip = path.find("::zip::"); zip != std::string::npos) path = path.substr(0, zip);
  if (EqualsIgnoreCase(path, "::drives")) return "";
  // Other location kinds ("s3:", "db:", "::search-results") are not local
  // paths; a colon is legal in a file name, so only an absolute path counts.
  if (!StartsWith(path, "/")) return "";
  path = ExpandFileName(path);
  if (FileExists(path)) path = ExtractFileDir(path);
  // A folder that has gone since it was listed gives "", which SearchInFileSearch reports as an
  // error.
  return DirectoryExists(path) ? StripTrailingSlash(path) : "";
}

void TTarvonFileSearchIntegration::LaunchRequest(fs::TUiLaunchMode mode, const std::vector<std::string>& paths,
                                                 const std::string& basePath, const std::string& nameQueryText,
                                                 const std::string& contentQueryText) {
  const std::string desk = ResolveUiExecutablePath();
  // Checked before the request file is created, so a missing desk leaves no temporary file behind.
  if (!FileExists(desk)) throw EError(FormatMessage("SorvaneDesk executable not found: %s", desk));
  fs::TUiLaunchRequest request;
  request.Mode = mode;
  request.BasePath = basePath;
  request.NameQueryText = nameQueryText;
  request.ContentQueryText = contentQueryText;
  for (const std::string& path : paths)
    if (!Trim(path).empty()) request.Paths.push_back(path);
  // The request must be completely written before the desk starts, as the desk is given only the
  // file's name. It is not deleted here because the detached desk still has to read it.
  const std::string launchFile = CreateTempFile(kFileSearchLaunchPrefix, ".json");
  fs::TUiLaunchRequestContract::SaveToFile(request, launchFile);
  StartDetachedProcess(desk, {"--tarvon-request", launchFile}, ExtractFileDir(desk));
}

void TTarvonFileSearchIntegration::EditMetadata(const TFileEntryArray& entries, const std::string& fallbackPath) {
  const std::vector<std::string> paths = BuildMetadataPaths(entries, fallbackPath);
  if (paths.empty()) throw EError("Select one or more files or folders first.");
  LaunchRequest(fs::ulmMetadata, paths, "", "", "");
}

void TTarvonFileSearchIntegration::SearchInFileSearch(const TFileEntryArray& entries, const std::string& fallbackPath) {
  // The folder is the search's base, not one of its paths.
  const std::vector<std::string> paths = BuildMetadataPaths(entries, "");
  // The base folder is required but the paths may be empty, so a search can start from an open
  // folder with nothing selected.
  const std::string basePath = BuildSearchBasePath(fallbackPath);
  if (Trim(basePath).empty()) throw EError("Select a file or folder, or open a real directory first.");
  LaunchRequest(fs::ulmSearch, paths, basePath, "", "");
}

// Compare tool ---------------------------------------------------------------

std::string TTarvonDiffIntegration::ResolveTwainerExecutablePath() {
  const std::vector<std::string> candidates{"Twainer", "../../twainer/lib/Twainer", "../twainer/lib/Twainer",
                                            "twainer/lib/Twainer", "../../twainer/Twainer"};
  const std::string found = FindCompanion(candidates);
  // FindCompanion returns its last candidate even when none exists, so the result has to be tested
  // before PATH is tried.
  if (FileExists(found)) return found;
  // The compare tool ships on its own; installed, it is on PATH.
  const std::string onPath = FindExecutableOnPath("Twainer");
  // With no tool anywhere, the missing candidate is returned so that LaunchTwainer can name a path
  // in its error.
  return onPath.empty() ? found : onPath;
}

// Returns the process id so that a caller can tie cleanup to the end of the tool, as the snapshot
// comparison does.
pid_t TTarvonDiffIntegration::LaunchTwainer(const std::string& leftPath, const std::string& rightPath,
                                            const std::string& mode, bool focusFirstDifference) {
  const std::string tool = ResolveTwainerExecutablePath();
  if (!FileExists(tool)) throw EError(FormatMessage("Twainer executable not found: %s", tool));
  // A blank mode is worked out from the disk: "folder" when both sides are directories, otherwise
  // "file". ComparePaths relies on this and has already refused a mixed pair.
  std::string compareMode = ToLowerAscii(Trim(mode));
  if (compareMode.empty())
    compareMode = DirectoryExists(leftPath) && DirectoryExists(rightPath) ? "folder" : "file";
  std::vector<std::string> arguments{"--left", leftPath, "--right", rightPath, "--mode", compareMode};
  if (focusFirstDifference) arguments.push_back("--focus-first-diff");
  return StartDetachedProcess(tool, arguments, ExtractFileDir(tool));
}

pid_t TTarvonDiffIntegration::ComparePaths(const std::string& leftPath, const std::string& rightPath,
                                           bool focusFirstDifference) {
  // Expanded before the tests, so the paths checked are the very ones handed to the tool.
  const std::string left = Expanded(leftPath), right = Expanded(rightPath);
  if (left.empty() || right.empty()) throw EError("Two valid paths are required for comparison.");
  if (!PathExists(left)) throw EError("Left comparison path was not found.");
  if (!PathExists(right)) throw EError("Right comparison path was not found.");
  if (DirectoryExists(left) != DirectoryExists(right) || FileExists(left) != FileExists(right))
    throw EError("Compare either two files or two folders.");
  return LaunchTwainer(left, right, "", focusFirstDifference);
}

void TTarvonDiffIntegration::CompareSelection(const TFileEntryArray& entries, const std::string& fallbackPath) {
  const std::vector<std::string> paths = BuildSelectedVersioningPaths(entries, fallbackPath);
  // The first selected path becomes the left side and the second the right.
  if (paths.size() != 2) throw EError("Select exactly two files or two folders to compare in Twainer.");
  ComparePaths(paths[0], paths[1], false);
}

void TTarvonDiffIntegration::CompareSelectionWithSnapshot(const TFileEntryArray& entries,
                                                          const std::string& fallbackPath,
                                                          const vr::TVrVersionDetailsResponse* details) {
  if (!details || !details->Success) NoSnapshot();
  const std::vector<std::string> paths = BuildSelectedVersioningPaths(entries, fallbackPath);
  if (paths.size() != 1) throw EError("Select exactly one file or folder to compare with the snapshot.");
  // Matching uses the expanded NormalizedPath, but the restore needs the target's StoredPath, so
  // that is what is passed on. The first match ends the search.
  for (const vr::TVrVersionTargetInfo& target : details->Targets)
    if (Expanded(target.NormalizedPath) == paths[0]) {
      ComparePathWithSnapshotTarget(paths[0], target.StoredPath, details);
      return;
    }
  throw EError("The selected snapshot does not contain the current file or folder path.");
}

void TTarvonDiffIntegration::ComparePathWithSnapshotTarget(const std::string& livePath, const std::string& storedPath,
                                                           const vr::TVrVersionDetailsResponse* details) {
  // Tested here too, so this method does not depend on CompareSelectionWithSnapshot having done
  // it.
  if (!details || !details->Success) NoSnapshot();
  const std::string live = Expanded(livePath);
  if (live.empty()) throw EError("A live path is required for snapshot comparison.");
  if (!PathExists(live)) throw EError("The live path for the selected snapshot target was not found.");
  if (Trim(storedPath).empty()) throw EError("The selected snapshot target is missing its stored path.");
  // Private to the user: the restored copy may hold anything the version holds.
  std::string folder;
  try {
    folder = CreateTempDir(kSnapshotComparePrefix);
  } catch (const std::exception&) {
    throw EError("Unable to prepare a temporary snapshot compare folder.");
  }
  // Declared as soon as the folder exists: any throw from here on, be it a failed restore or a
  // compare tool that cannot start, removes the folder and what was restored into it.
  TTempPath removedOnFailure(folder);
  vr::TVrRestoreRequest request;
  request.SnapshotId = details->Snapshot.Id;
  request.Scope = vr::TVrRestoreScope::vrrsSingleTarget;
  request.TargetStoredPath = storedPath;
  // The target is restored into the temporary folder and not to its original location, which would
  // put the old version where the live file is.
  request.DestinationMode = vr::TVrRestoreDestinationMode::vrdmAlternateLocation;
  request.ConflictPolicy = vr::TVrRestoreConflictPolicy::vrcpRename;
  request.AlternateDestinationRoot = folder;
  const vr::TVrRestoreResponse response = TTarvonRestoreFlow().ExecuteRestore(request);
  if (!response.Success) throw EError(response.Message);
  if (response.Results.empty()) throw EError("Snapshot restore did not produce a compare target.");
  if (response.Results[0].DestinationPath.empty()) throw EError("Snapshot restore did not return a destination path.");
  // The live path is on the left and the restored copy on the right, opened at the first
  // difference.
  const pid_t tool = ComparePaths(live, response.Results[0].DestinationPath, true);
  // The tool is still reading the copy when this method returns, so the guard gives up the folder
  // and its removal waits for the process to end. Release must come after the launch; earlier, a
  // failed start would leave the folder behind.
  RemoveTempPathWhenProcessEnds(tool, removedOnFailure.Release());
}

void RemoveStaleCompanionTempFiles() {
  // A launch request is read within moments of the start; a compare copy
  // may be open in a compare tool that outlived an earlier run for a while.
  RemoveStaleTempEntries(kFileSearchLaunchPrefix, 60);
  // 12 * 60 * 60 is 43200 seconds, twelve hours. This catches compare folders that were not
  // removed when their tool ended.
  RemoveStaleTempEntries(kSnapshotComparePrefix, 12 * 60 * 60);
}

}  // namespace tarvon::t3
