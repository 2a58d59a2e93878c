#pragma once
#include <functional>
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The update check against the maker's update service and the start of a
// downloaded update. This version has no update service: a check completes
// with an error message and no installer is started.
namespace tarvon::t3 {

struct TUpdateCheckResult {
  bool Success = false;
  bool HasUpdate = false;
  bool DownloadedPackage = false;
  std::string Message;
  std::string AvailableVersion;
  std::string ReleaseNotes;
  std::string DownloadedZipPath;
};

// errorMessage is empty on success.
using TUpdateCheckCompleted = std::function<void(const TUpdateCheckResult& result, const std::string& errorMessage)>;

class TTarvonUpdateCheckThread {
public:
  TTarvonUpdateCheckThread() = delete;
  // Runs one check in the background with a copy of the settings and calls
  // onCompleted once, on the main thread, from the event loop (never from
  // inside Create). The caller keeps nothing. Needs a running application object.
  static void Create(const TTarvonAppSettings& settings, TUpdateCheckCompleted onCompleted);
};

// Starts the installer of a downloaded package. False with the reason:
// "No downloaded update package was provided." (blank path), "The downloaded
// update package could not be found." (missing file), or "The update installer
// could not be started: " and why.
bool LaunchUpdateInstaller(const std::string& downloadedZipPath, std::string& errorMessage);

}  // namespace tarvon::t3
