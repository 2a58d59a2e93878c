#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// Which text editors a pane offers for a file and how it starts them. The
// detection looks at the file system and PATH only; it starts nothing but
// the desktop's own MIME query. Any thread.
namespace tarvon::t3 {

struct TEditorCandidate {
  std::string Caption;         // the editor's display name
  std::string ExecutablePath;  // absolute
};
using TEditorCandidateArray = std::vector<TEditorCandidate>;

// The installed editors for a file, in this order: "Lazarus IDE"
// (lazarus-ide, then lazarus, on PATH; only for a code/text extension),
// "Visual Studio Code" (its usual install folders, then `code` on PATH),
// "VSCodium" (likewise, `codium`), then the desktop's text editor: the
// default application for text/plain under its own name, then gedit,
// gnome-text-editor, kate, mousepad and xed found on PATH.
TEditorCandidateArray DetectEditorCandidates(const std::string& filePath);

// The editor's arguments for one file. With waitForClose, editors whose
// command returns at once when an instance runs already (code, codium) are
// asked for a window of their own that lasts until the file is closed:
// "--new-window", "--wait", then the path. Otherwise the path alone. A
// relative path is made absolute, so it can never read as an option.
TStringArray BuildEditorLaunchArguments(const std::string& executablePath, const std::string& filePath,
                                        bool waitForClose);

// The file's lower-case extension with its dot, or "(no extension)".
std::string EditorExtensionLabel(const std::string& filePath);
// One of the 23 code and text extensions (".txt", ".md", ".pas", ".cpp", ...);
// the extension is trimmed and compared without regard to case.
bool IsCodeOrTextExtension(const std::string& extension);
// The absolute path of a bare program name found in an absolute PATH
// entry, or empty (a name holding "/" is never searched).
std::string SearchExecutableInPath(const std::string& executableName);
// A regular file this user may execute.
bool IsEditorExecutable(const std::string& path);
// Adds one candidate when the trimmed path names an executable file and the
// same file (links resolved) is not listed yet; the path is kept as given,
// made absolute, so a link such as /snap/bin/code keeps its name.
void AppendCandidate(TEditorCandidateArray& candidates, const std::string& caption,
                     const std::string& executablePath);

// The per-extraction folder directly below the private folder for bulk data
// ("Tarvon3Zip-…") that holds an extracted file; empty for any other path.
// Only such a folder is ever deleted as an extraction's clean-up.
std::string TempArchiveRootForExtractedPath(const std::string& filePath);

}  // namespace tarvon::t3
