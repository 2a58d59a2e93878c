#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The update check against the maker's update service (an HTTPS address in
// the settings) and the application of a downloaded package. A package is
// kept only when its Ed25519 signature (Base64 in the answer's
// "X-Update-Signature" header) verifies against the settings' public key,
// and is verified again before it is applied. Installer executables are
// refused: on this system an update is a ZIP of the program's folder.
namespace tarvon::t3 {

struct TUpdateCheckRequest {
  std::string ProductCode;
  std::string ProductVersion;
  std::string MachineName;
  std::string UserName;
};

struct TUpdateCheckResult {
  bool Success = false;
  bool HasUpdate = false;
  bool DownloadedPackage = false;
  std::string Message;
  std::string AvailableVersion;
  std::string ReleaseNotes;
  std::string DownloadedZipPath;
};

// "tarvon", "1.26", the host name and the login name.
TUpdateCheckRequest DefaultUpdateCheckRequest();
// The request body: the four members in order, indented by two spaces.
std::string BuildUpdateRequestJson(const TUpdateCheckRequest& request);
// The JSON answer; false with "The update service returned invalid JSON: ..."
// or "The update service response was not a JSON object.".
bool ParseUpdateJson(const std::string& text, TUpdateCheckResult& result, std::string& errorMessage);
bool LooksLikeUpdatePackageResponse(const std::string& contentType, const std::string& disposition,
                                    const std::string& body);
// The file name of a Content-Disposition value ("" when it names none).
std::string ExtractDispositionFileName(const std::string& disposition);
// The package's plain file name in the working folder: the disposition's
// name reduced to its last part (never "." or ".." or hidden), else
// "tarvon-update-<tick>.zip" or ".exe" by the body's first bytes.
std::string DefaultUpdatePackageFileName(const std::string& disposition, const std::string& body,
                                         long long tick);

// One request to the update service; false with the error message. Blocks.
bool TryCheckForUpdate(const TTarvonAppSettings& settings, TUpdateCheckResult& result, std::string& errorMessage);

// errorMessage is empty on success.
using TUpdateCheckCompleted = std::function<void(const TUpdateCheckResult& result, const std::string& errorMessage)>;

class TTarvonUpdateCheckThread {
public:
  TTarvonUpdateCheckThread() = delete;
  // Runs one check on a thread of its own with a copy of the settings and
  // calls onCompleted exactly once, on the main thread, from the event loop
  // (never from inside Create). Needs a running application object.
  static void Create(const TTarvonAppSettings& settings, TUpdateCheckCompleted onCompleted);
};

// What an update replaces: the program's folder, the program started again
// afterwards, and the process that must end first.
struct TUpdateApplyTarget {
  std::string InstallDir;
  std::string RestartExe;
  pid_t WaitPid = 0;
};
// The running Tarvon3.
TUpdateApplyTarget RunningProgramUpdateTarget();

// The fixed POSIX script that applies a package; it takes the package, the
// install folder, the program to restart and the process to wait for as its
// four arguments, stages the new folder beside the old one, swaps them and
// puts the old one back when the swap fails.
extern const char* const ApplyUpdateScript;

// Checks a downloaded package (present, not an installer, signature beside
// it valid under the settings' key) and writes "apply-update.sh" next to it.
// Returns the script's path; false with the reason.
bool PrepareUpdateApply(const TTarvonAppSettings& settings, const std::string& packagePath, std::string& scriptPath,
                        std::string& errorMessage);

// PrepareUpdateApply, then starts the script for the running program without
// waiting for it. False with the reason: "No downloaded update package was
// provided.", "The downloaded update package could not be found.", a refused
// installer or signature, or "The update installer could not be started: " and why.
bool LaunchUpdateInstaller(const TTarvonAppSettings& settings, const std::string& downloadedZipPath,
                           std::string& errorMessage);

}  // namespace tarvon::t3
