#include "TarvonUpdateCheck.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <QCoreApplication>
#include <QTimer>

namespace tarvon::t3 {

namespace {
constexpr const char* kNoUpdateService = "No update service is configured for this installation.";
}

void TTarvonUpdateCheckThread::Create(const TTarvonAppSettings&, TUpdateCheckCompleted onCompleted) {
  QTimer::singleShot(0, QCoreApplication::instance(), [onCompleted = std::move(onCompleted)] {
    if (onCompleted) onCompleted(TUpdateCheckResult{}, kNoUpdateService);
  });
}

bool LaunchUpdateInstaller(const std::string& downloadedZipPath, std::string& errorMessage) {
  if (Trim(downloadedZipPath).empty()) {
    errorMessage = "No downloaded update package was provided.";
    return false;
  }
  if (!FileExists(Trim(downloadedZipPath))) {
    errorMessage = "The downloaded update package could not be found.";
    return false;
  }
  errorMessage = std::string("The update installer could not be started: ") + kNoUpdateService;
  return false;
}

}  // namespace tarvon::t3
