#pragma once
#include <optional>
#include <string>
#include <vector>

// Opening documents with the desktop's programs: the default one for a type,
// or one the person picks among the programs whose desktop entries
// (freedesktop ".desktop" files) declare the type.
namespace tarvon::platform {

// Starts the desktop's opener (xdg-open, found on PATH) for one absolute
// local path and returns at once; the opener is never waited for. Throws
// EError when the path is not absolute or no opener can be started.
void OpenWithDefaultApplication(const std::string& path);

// Starts the desktop's opener for an "http://" or "https://" address, which
// shows it in the user's web browser, and returns at once. Throws EError for
// another kind of address or when no opener can be started.
void OpenUrlInBrowser(const std::string& url);
// One program of the desktop's application entries.
struct TDesktopApplication {
  std::string Id;           // "org.gnome.TextEditor.desktop" (subfolders joined with "-")
  std::string Name;         // Name of the [Desktop Entry] group
  std::string DesktopFile;  // where the entry was read
  std::string Exec;         // the Exec value with the file format's escapes undone
};

// The MIME type of a local path: "inode/directory" for a folder, else from
// its name and, when the name says nothing, its first bytes.
std::string MimeTypeOfPath(const std::string& path);
// The applications (shown, of Type=Application) whose MimeType lists the
// type or one of its ancestors ("text/x-csrc" also finds "text/plain"
// programs), ordered by name. Entries are read from "applications" under
// $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share); the first entry of an id hides later ones.
std::vector<TDesktopApplication> ApplicationsForMimeType(const std::string& mimeType);
// The application the desktop names as the default for the type
// (`xdg-mime query default`), when it is one of ApplicationsForMimeType's;
// nothing when there is no xdg-mime, no default, or an entry that is hidden
// or does not declare the type. Never throws.
std::optional<TDesktopApplication> DefaultApplicationForMimeType(const std::string& mimeType);
// The argument lists an Exec value starts for these paths: one run with all
// paths for %F or %U, one run per path for %f or %u, the paths appended when
// the value names no file. A field code takes effect only as a whole
// unquoted argument, so a path is always one argument of its own and never
// part of a text another program reads as a command. Empty for a value that
// cannot be split (an unclosed quote).
std::vector<std::vector<std::string>> DesktopExecArgumentLists(const TDesktopApplication& application,
                                                              const std::vector<std::string>& paths);
// Starts the application for the absolute paths and returns at once. Throws
// EError when a path is not absolute, the Exec value is unusable or the
// program cannot be started.
void OpenWithApplication(const TDesktopApplication& application, const std::vector<std::string>& paths);

}  // namespace tarvon::platform
