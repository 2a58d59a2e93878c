/*
 * Loads, refreshes and saves a window's settings through TTarvonWorkspaceStorage, keeping in FBase
 * the record that later edits are measured against. Each method sets the base only after the
 * storage calls succeed.
 */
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
  // Shown until it is saved: a setting another window changed too shows theirs.
  TEditConflicts conflicts;
  TTarvonAppSettings shown = TTarvonWorkspaceStorage::MergeAppSettingsChanges(onFile, FBase, current, conflicts);
  // Comes after the merge, which still needs the old base and reads onFile before it is moved
  // away.
  FBase = std::move(onFile);
  return shown;
}

TTarvonAppSettings TAppSettingsStore::Save(const TTarvonAppSettings& current, TEditConflicts* conflicts,
                                           TConflicts rule) {
  // Collects the conflicts when the caller passes no list.
  TEditConflicts own;
  FBase = TTarvonWorkspaceStorage::SaveAppSettingsChanges(FBase, current, conflicts ? *conflicts : own,
                                                          rule == TConflicts::Refuse);
  return FBase;
}

}  // namespace tarvon::t3
