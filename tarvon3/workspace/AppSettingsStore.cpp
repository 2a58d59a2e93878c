#include "tarvon3/workspace/AppSettingsStore.h"

#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

namespace tarvon::t3 {

TTarvonAppSettings TAppSettingsStore::Load(int* unreadableSecrets, TTools tools) {
  TTarvonAppSettings settings = TTarvonWorkspaceStorage::LoadAppSettings(unreadableSecrets);
  if (tools == TTools::DetectMissing) DetectMissingToolPaths(settings);
  FBase = settings;
  return settings;
}

TTarvonAppSettings TAppSettingsStore::Refresh(const TTarvonAppSettings& current, int* unreadableSecrets) {
  TTarvonAppSettings onFile = TTarvonWorkspaceStorage::LoadAppSettings(unreadableSecrets);
  DetectMissingToolPaths(onFile);
  TTarvonAppSettings shown = TTarvonWorkspaceStorage::MergeAppSettingsChanges(onFile, FBase, current);
  FBase = std::move(onFile);
  return shown;
}

TTarvonAppSettings TAppSettingsStore::Save(const TTarvonAppSettings& current) {
  FBase = TTarvonWorkspaceStorage::SaveAppSettingsChanges(FBase, current);
  return FBase;
}

}  // namespace tarvon::t3
