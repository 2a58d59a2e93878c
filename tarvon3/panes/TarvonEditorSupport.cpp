/*
 * Finds the text editors that can be offered for a file, builds the arguments that start one, and
 * maps an extracted file back to its extraction folder. Detection goes through fixed install
 * paths, PATH lookups and the desktop's default for text/plain, and hands each result to
 * AppendCandidate. A lookup that finds nothing yields an empty path, which AppendCandidate drops,
 * so the lookups need no checks of their own. The order of those calls is the order of the list.
 * No state is kept here between calls.
 */
#include "tarvon3/panes/TarvonEditorSupport.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "platform/DesktopOpen.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

#include <unistd.h>

namespace tarvon::t3 {

namespace {

// Install folders of the two editors outside PATH: the vendor's packages
// and snaps.
const char* const kCodeFolders[] = {"/usr/share/code/bin/code", "/snap/bin/code"};
const char* const kCodiumFolders[] = {"/usr/share/codium/bin/codium", "/snap/bin/codium"};

struct TDesktopEditor {
  const char* Program;
  const char* Caption;
};
const TDesktopEditor kDesktopEditors[] = {
    {"gedit", "gedit"}, {"gnome-text-editor", "GNOME Text Editor"}, {"kate", "Kate"},
    {"mousepad", "Mousepad"}, {"xed", "Xed"},
};

// The program a desktop entry starts, found on PATH when it is a bare name.
std::string DesktopProgramOf(const platform::TDesktopApplication& application) {
  // The entry's command is expanded for a file, so /dev/null serves as one; only the first word of
  // the first run, the program, is used.
  const auto runs = platform::DesktopExecArgumentLists(application, {"/dev/null"});
  if (runs.empty() || runs.front().empty()) return "";
  return FindExecutableOnPath(runs.front().front());
}

}  // namespace

std::string EditorExtensionLabel(const std::string& filePath) {
  const std::string key = NormalizeEditorAssociationExtension(filePath);
  return key == "*" ? "(no extension)" : key;
}

bool IsCodeOrTextExtension(const std::string& extension) {
  static const char* const kExtensions[] = {".txt", ".md",  ".json", ".xml", ".ini", ".cfg", ".log", ".csv",
                                            ".tsv", ".pas", ".pp",   ".lpr", ".lfm", ".inc", ".c",   ".cpp",
                                            ".h",   ".hpp", ".py",   ".js",  ".ts",  ".html", ".css"};
  // The list holds lower-case names with their dot, so " .CPP " matches as ".cpp" while "cpp" does
  // not.
  const std::string key = ToLowerAscii(Trim(extension));
  for (const char* known : kExtensions)
    if (key == known) return true;
  return false;
}

std::string SearchExecutableInPath(const std::string& executableName) {
  const std::string name = Trim(executableName);
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const std::string found = FindExecutableOnPath(name);
  return found.empty() ? "" : ExpandFileName(found);
}

bool IsEditorExecutable(const std::string& path) {
  return !path.empty() && FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

void AppendCandidate(TEditorCandidateArray& candidates, const std::string& caption,
                     const std::string& executablePath) {
  const std::string path = Trim(executablePath);
  if (!IsEditorExecutable(path)) return;
  const std::string absolute = ExpandFileName(path);
  // The earlier entry wins: if the text/plain default is the gedit found on PATH, it stays under
  // the desktop entry's name and the later gedit lookup adds nothing.
  for (const TEditorCandidate& candidate : candidates)
    if (IsSameFile(candidate.ExecutablePath, absolute)) return;
  candidates.push_back({caption, absolute});
}

TEditorCandidateArray DetectEditorCandidates(const std::string& filePath) {
  TEditorCandidateArray candidates;
  if (IsCodeOrTextExtension(ExtractFileExt(Trim(filePath)))) {
    std::string lazarus = SearchExecutableInPath("lazarus-ide");
    if (lazarus.empty()) lazarus = SearchExecutableInPath("lazarus");
    AppendCandidate(candidates, "Lazarus IDE", lazarus);
  }
  for (const char* path : kCodeFolders) AppendCandidate(candidates, "Visual Studio Code", path);
  AppendCandidate(candidates, "Visual Studio Code", SearchExecutableInPath("code"));
  for (const char* path : kCodiumFolders) AppendCandidate(candidates, "VSCodium", path);
  AppendCandidate(candidates, "VSCodium", SearchExecutableInPath("codium"));
  if (const auto desktop = platform::DefaultApplicationForMimeType("text/plain"))
    AppendCandidate(candidates, desktop->Name, DesktopProgramOf(*desktop));
  for (const TDesktopEditor& editor : kDesktopEditors)
    AppendCandidate(candidates, editor.Caption, SearchExecutableInPath(editor.Program));
  return candidates;
}

TStringArray BuildEditorLaunchArguments(const std::string& executablePath, const std::string& filePath,
                                        bool waitForClose) {
  const std::string path = filePath.empty() || filePath[0] == '/' ? filePath : ExpandFileName(filePath);
  const std::string name = ToLowerAscii(ExtractFileName(Trim(executablePath)));
  // Only the program's base name decides: "/usr/share/code/bin/code" gives "code" and gets the
  // wait options, while "kate" gets the path alone even with waitForClose.
  if (waitForClose && (name == "code" || name == "codium")) return {"--new-window", "--wait", path};
  return {path};
}

std::string TempArchiveRootForExtractedPath(const std::string& filePath) {
  if (Trim(filePath).empty()) return "";
  // The slash belongs to the marker, so a sibling folder whose name merely begins like the bulk
  // folder does not match.
  const std::string marker = BulkTempDir() + "/";
  const std::string path = ExpandFileName(filePath);
  if (!StartsWith(path, marker + "Tarvon3Zip")) return "";
  const std::string rest = path.substr(marker.size());
  const std::size_t slash = rest.find('/');
  // Without a further slash the path is itself directly in the bulk folder, not inside an
  // extraction. With a bulk folder "/tmp/b", "/tmp/b/Tarvon3Zip-1/docs/a.txt" gives
  // "/tmp/b/Tarvon3Zip-1", and "/tmp/b/Tarvon3Zip-1" gives empty.
  if (slash == std::string::npos) return "";
  return marker + rest.substr(0, slash);
}

}  // namespace tarvon::t3
