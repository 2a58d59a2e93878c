#include "ViewerPaths.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"

namespace tarvon::viewer {

std::string StorageDirectory() {
  std::string config = UserConfigDir();
  if (config.empty()) return ExpandFileName("config");
  return JoinPath(config, "Pagelume");
}

std::string StorageFileName() { return JoinPath(StorageDirectory(), "pagelume-ai.json"); }

std::string ErrorLogFileName() { return JoinPath(StorageDirectory(), "pagelume-errors.log"); }

}  // namespace tarvon::viewer
