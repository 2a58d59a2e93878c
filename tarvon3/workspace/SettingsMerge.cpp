#include "tarvon3/workspace/SettingsMerge.h"

#include "base/JsonPaths.h"
#include "base/Strings.h"

#include <algorithm>
#include <map>

namespace tarvon::t3 {

namespace {
// The lists of records whose records are told apart by a member: a window
// that changed one record must not undo another window's change of another.
struct TSettingsList {
  const char* Key;
  const char* Record;  // how a message names one of its records
};
const std::map<std::string, TSettingsList>& SettingsRecordKeys() {
  static const std::map<std::string, TSettingsList> keys = {
      {"googleDriveAccounts", {"accountKey", "Google Drive account"}},
      {"s3Locations", {"locationKey", "S3 location"}},
      {"transferLocations", {"locationKey", "FTP/SFTP location"}},
      {"databaseConnections", {"connectionKey", "Database connection"}},
      {"downloadCredentials", {"domain", "Download sign-in for"}},
      {"editorAssociations", {"extension", "Editor for"}},
      {"snapshotPathRemaps", {"capturedPath", "Snapshot path remap of"}}};
  return keys;
}

// The names the settings dialog gives the members a conflict may name; the
// secrets among them, and in the records, are never shown in its text.
const TEditedMembers& SettingsMembers() {
  static const TEditedMembers members = {
      {"ffmpegPath", "FFmpeg", false, false},
      {"imageMagickPath", "ImageMagick", false, false},
      {"listArchivesAsDirectories", "List ZIP archives with directories", false, false},
      {"autoUpdateEnabled", "Automatically check for updates at startup", false, false},
      {"shellOutputLineLimit", "Shell output lines to retain", false, false},
      {"fileSizeDisplayMode", "File size display", false, false},
      {"googleDriveClientId", "Google Drive client id", false, false},
      {"googleDriveClientSecret", "Google Drive client secret", false, true},
      {"googleDriveRefreshToken", "Google Drive sign-in", false, true},
      {"openAIKey", "OpenAI key", false, true},
      {"geminiKey", "Gemini key", false, true}};
  return members;
}

const TEditedMembers& SettingsRecordMembers() {
  static const TEditedMembers members = {{"refreshToken", "sign-in", false, true},
                                         {"accessKey", "access key", false, true},
                                         {"secretKey", "secret key", false, true},
                                         {"password", "password", false, true},
                                         {"privateKeyPassphrase", "key passphrase", false, true},
                                         {"sshPassword", "SSH password", false, true}};
  return members;
}

}  // namespace

std::vector<std::string> MergeListAdditions(const std::vector<std::string>& stored,
                                            const std::vector<std::string>& before,
                                            const std::vector<std::string>& after, bool newestFirst,
                                            std::size_t most) {
  using TList = std::vector<std::string>;
  if (!before.empty() && after.empty()) return {};  // emptied (or its pane closed)
  if (newestFirst) {
    // What the window ran since: ahead of the newest entry it had.
    TList merged;
    for (const std::string& entry : after) {
      if (!before.empty() && entry == before.front()) break;
      if (std::find(merged.begin(), merged.end(), entry) == merged.end()) merged.push_back(entry);
    }
    for (const std::string& entry : stored)
      if (merged.size() < most && std::find(merged.begin(), merged.end(), entry) == merged.end()) merged.push_back(entry);
    if (merged.size() > most) merged.resize(most);
    return merged;
  }
  // The window's list is what it had (less what its limit cut from the
  // front) followed by what it added: the first t entries of before cut off.
  std::size_t cut = 0;
  while (cut < before.size()) {
    const std::size_t kept = before.size() - cut;
    if (kept <= after.size() && std::equal(before.begin() + static_cast<std::ptrdiff_t>(cut), before.end(), after.begin()))
      break;
    ++cut;
  }
  TList merged;
  if (!before.empty() && cut == before.size()) {
    merged = after;  // started afresh
  } else {
    merged = stored;
    merged.insert(merged.end(), after.begin() + static_cast<std::ptrdiff_t>(before.size() - cut), after.end());
  }
  if (merged.size() > most) merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(most));
  return merged;
}

Json MergeSettingsChanges(const Json& stored, const Json& before, const Json& after, TEditConflicts& conflicts) {
  Json plainBefore = Json::object(), plainAfter = Json::object();
  for (const auto& [name, value] : after.items())
    if (!SettingsRecordKeys().count(name)) {
      plainAfter[name] = value;
      if (before.contains(name)) plainBefore[name] = before[name];
    }
  Json merged = MergeEditedMembers(plainBefore, plainAfter, stored, SettingsMembers(), "", conflicts);
  for (const auto& [name, value] : after.items()) {
    const auto old = before.find(name);
    const auto keyed = SettingsRecordKeys().find(name);
    if (keyed == SettingsRecordKeys().end() || (old != before.end() && *old == value)) continue;
    if (value.is_array() && merged[name].is_array()) {
      const TSettingsList& list = keyed->second;
      merged[name] = MergeRecordChanges(
          merged[name], old != before.end() && old->is_array() ? *old : Json::array(), value, list.Key, conflicts,
          SettingsRecordMembers(),
          [&list](const Json& record) {
            const std::string name = JsonText(record, "displayName");
            return std::string(list.Record) + " \"" + SanitizeUtf8(name.empty() ? JsonPath(record, list.Key) : name) +
                   "\"";
          });
    } else {
      merged[name] = MergeEditedValue(old != before.end() ? *old : Json(), value, merged[name], false).Value;
    }
  }
  return merged;
}

}  // namespace tarvon::t3
