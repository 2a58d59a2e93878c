#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// The one-shot versioning actions of a pane and the start of VorrelDesk on
// a selection. Each action is one synchronous sequence on the calling thread:
// it writes its own request file, runs VorrelWorker once with the user's
// default database, judges the response's "success" before the exit code,
// and removes its request and response files whatever happens. Failures are
// EError with the message the person sees; nothing is shown from here.
namespace tarvon::t3 {

// What "selection-resolve" says about a selection.
struct TTarvonResolvedSelection {
  std::string Message;
  std::int64_t PrimaryTrackedSetId = 0;
  std::string PrimaryTrackedSetName;  // only when exactly one tracked set matches
  std::int64_t PrimaryHistoryId = 0;
  std::int32_t TrackedSetCount = 0;
  std::int32_t VersionSetCount = 0;
};

class TTarvonVersioningIntegration {
public:
  TTarvonVersioningIntegration() = delete;

  // Where VorrelWorker and VorrelDesk are looked for; empty (the default):
  // the running program's folder. Tests point it at a folder of stand-ins.
  static std::string& ProgramDir();

  static void CreateSnapshotFromSelection(std::string& message, const TFileEntryArray& entries,
                                          const std::string& currentPath);
  static void CreateTrackedSetFromSelection(std::string& message, const TFileEntryArray& entries,
                                            const std::string& currentPath);
  static void EnableAutoVersioningForSelection(std::string& message, const TFileEntryArray& entries,
                                               const std::string& currentPath);
  static void DisableAutoVersioningForSelection(std::string& message, const TFileEntryArray& entries,
                                                const std::string& currentPath);
  // Starts the desk on the selection's history or tracked set; refuses when
  // the selection has neither.
  static void OpenVersionHistory(const TFileEntryArray& entries, const std::string& currentPath);
  // Starts the desk with the selection, whatever it matches.
  static void OpenVorrelDesk(const TFileEntryArray& entries, const std::string& currentPath);

  static void ResolveSelectionContext(TTarvonResolvedSelection& context, const std::vector<std::string>& paths);
  // Writes a launch file (left in the temporary folder for the desk) and
  // starts the desk without waiting; refuses before writing when the desk is missing.
  static void LaunchVorrelDeskWithPaths(const std::vector<std::string>& paths, const std::string& mode,
                                        std::int64_t focusHistoryId, std::int64_t focusTrackedSetId);
  static void ExecuteHostCommand(std::string& message, const std::string& command, const std::string& requestFile,
                                 const std::string& responseFile);
  static std::string ResolveHostExecutablePath();
  static std::string ResolveUiExecutablePath();
  // The name of a new tracked set: the one path's last component, or
  // "Tarvon selection " and the local time for several; "Tarvon tracked set"
  // for the root.
  static std::string BuildTrackedSetName(const std::vector<std::string>& paths);
};

}  // namespace tarvon::t3
