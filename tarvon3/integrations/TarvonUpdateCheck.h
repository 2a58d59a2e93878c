#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The update check against the maker's update service (an HTTPS address in
// the settings) and the application of a downloaded package. A package is
// kept only when its Ed25519 signature (Base64 in the answer's
// "X-Update-Signature" header) verifies against the settings' public key,
// and is verified again before it is applied. The signature covers the
// package's version ("X-Update-Version") with its bytes; only a version newer
// than this one is announced, kept or applied. Installer executables are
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

// The largest answer read from the update service: a package of the
// program's folder with room to spare. A larger one is cut off as it arrives.
constexpr long long MaxUpdateAnswerBytes = 256LL << 20;

// One request to the update service; false with the error message (an
// answer above maxAnswerBytes is not read: "The answer was larger than <n>
// MB, the most that is accepted; it was not read."). Blocks; any thread.
bool TryCheckForUpdate(const TTarvonAppSettings& settings, TUpdateCheckResult& result, std::string& errorMessage,
                       long long maxAnswerBytes = MaxUpdateAnswerBytes);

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
  std::string OutcomeFile;  // where the script leaves how the apply ended
};
// The running Tarvon3.
TUpdateApplyTarget RunningProgramUpdateTarget();
// "update-outcome.json" in the workspace folder.
std::string UpdateOutcomeFile();

// The fixed POSIX script that applies a package; it takes the package, the
// install folder, the program to restart, the process to wait for, the
// outcome file and the program that exchanges two folders in one step
// (TarvonUpdateSwap) as its six arguments. It stages the new installation
// beside the old one, refuses it unless its program is there and
// executable, and exchanges the two in one step, so the installation folder
// is whole wherever the script is stopped. The old installation stays beside
// it ("<install>.update-previous") until the new program has started (taken
// the outcome file); a program that ends without starting is exchanged back.
// Every end writes the outcome file (a JSON object with "success" and
// "message") and starts the installed program, unless it never ended.
extern const char* const ApplyUpdateScript;

// True when candidate is a later dotted version than current ("1.27" >
// "1.26", "1.26.1" > "1.26"); false when either is empty or not made of numbers.
bool IsNewerVersion(const std::string& candidate, const std::string& current);
// What the maker signs for a package: its version (the "X-Update-Version"
// header) and its bytes.
std::string SignedUpdateMessage(const std::string& version, const std::string& package);

// Checks a downloaded package (present, not an installer, signature beside
// it valid under the settings' key for the version kept beside it, a version
// newer than this one, unzip installed and able to read it, TarvonUpdateSwap
// found beside the program or on PATH) and writes "apply-update.sh" and a
// copy of TarvonUpdateSwap next to it. Returns the script's path; false with
// the reason.
bool PrepareUpdateApply(const TTarvonAppSettings& settings, const std::string& packagePath, std::string& scriptPath,
                        std::string& errorMessage);

// What an apply does before it starts anything: PrepareUpdateApply, then the
// check that target's installation folder can be replaced. It reads and
// verifies the whole package and has unzip test it, which takes seconds for
// a large one: a window runs it beside itself. False with the reason. Any
// thread.
bool PrepareUpdateLaunch(const TTarvonAppSettings& settings, const std::string& packagePath,
                         const TUpdateApplyTarget& target, std::string& scriptPath, std::string& errorMessage);
// Starts the script PrepareUpdateLaunch wrote, for target, without waiting
// for it; false with "The update installer could not be started: " and why.
bool StartUpdateScript(const std::string& scriptPath, const std::string& packagePath,
                       const TUpdateApplyTarget& target, std::string& errorMessage);

// PrepareUpdateLaunch and StartUpdateScript for the running program, on the
// calling thread. False with the reason: "No downloaded update package was
// provided.", "The downloaded update package could not be found.", a refused
// installer or signature, or "The update installer could not be started: " and why.
bool LaunchUpdateInstaller(const TTarvonAppSettings& settings, const std::string& downloadedZipPath,
                           std::string& errorMessage);

// The outcome the last apply left (see ApplyUpdateScript), read once: true
// when there was one, which is then deleted.
bool TakeLastUpdateOutcome(const std::string& outcomeFile, bool& success, std::string& message);

}  // namespace tarvon::t3
