/*
 * Loads and saves the desk's preference through one file name and one key, so both directions
 * agree. The build decides the file name, which keeps the settings of the two builds apart.
 */
#include "FsUserSettings.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/FsBuild.h"

namespace tarvon::fs {

namespace {
constexpr const char* kKeepRuntime = "keepRuntimeRunningInBackground";
}

std::string TFSUserSettingsStorage::SettingsFileName() {
  return JoinPath(TFSAppPaths::ResolveDefaultDataDirectory(),
                  kFsDatabaseRoots ? "ordane-settings.json" : "filesearch-settings.json");
}

TFSUserSettings TFSUserSettingsStorage::Load() {
  TFSUserSettings settings;
  const std::string fileName = SettingsFileName();
  if (!PathExists(fileName)) return settings;
  const Json root = ReadJsonObjectFile(fileName);
  // The default already in the struct is passed as the fallback, so it is stated in one place
  // only.
  settings.KeepRuntimeRunningInBackground = JsonBool(root, kKeepRuntime, settings.KeepRuntimeRunningInBackground);
  return settings;
}

void TFSUserSettingsStorage::Save(const TFSUserSettings& settings) {
  // Mode 0700 keeps a newly created folder to its owner.
  ForceDirectories(TFSAppPaths::ResolveDefaultDataDirectory(), 0700);
  SaveStoredJsonFile(SettingsFileName(), Json{{kKeepRuntime, settings.KeepRuntimeRunningInBackground}});
}

}  // namespace tarvon::fs
