/*
 * Picks the workspace folder from an environment override or, failing that, by probing candidate
 * folders for an existing workspace file.
 */
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"

#include <cstdlib>

namespace tarvon::t3 {

std::string DefaultWorkspaceDirectory() {
  const char* fromEnv = std::getenv(kWorkspaceDirEnv);
  if (fromEnv && *fromEnv) return fromEnv;
  return ResolveWorkspaceDirectory(LocalAppDataDir());
}

std::string ResolveWorkspaceDirectory(const std::string& baseDirectory) {
  const std::string base = StripTrailingSlash(baseDirectory);
  for (const char* candidate : {"Tarvon3/Ordane", "Ordane/Ordane", "Tarvon3", "Ordane"}) {
    std::string folder = JoinPath(base, candidate);
    // Testing for the file, not just the folder, keeps an empty Tarvon3/Ordane from hiding a
    // workspace stored in Ordane.
    if (FileExists(JoinPath(folder, kWorkspaceFileName))) return folder;
  }
  return JoinPath(base, "Tarvon3/Ordane");
}

}  // namespace tarvon::t3
