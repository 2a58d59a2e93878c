#pragma once
#include <string>

// Opening a document with the desktop's default application for its type.
namespace tarvon::platform {

// Starts the desktop's opener (xdg-open, found on PATH) for one absolute
// local path and returns at once; the opener is never waited for. Throws
// EError when the path is not absolute or no opener can be started.
void OpenWithDefaultApplication(const std::string& path);

// Starts the desktop's opener for an "http://" or "https://" address, which
// shows it in the user's web browser, and returns at once. Throws EError for
// another kind of address or when no opener can be started.
void OpenUrlInBrowser(const std::string& url);

}  // namespace tarvon::platform
