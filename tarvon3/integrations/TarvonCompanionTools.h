#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "filesearch/ui/UiLaunchRequestUnit.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "versioning/sharedcore/VrHistoryTypes.h"

// Tarvon3's clients of its companion programs: the file-search desk and the
// compare tool (the AI assistant is TarvonAIIntegration.h, the versioning
// service TarvonVersioningIntegration.h). Programs are looked for under
// CompanionProgramDir(). Every call runs on the main thread, checks its
// input before it writes or starts anything, starts the program without
// waiting for it and keeps no handle; a refusal or failure is an EError with
// the message the person sees.
namespace tarvon::t3 {

class TTarvonFileSearchIntegration {
public:
  TTarvonFileSearchIntegration() = delete;
  // Metadata mode for the entries (or the existing fallback path); "Select
  // one or more files or folders first." when there is nothing to edit.
  static void EditMetadata(const TFileEntryArray& entries, const std::string& fallbackPath);
  // Search mode with the folder the pane shows as base; "Select a file or
  // folder, or open a real directory first." when there is no usable base.
  static void SearchInFileSearch(const TFileEntryArray& entries, const std::string& fallbackPath);

  // The desk beside the build's own folder first; when none exists, the
  // last candidate, so that the missing message names it.
  static std::string ResolveUiExecutablePath();
  // Each entry's path that is not blank, unchanged, in order; else the
  // fallback path when it exists; else nothing.
  static std::vector<std::string> BuildMetadataPaths(const TFileEntryArray& entries, const std::string& fallbackPath);
  // The existing local folder the fallback path shows (an archive's folder
  // for a path inside it), or "" for drives and other location kinds.
  static std::string BuildSearchBasePath(const std::string& fallbackPath);
  // Writes a launch file into the private temporary folder (left there for
  // the desk) and starts the desk with "--tarvon-request" and the file.
  static void LaunchRequest(fs::TUiLaunchMode mode, const std::vector<std::string>& paths, const std::string& basePath,
                            const std::string& nameQueryText, const std::string& contentQueryText);
};

class TTarvonDiffIntegration {
public:
  TTarvonDiffIntegration() = delete;
  // Two existing paths that are both files or both folders.
  // Returns the compare tool's process id.
  static pid_t ComparePaths(const std::string& leftPath, const std::string& rightPath, bool focusFirstDifference);
  // Exactly two selected items.
  static void CompareSelection(const TFileEntryArray& entries, const std::string& fallbackPath);
  // The one selected item against its copy in the version whose details are
  // given (none: "Load a snapshot before starting a compare.").
  static void CompareSelectionWithSnapshot(const TFileEntryArray& entries, const std::string& fallbackPath,
                                           const vr::TVrVersionDetailsResponse* details);
  // Restores the stored target into a fresh private (0700) temporary folder
  // through VorrelWorker and compares the live path (left) with the restored
  // copy (right), focusing the first difference. The folder stays while the
  // tool runs and is removed when it ends (or when the comparison fails).
  static void ComparePathWithSnapshotTarget(const std::string& livePath, const std::string& storedPath,
                                            const vr::TVrVersionDetailsResponse* details);
  // mode: "file" or "folder"; empty: "folder" when both paths are folders.
  static pid_t LaunchTwainer(const std::string& leftPath, const std::string& rightPath, const std::string& mode,
                            bool focusFirstDifference);
  static std::string ResolveTwainerExecutablePath();
};

// Removes what earlier runs left in the private temporary folder for the
// companion programs (launch requests never read, snapshot copies of a
// compare that outlived the program); called once at start-up.
void RemoveStaleCompanionTempFiles();

}  // namespace tarvon::t3
