#include "ViewerPaths.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"

namespace tarvon::viewer {

std::string StorageDirectory() {
  // The suite's data folder, not the desktop's configuration folder: the
  // sealed keys in the settings file open only with the key file kept there.
  std::string data = LocalAppDataDir();
  if (data.empty()) return ExpandFileName("config");
  return JoinPath(data, "Pagelume");
}

std::string StorageFileName() { return JoinPath(StorageDirectory(), "pagelume-ai.json"); }

std::string ErrorLogFileName() { return JoinPath(StorageDirectory(), "pagelume-errors.log"); }

}  // namespace tarvon::viewer
