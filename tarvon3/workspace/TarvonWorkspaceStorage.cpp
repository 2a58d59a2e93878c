#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace tarvon::t3 {

namespace {

// Associated data of every sealed settings secret: a blob copied from another
// file kind of the suite does not open here.
constexpr const char* kSettingsSecretEntropy = "Tarvon3.appSettings";

enum class TDirectoryRule { MustCreate, TryCreate, LeaveAlone };

std::optional<Json> LoadRootObject(const std::string& fileName) {
  if (!FileExists(fileName)) return std::nullopt;
  const std::string text = ReadFileBytes(fileName);
  if (text.empty()) return std::nullopt;
  Json root;
  try {
    root = ParseJson(text);
  } catch (const EError& e) {
    throw EError(std::string(e.what()) + " (" + fileName + ")");
  }
  if (!root.is_object()) return std::nullopt;
  return root;
}

void PrepareDirectory(TDirectoryRule rule) {
  const std::string dir = TTarvonWorkspaceStorage::StorageDirectory();
  if (rule == TDirectoryRule::LeaveAlone) return;
  // The folder holds settings with secrets: only its owner may look inside.
  const bool created = ForceDirectories(dir, 0700);
  if (!created && rule == TDirectoryRule::MustCreate)
    throw EError("Unable to create bookmark storage directory: " + dir);
}

// Replaces one member of the root (it becomes the last one) and writes the file.
void SaveMember(const char* key, Json value, TDirectoryRule rule) {
  PrepareDirectory(rule);
  const std::string fileName = TTarvonWorkspaceStorage::StorageFileName();
  Json root = LoadRootObject(fileName).value_or(Json::object());
  root.erase(key);
  root[key] = std::move(value);
  WriteJsonFile(fileName, root);
}

// One entry per element of an array member, none skipped; every element must be an object.
template <class T>
std::vector<T> ReadObjects(const Json& array, const char* name, const std::function<T(const Json&)>& read) {
  std::vector<T> result;
  for (const Json& element : array) {
    if (!element.is_object()) throw EError(std::string("Each element of \"") + name + "\" must be an object.");
    result.push_back(read(element));
  }
  return result;
}

// A top-level array member; empty when the file or the member is absent.
template <class T>
std::vector<T> LoadArray(const char* key, const std::function<T(const Json&)>& read) {
  std::optional<Json> root = LoadRootObject(TTarvonWorkspaceStorage::StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, key) : nullptr;
  return array ? ReadObjects(*array, key, read) : std::vector<T>{};
}

template <class T>
Json BuildArray(const std::vector<T>& items, const std::function<bool(const T&)>& keep,
                const std::function<Json(const T&)>& write) {
  Json array = Json::array();
  for (const T& item : items)
    if (keep(item)) array.push_back(write(item));
  return array;
}

std::string Text(const Json& object, const char* name, const char* fallback = "") {
  return Trim(JsonText(object, name, fallback));
}

bool Blank(const std::string& text) { return Trim(text).empty(); }

// A string array member: must be an array when present; elements that are not
// strings are taken as their JSON text.
TStringArray JsonArrayToStringArray(const Json& object, const char* name) {
  TStringArray list;
  if (const Json* array = JsonOptionalArray(object, name)) {
    for (const Json& element : *array) {
      if (element.is_string()) list.push_back(element.get<std::string>());
      else if (element.is_null()) list.emplace_back();
      else list.push_back(element.dump());
    }
  }
  return list;
}

Json StringArrayToJsonArray(const TStringArray& items) { return JsonFromTextList(items); }

// Settings secrets ----------------------------------------------------------

// A record's place among the sealed secrets: its key when it has one, else
// its position, so that two records without keys never trade secrets.
std::string RecordScope(const char* array, const std::string& key, std::size_t index) {
  const std::string k = Trim(key);
  return std::string(array) + "/" + (k.empty() ? "#" + std::to_string(index) : k);
}

class TSecretReader {
public:
  explicit TSecretReader(std::map<std::string, std::string>& sealed) : FSealed(sealed) {}

  // trim: whether the stored field is trimmed when read; secrets that
  // are not trimmed pass unchanged both ways. scope: the record (see
  // RecordScope), empty for a member of "appSettings" itself.
  std::string Read(const Json& object, const char* name, bool trim, const std::string& scope = "") {
    std::string stored = JsonText(object, name);
    std::string value;
    if (StartsWith(stored, kProtectedSecretPrefix)) {
      try {
        value = UnprotectSecret(stored.substr(std::char_traits<char>::length(kProtectedSecretPrefix)),
                                kSettingsSecretEntropy);
      } catch (const EError&) {
        ++FUnreadable;
        FSealed[(scope.empty() ? "" : scope + "/") + name] = stored;
        value.clear();
      }
    } else {
      value = stored;
    }
    return trim ? Trim(value) : value;
  }
  int Unreadable() const { return FUnreadable; }

private:
  std::map<std::string, std::string>& FSealed;
  int FUnreadable = 0;
};

class TSecretWriter {
public:
  explicit TSecretWriter(const std::map<std::string, std::string>& sealed) : FSealed(sealed) {}

  std::string Write(const std::string& value, bool trim, const char* name, const std::string& scope = "") const {
    const std::string plain = trim ? Trim(value) : value;
    if (plain.empty()) {
      // Nothing new was entered: a value this run could not unlock stays as stored.
      const std::string* sealed = Sealed(name, scope);
      if (sealed) return *sealed;
    }
    // A secret of blanks only stays as it is: there is nothing to hide, and
    // ProtectSecret would turn it into the empty text.
    if (Trim(plain).empty()) return plain;
    return kProtectedSecretPrefix + ProtectSecret(plain, kSettingsSecretEntropy);
  }
  // Whether the field is empty now but still holds a stored sealed value.
  bool Keeps(const std::string& value, const char* name, const std::string& scope) const {
    return Blank(value) && Sealed(name, scope) != nullptr;
  }

private:
  const std::string* Sealed(const char* name, const std::string& scope) const {
    auto it = FSealed.find((scope.empty() ? "" : scope + "/") + name);
    return it == FSealed.end() ? nullptr : &it->second;
  }
  const std::map<std::string, std::string>& FSealed;
};

// Settings --------------------------------------------------------------------

TGoogleDriveAccountEntry ReadAccount(const Json& o, TSecretReader& secrets, std::size_t index) {
  const std::string scope = RecordScope("googleDriveAccounts", Text(o, "accountKey"), index);
  return {Text(o, "accountKey"), Text(o, "accountEmail"), secrets.Read(o, "refreshToken", true, scope)};
}

TS3LocationEntry ReadS3(const Json& o, TSecretReader& secrets, std::size_t index) {
  const std::string scope = RecordScope("s3Locations", Text(o, "locationKey"), index);
  TS3LocationEntry e;
  e.LocationKey = Text(o, "locationKey");
  e.DisplayName = Text(o, "displayName");
  e.Endpoint = Text(o, "endpoint");
  e.Bucket = Text(o, "bucket");
  e.Region = Text(o, "region");
  e.AccessKey = secrets.Read(o, "accessKey", true, scope);
  e.SecretKey = secrets.Read(o, "secretKey", false, scope);
  e.KeyPrefix = Text(o, "keyPrefix");
  e.UsePathStyle = JsonBool(o, "usePathStyle", true);
  return e;
}

TTransferLocationEntry ReadTransfer(const Json& o, TSecretReader& secrets, std::size_t index) {
  const std::string scope = RecordScope("transferLocations", Text(o, "locationKey"), index);
  TTransferLocationEntry e;
  e.LocationKey = Text(o, "locationKey");
  e.DisplayName = Text(o, "displayName");
  e.Protocol = TransferLocationProtocolFromString(JsonText(o, "protocol", "ftp"));
  e.Host = Text(o, "host");
  e.Port = JsonInt(o, "port", 0);
  e.UserName = Text(o, "userName");
  e.Password = secrets.Read(o, "password", false, scope);
  e.PrivateKeyPath = Text(o, "privateKeyPath");
  e.PrivateKeyPassphrase = secrets.Read(o, "privateKeyPassphrase", false, scope);
  e.HostKeyFingerprint = Text(o, "hostKeyFingerprint");
  e.RootPath = Text(o, "rootPath");
  e.PassiveMode = JsonBool(o, "passiveMode", true);
  e.AllowInsecure = JsonBool(o, "allowInsecure", true);
  return e;
}

TDatabaseConnectionEntry ReadConnection(const Json& o, TSecretReader& secrets, std::size_t index) {
  const std::string scope = RecordScope("databaseConnections", Text(o, "connectionKey"), index);
  TDatabaseConnectionEntry e;
  e.ConnectionKey = Text(o, "connectionKey");
  e.DisplayName = Text(o, "displayName");
  e.Engine = DatabaseEngineFromString(JsonText(o, "engine", "sqlite"));
  e.Host = Text(o, "host");
  e.Port = JsonInt(o, "port", 0);
  e.DatabaseName = Text(o, "databaseName");
  e.DatabasePath = Text(o, "databasePath");
  e.UserName = Text(o, "userName");
  e.Password = secrets.Read(o, "password", false, scope);
  e.OdbcDsn = Text(o, "odbcDsn");
  e.SshEnabled = JsonBool(o, "sshEnabled", false);
  e.SshHost = Text(o, "sshHost");
  e.SshPort = JsonInt(o, "sshPort", 22);
  e.SshUserName = Text(o, "sshUserName");
  e.SshPassword = secrets.Read(o, "sshPassword", false, scope);
  e.SshPrivateKeyPath = Text(o, "sshPrivateKeyPath");
  e.SshLocalPort = JsonInt(o, "sshLocalPort", 0);
  return e;
}

// Reads an array member of "appSettings" into the record's list; a present
// member replaces the list whole, one entry per element.
template <class T>
void ReadSettingsArray(const Json& settings, const char* name, std::vector<T>& target,
                       const std::function<T(const Json&)>& read) {
  if (const Json* array = JsonOptionalArray(settings, name)) target = ReadObjects(*array, name, read);
}

// The position of a record in its settings list (the lists are vectors).
template <class T>
std::size_t IndexIn(const std::vector<T>& list, const T& item) {
  return static_cast<std::size_t>(&item - list.data());
}

std::string AccountScope(const TTarvonAppSettings& s, const TGoogleDriveAccountEntry& e) {
  return RecordScope("googleDriveAccounts", e.AccountKey, IndexIn(s.GoogleDriveAccounts, e));
}

Json WriteAppSettings(const TTarvonAppSettings& s) {
  const TSecretWriter secrets(s.SealedSecrets);
  Json o = Json::object();
  o["ffmpegPath"] = Trim(s.FFmpegPath);
  o["imageMagickPath"] = Trim(s.ImageMagickPath);
  o["listArchivesAsDirectories"] = s.ListArchivesAsDirectories;
  o["autoUpdateEnabled"] = s.AutoUpdateEnabled;
  o["googleDriveClientId"] = Trim(s.GoogleDriveClientId);
  o["googleDriveClientSecret"] = secrets.Write(s.GoogleDriveClientSecret, true, "googleDriveClientSecret");
  o["googleDriveAccounts"] = BuildArray<TGoogleDriveAccountEntry>(
      s.GoogleDriveAccounts,
      [&](const auto& e) {
        return !Blank(e.RefreshToken) || secrets.Keeps(e.RefreshToken, "refreshToken", AccountScope(s, e));
      },
      [&](const auto& e) {
        const std::string scope = AccountScope(s, e);
        return Json{{"accountKey", Trim(e.AccountKey)},
                    {"accountEmail", Trim(e.AccountEmail)},
                    {"refreshToken", secrets.Write(e.RefreshToken, true, "refreshToken", scope)}};
      });
  o["googleDriveRefreshToken"] = secrets.Write(s.GoogleDriveRefreshToken, true, "googleDriveRefreshToken");
  o["googleDriveAccountEmail"] = Trim(s.GoogleDriveAccountEmail);
  o["s3Locations"] = BuildArray<TS3LocationEntry>(
      s.S3Locations, [](const auto& e) { return !Blank(e.Endpoint) && !Blank(e.Bucket); },
      [&](const auto& e) {
        const std::string scope = RecordScope("s3Locations", e.LocationKey, IndexIn(s.S3Locations, e));
        return Json{{"locationKey", Trim(e.LocationKey)},      {"displayName", Trim(e.DisplayName)},
                    {"endpoint", Trim(e.Endpoint)},            {"bucket", Trim(e.Bucket)},
                    {"region", Trim(e.Region)},                {"accessKey", secrets.Write(e.AccessKey, true, "accessKey", scope)},
                    {"secretKey", secrets.Write(e.SecretKey, false, "secretKey", scope)}, {"keyPrefix", Trim(e.KeyPrefix)},
                    {"usePathStyle", e.UsePathStyle}};
      });
  o["transferLocations"] = BuildArray<TTransferLocationEntry>(
      s.TransferLocations, [](const auto& e) { return !Blank(e.Host); },
      [&](const auto& e) {
        const std::string scope = RecordScope("transferLocations", e.LocationKey, IndexIn(s.TransferLocations, e));
        return Json{{"locationKey", Trim(e.LocationKey)},
                    {"displayName", Trim(e.DisplayName)},
                    {"protocol", TransferLocationProtocolToString(e.Protocol)},
                    {"host", Trim(e.Host)},
                    {"port", e.Port},
                    {"userName", Trim(e.UserName)},
                    {"password", secrets.Write(e.Password, false, "password", scope)},
                    {"privateKeyPath", Trim(e.PrivateKeyPath)},
                    {"privateKeyPassphrase", secrets.Write(e.PrivateKeyPassphrase, false, "privateKeyPassphrase", scope)},
                    {"hostKeyFingerprint", Trim(e.HostKeyFingerprint)},
                    {"rootPath", Trim(e.RootPath)},
                    {"passiveMode", e.PassiveMode},
                    {"allowInsecure", e.AllowInsecure}};
      });
  o["databaseConnections"] = BuildArray<TDatabaseConnectionEntry>(
      s.DatabaseConnections,
      [](const auto& e) { return !Blank(e.DatabasePath) || !Blank(e.Host) || !Blank(e.DatabaseName) || !Blank(e.OdbcDsn); },
      [&](const auto& e) {
        const std::string scope =
            RecordScope("databaseConnections", e.ConnectionKey, IndexIn(s.DatabaseConnections, e));
        return Json{{"connectionKey", Trim(e.ConnectionKey)},
                    {"displayName", Trim(e.DisplayName)},
                    {"engine", DatabaseEngineToString(e.Engine)},
                    {"host", Trim(e.Host)},
                    {"port", e.Port},
                    {"databaseName", Trim(e.DatabaseName)},
                    {"databasePath", Trim(e.DatabasePath)},
                    {"userName", Trim(e.UserName)},
                    {"password", secrets.Write(e.Password, false, "password", scope)},
                    {"odbcDsn", Trim(e.OdbcDsn)},
                    {"sshEnabled", e.SshEnabled},
                    {"sshHost", Trim(e.SshHost)},
                    {"sshPort", e.SshPort},
                    {"sshUserName", Trim(e.SshUserName)},
                    {"sshPassword", secrets.Write(e.SshPassword, false, "sshPassword", scope)},
                    {"sshPrivateKeyPath", Trim(e.SshPrivateKeyPath)},
                    {"sshLocalPort", e.SshLocalPort}};
      });
  o["openAIKey"] = secrets.Write(s.OpenAIKey, true, "openAIKey");
  o["geminiKey"] = secrets.Write(s.GeminiKey, true, "geminiKey");
  o["fileSizeDisplayMode"] = FileSizeDisplayModeToString(s.FileSizeDisplayMode);
  o["shellOutputLineLimit"] = s.ShellOutputLineLimit;
  o["editorAssociations"] = BuildArray<TEditorAssociationEntry>(
      s.EditorAssociations, [](const auto& e) { return !Blank(e.Extension) && !Blank(e.ExecutablePath); },
      [](const auto& e) { return Json{{"extension", Trim(e.Extension)}, {"executablePath", Trim(e.ExecutablePath)}}; });
  o["downloadCredentials"] = BuildArray<TDownloadCredentialEntry>(
      s.DownloadCredentials, [](const auto& e) { return !Blank(e.Domain); },
      [&](const auto& e) {
        const std::string scope = RecordScope("downloadCredentials", e.Domain, IndexIn(s.DownloadCredentials, e));
        return Json{{"domain", Trim(e.Domain)},
                    {"userName", Trim(e.UserName)},
                    {"password", secrets.Write(e.Password, false, "password", scope)}};
      });
  o["snapshotPathRemaps"] = BuildArray<TSnapshotPathRemap>(
      s.SnapshotPathRemaps, [](const auto& e) { return !Blank(e.CapturedPath) && !Blank(e.LivePath); },
      [](const auto& e) { return Json{{"capturedPath", Trim(e.CapturedPath)}, {"livePath", Trim(e.LivePath)}}; });
  o["openAIBaseUrl"] = Trim(s.OpenAIBaseUrl);
  o["geminiBaseUrl"] = Trim(s.GeminiBaseUrl);
  o["googleAuthBaseUrl"] = Trim(s.GoogleAuthBaseUrl);
  o["googleTokenBaseUrl"] = Trim(s.GoogleTokenBaseUrl);
  o["googleUserInfoBaseUrl"] = Trim(s.GoogleUserInfoBaseUrl);
  o["googleDriveApiBaseUrl"] = Trim(s.GoogleDriveApiBaseUrl);
  o["updateServiceUrl"] = Trim(s.UpdateServiceUrl);
  o["updatePublicKey"] = Trim(s.UpdatePublicKey);
  return o;
}

TTaskEntry ReadTask(const Json& o) {
  TTaskEntry t;
  t.Id = Text(o, "id");
  t.Title = Text(o, "title");
  t.Kind = static_cast<TTaskKind>(JsonInt(o, "kind", 0));
  t.Status = static_cast<TTaskStatus>(JsonInt(o, "status", 0));
  t.SourcePath = Text(o, "sourcePath");
  t.TargetPath = Text(o, "targetPath");
  t.ProgressPercent = JsonInt(o, "progressPercent", 0);
  t.DetailText = Text(o, "detailText");
  t.ItemPaths = JsonArrayToStringArray(o, "itemPaths");
  t.ResolvedTargetPaths = JsonArrayToStringArray(o, "resolvedTargetPaths");
  t.CommandExecutable = Text(o, "commandExecutable");
  t.CommandArguments = JsonArrayToStringArray(o, "commandArguments");
  t.TotalItems = JsonInt(o, "totalItems", static_cast<std::int32_t>(t.ItemPaths.size()));
  t.CompletedItems = JsonInt(o, "completedItems", 0);
  t.RetryCount = JsonInt(o, "retryCount", 0);
  t.LastError = Text(o, "lastError");
  t.ExpectedOutputPath = Text(o, "expectedOutputPath");
  return t;
}

Json WriteTask(const TTaskEntry& t) {
  return Json{{"id", Trim(t.Id)},
              {"title", Trim(t.Title)},
              {"kind", static_cast<int>(t.Kind)},
              {"status", static_cast<int>(t.Status)},
              {"sourcePath", Trim(t.SourcePath)},
              {"targetPath", Trim(t.TargetPath)},
              {"progressPercent", t.ProgressPercent},
              {"detailText", Trim(t.DetailText)},
              {"itemPaths", StringArrayToJsonArray(t.ItemPaths)},
              {"resolvedTargetPaths", StringArrayToJsonArray(t.ResolvedTargetPaths)},
              {"commandExecutable", Trim(t.CommandExecutable)},
              {"commandArguments", StringArrayToJsonArray(t.CommandArguments)},
              {"totalItems", t.TotalItems},
              {"completedItems", t.CompletedItems},
              {"retryCount", t.RetryCount},
              {"lastError", Trim(t.LastError)},
              {"expectedOutputPath", Trim(t.ExpectedOutputPath)}};
}

template <class T>
bool HasPaneId(const T& item) {
  return !Blank(item.PaneId);
}
template <class T>
bool Always(const T&) {
  return true;
}

}  // namespace

std::string TTarvonWorkspaceStorage::StorageDirectory() { return DefaultWorkspaceDirectory(); }

std::string TTarvonWorkspaceStorage::StorageFileName() { return JoinPath(StorageDirectory(), kWorkspaceFileName); }

TTarvonPaneHistory TrimPaneHistory(const std::string& paneId, TStringArray paths, std::int32_t currentIndex) {
  constexpr std::size_t kMaxStoredPaths = 50;
  if (paths.size() > kMaxStoredPaths) {
    const auto dropped = static_cast<std::int32_t>(paths.size() - kMaxStoredPaths);
    paths.erase(paths.begin(), paths.begin() + dropped);
    currentIndex -= dropped;
  }
  const auto last = static_cast<std::int32_t>(paths.size()) - 1;
  currentIndex = std::clamp(currentIndex, std::min<std::int32_t>(0, last), last);
  return {paneId, std::move(paths), currentIndex};
}

TTarvonAppSettings TTarvonWorkspaceStorage::LoadAppSettings(int* unreadableSecrets) {
  TTarvonAppSettings s = DefaultAppSettings();
  if (unreadableSecrets) *unreadableSecrets = 0;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  if (!root) return s;
  const Json* member = JsonOptionalObject(*root, "appSettings");
  if (!member) return s;
  const Json& o = *member;
  TSecretReader secrets(s.SealedSecrets);
  s.FFmpegPath = Text(o, "ffmpegPath");
  s.ImageMagickPath = Text(o, "imageMagickPath");
  s.ListArchivesAsDirectories = JsonBool(o, "listArchivesAsDirectories", true);
  s.AutoUpdateEnabled = JsonBool(o, "autoUpdateEnabled", false);
  s.GoogleDriveClientId = Text(o, "googleDriveClientId");
  s.GoogleDriveClientSecret = secrets.Read(o, "googleDriveClientSecret", true);
  ReadSettingsArray<TGoogleDriveAccountEntry>(o, "googleDriveAccounts", s.GoogleDriveAccounts,
                                              [&, i = std::size_t{0}](const Json& e) mutable { return ReadAccount(e, secrets, i++); });
  s.GoogleDriveRefreshToken = secrets.Read(o, "googleDriveRefreshToken", true);
  s.GoogleDriveAccountEmail = Text(o, "googleDriveAccountEmail");
  ReadSettingsArray<TS3LocationEntry>(o, "s3Locations", s.S3Locations,
                                      [&, i = std::size_t{0}](const Json& e) mutable { return ReadS3(e, secrets, i++); });
  ReadSettingsArray<TTransferLocationEntry>(o, "transferLocations", s.TransferLocations,
                                            [&, i = std::size_t{0}](const Json& e) mutable { return ReadTransfer(e, secrets, i++); });
  ReadSettingsArray<TDatabaseConnectionEntry>(o, "databaseConnections", s.DatabaseConnections,
                                              [&, i = std::size_t{0}](const Json& e) mutable { return ReadConnection(e, secrets, i++); });
  s.OpenAIKey = secrets.Read(o, "openAIKey", true);
  s.GeminiKey = secrets.Read(o, "geminiKey", true);
  for (auto [name, field] : {std::pair{"openAIBaseUrl", &s.OpenAIBaseUrl}, std::pair{"geminiBaseUrl", &s.GeminiBaseUrl},
                             std::pair{"googleAuthBaseUrl", &s.GoogleAuthBaseUrl},
                             std::pair{"googleTokenBaseUrl", &s.GoogleTokenBaseUrl},
                             std::pair{"googleUserInfoBaseUrl", &s.GoogleUserInfoBaseUrl},
                             std::pair{"googleDriveApiBaseUrl", &s.GoogleDriveApiBaseUrl},
                             std::pair{"updateServiceUrl", &s.UpdateServiceUrl},
                             std::pair{"updatePublicKey", &s.UpdatePublicKey}})
    if (!Text(o, name).empty()) *field = Text(o, name);
  s.FileSizeDisplayMode = FileSizeDisplayModeFromString(JsonText(o, "fileSizeDisplayMode", "compact"));
  s.ShellOutputLineLimit = JsonInt(o, "shellOutputLineLimit", 500);
  ReadSettingsArray<TEditorAssociationEntry>(o, "editorAssociations", s.EditorAssociations, [](const Json& e) {
    return TEditorAssociationEntry{Text(e, "extension"), Text(e, "executablePath")};
  });
  ReadSettingsArray<TDownloadCredentialEntry>(
      o, "downloadCredentials", s.DownloadCredentials, [&, i = std::size_t{0}](const Json& e) mutable {
        const std::string scope = RecordScope("downloadCredentials", Text(e, "domain"), i++);
        return TDownloadCredentialEntry{Text(e, "domain"), Text(e, "userName"),
                                        secrets.Read(e, "password", false, scope)};
      });
  ReadSettingsArray<TSnapshotPathRemap>(o, "snapshotPathRemaps", s.SnapshotPathRemaps, [](const Json& e) {
    return TSnapshotPathRemap{Text(e, "capturedPath"), Text(e, "livePath")};
  });
  // Earlier versions held one Google account outside the list.
  if (s.GoogleDriveAccounts.empty() && !s.GoogleDriveRefreshToken.empty()) {
    const std::string key = s.GoogleDriveAccountEmail.empty() ? "default" : ToLowerAscii(s.GoogleDriveAccountEmail);
    s.GoogleDriveAccounts.push_back({key, s.GoogleDriveAccountEmail, s.GoogleDriveRefreshToken});
  }
  if (unreadableSecrets) *unreadableSecrets = secrets.Unreadable();
  return s;
}

void TTarvonWorkspaceStorage::SaveAppSettings(const TTarvonAppSettings& settings) {
  SaveMember("appSettings", WriteAppSettings(settings), TDirectoryRule::MustCreate);
}

TBookmarkEntryArray TTarvonWorkspaceStorage::LoadBookmarks() {
  return LoadArray<TBookmarkEntry>("bookmarks", [](const Json& o) {
    return TBookmarkEntry{Text(o, "name"), Text(o, "path")};
  });
}

void TTarvonWorkspaceStorage::SaveBookmarks(const TBookmarkEntryArray& bookmarks) {
  SaveMember("bookmarks",
             BuildArray<TBookmarkEntry>(
                 bookmarks, [](const auto& b) { return !Blank(b.Name) && !Blank(b.Path); },
                 [](const auto& b) { return Json{{"name", Trim(b.Name)}, {"path", Trim(b.Path)}}; }),
             TDirectoryRule::MustCreate);
}

std::vector<TTarvonPaneCommandHistory> TTarvonWorkspaceStorage::LoadPaneCommandHistories() {
  return LoadArray<TTarvonPaneCommandHistory>("paneCommandHistories", [](const Json& o) {
    return TTarvonPaneCommandHistory{Text(o, "paneId"), JsonArrayToStringArray(o, "commands")};
  });
}

void TTarvonWorkspaceStorage::SavePaneCommandHistories(const std::vector<TTarvonPaneCommandHistory>& histories) {
  SaveMember("paneCommandHistories",
             BuildArray<TTarvonPaneCommandHistory>(histories, Always<TTarvonPaneCommandHistory>,
                                                   [](const auto& h) {
                                                     return Json{{"paneId", Trim(h.PaneId)},
                                                                 {"commands", StringArrayToJsonArray(h.Commands)}};
                                                   }),
             TDirectoryRule::TryCreate);
}

std::vector<TTarvonPaneOutputLog> TTarvonWorkspaceStorage::LoadPaneOutputLogs() {
  return LoadArray<TTarvonPaneOutputLog>("paneOutputLogs", [](const Json& o) {
    return TTarvonPaneOutputLog{Text(o, "paneId"), JsonArrayToStringArray(o, "lines")};
  });
}

void TTarvonWorkspaceStorage::SavePaneOutputLogs(const std::vector<TTarvonPaneOutputLog>& logs) {
  SaveMember("paneOutputLogs",
             BuildArray<TTarvonPaneOutputLog>(logs, Always<TTarvonPaneOutputLog>,
                                              [](const auto& l) {
                                                return Json{{"paneId", Trim(l.PaneId)},
                                                            {"lines", StringArrayToJsonArray(l.Lines)}};
                                              }),
             TDirectoryRule::TryCreate);
}

std::vector<TTarvonPaneSortState> TTarvonWorkspaceStorage::LoadPaneSortStates() {
  return LoadArray<TTarvonPaneSortState>("paneSortStates", [](const Json& o) {
    return TTarvonPaneSortState{Text(o, "paneId"), JsonInt(o, "sortColumn", 0), JsonBool(o, "sortDescending", false)};
  });
}

void TTarvonWorkspaceStorage::SavePaneSortStates(const std::vector<TTarvonPaneSortState>& states) {
  SaveMember("paneSortStates",
             BuildArray<TTarvonPaneSortState>(states, HasPaneId<TTarvonPaneSortState>,
                                              [](const auto& s) {
                                                return Json{{"paneId", Trim(s.PaneId)},
                                                            {"sortColumn", s.SortColumn},
                                                            {"sortDescending", s.SortDescending}};
                                              }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonPaneColorState> TTarvonWorkspaceStorage::LoadPaneColorStates() {
  return LoadArray<TTarvonPaneColorState>("paneColorStates", [](const Json& o) {
    return TTarvonPaneColorState{Text(o, "paneId"), JsonInt(o, "accentColor", 0)};
  });
}

void TTarvonWorkspaceStorage::SavePaneColorStates(const std::vector<TTarvonPaneColorState>& states) {
  SaveMember("paneColorStates",
             BuildArray<TTarvonPaneColorState>(states, HasPaneId<TTarvonPaneColorState>,
                                               [](const auto& s) {
                                                 return Json{{"paneId", Trim(s.PaneId)},
                                                             {"accentColor", s.AccentColor}};
                                               }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonSavedPane> TTarvonWorkspaceStorage::LoadSavedPanes() {
  return LoadArray<TTarvonSavedPane>("savedPanes", [](const Json& o) {
    return TTarvonSavedPane{Text(o, "paneId"), Text(o, "sourceId"), Text(o, "title")};
  });
}

void TTarvonWorkspaceStorage::SaveSavedPanes(const std::vector<TTarvonSavedPane>& panes) {
  SaveMember("savedPanes",
             BuildArray<TTarvonSavedPane>(panes, HasPaneId<TTarvonSavedPane>,
                                          [](const auto& p) {
                                            return Json{{"paneId", Trim(p.PaneId)},
                                                        {"sourceId", Trim(p.SourceId)},
                                                        {"title", Trim(p.Title)}};
                                          }),
             TDirectoryRule::MustCreate);
}

std::vector<TTarvonPaneHistory> TTarvonWorkspaceStorage::LoadPaneHistories() {
  return LoadArray<TTarvonPaneHistory>("paneHistories", [](const Json& o) {
    return TTarvonPaneHistory{Text(o, "paneId"), JsonArrayToStringArray(o, "paths"), JsonInt(o, "currentIndex", -1)};
  });
}

void TTarvonWorkspaceStorage::SavePaneHistories(const std::vector<TTarvonPaneHistory>& histories) {
  SaveMember("paneHistories",
             BuildArray<TTarvonPaneHistory>(histories, HasPaneId<TTarvonPaneHistory>,
                                            [](const auto& h) {
                                              return Json{{"paneId", Trim(h.PaneId)},
                                                          {"currentIndex", h.CurrentIndex},
                                                          {"paths", StringArrayToJsonArray(h.Paths)}};
                                            }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonPaneLocation> TTarvonWorkspaceStorage::LoadPaneLocations() {
  return LoadArray<TTarvonPaneLocation>("paneLocations", [](const Json& o) {
    return TTarvonPaneLocation{Text(o, "paneId"), Text(o, "path")};
  });
}

void TTarvonWorkspaceStorage::SavePaneLocations(const std::vector<TTarvonPaneLocation>& locations) {
  SaveMember("paneLocations",
             BuildArray<TTarvonPaneLocation>(
                 locations, [](const auto& l) { return !Blank(l.PaneId) && !Blank(l.Path); },
                 [](const auto& l) { return Json{{"paneId", Trim(l.PaneId)}, {"path", Trim(l.Path)}}; }),
             TDirectoryRule::MustCreate);
}

TTaskEntryArray TTarvonWorkspaceStorage::LoadTasks() { return LoadArray<TTaskEntry>("pendingTasks", ReadTask); }

void TTarvonWorkspaceStorage::SaveTasks(const TTaskEntryArray& tasks) {
  SaveMember("pendingTasks", BuildArray<TTaskEntry>(tasks, Always<TTaskEntry>, WriteTask), TDirectoryRule::MustCreate);
}

TTarvonWindowPlacement TTarvonWorkspaceStorage::LoadWindowPlacement() {
  TTarvonWindowPlacement placement;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  if (!root) return placement;
  const Json* o = JsonOptionalObject(*root, "windowPlacement");
  if (!o) return placement;
  const std::int32_t left = JsonInt(*o, "left", 0), top = JsonInt(*o, "top", 0);
  const std::int32_t width = JsonInt(*o, "width", 0), height = JsonInt(*o, "height", 0);
  placement.Bounds = {left, top, left + width, top + height};
  placement.HasValue = width >= 1 && height >= 1;
  return placement;
}

void TTarvonWorkspaceStorage::SaveWindowPlacement(const TRect& bounds) {
  SaveMember("windowPlacement",
             Json{{"left", bounds.Left}, {"top", bounds.Top}, {"width", bounds.Width()}, {"height", bounds.Height()}},
             TDirectoryRule::MustCreate);
}

}  // namespace tarvon::t3
