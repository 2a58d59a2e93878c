#pragma once
#include <string>

// The desk's one preference, kept in a small JSON file in the build's data
// folder: "filesearch-settings.json" (Sorvane build) or "ordane-settings.json".
namespace tarvon::fs {

struct TFSUserSettings {
  // The desk starts the background runtime when it is not running.
  bool KeepRuntimeRunningInBackground = true;
};

struct TFSUserSettingsStorage {
  static std::string SettingsFileName();
  // Defaults when the file does not exist; a member that is missing or not a
  // JSON boolean keeps its default. Throws EError when the file cannot be read
  // or does not hold a JSON object.
  static TFSUserSettings Load();
  // {"keepRuntimeRunningInBackground": ...} with two-space indentation,
  // written in one step (the data folder is created first). Throws EError.
  static void Save(const TFSUserSettings& settings);
};

}  // namespace tarvon::fs
