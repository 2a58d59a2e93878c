#pragma once
#include <string>

// Opening a document with the desktop's default application for its type.
namespace tarvon::platform {

// Starts the desktop's opener (xdg-open, found on PATH) for one absolute
// local path and returns at once; the opener is never waited for. Throws
// EError when the path is not absolute or no opener can be started.
void OpenWithDefaultApplication(const std::string& path);

}  // namespace tarvon::platform
