#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "tarvon3/workspace/SettingsMerge.h"
#include "base/WriterTurn.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TaskEntryJson.h"
#include "tarvon3/workspace/WorkspaceJsonMembers.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/Json.h"
#include "base/JsonMembers.h"
#include "base/JsonPaths.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// Associated data of every sealed settings secret: a blob copied from another
// file kind of the suite does not open here.
constexpr const char* kSettingsSecretEntropy = "Tarvon3.appSettings";

enum class TDirectoryRule { MustCreate, TryCreate, LeaveAlone };

std::optional<Json> LoadRootObject(const std::string& fileName) {
  // Only a file that is not there is an empty workspace; one behind a
  // folder that cannot be searched is a workspace that cannot be read.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EError("Cannot open file " + fileName + ": " + Reason());
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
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

void SealPlainSettingsSecrets(Json& root);

// Every read-change-write of the workspace file holds the file's writer turn:
// two windows (two programs) saving at once never write back a copy that
// lacks the other's change. A save inside a merge shares the merge's turn.
class TWorkspaceWriteTurn {
public:
  TWorkspaceWriteTurn() {
    // Without the folder there is no file to write back over (the save
    // creates the folder first when it writes).
    if (Depth()++ == 0 && DirectoryExists(TTarvonWorkspaceStorage::StorageDirectory())) {
      try {
        FTurn.emplace(TTarvonWorkspaceStorage::StorageFileName());
      } catch (...) {
        --Depth();
        throw;
      }
    }
  }
  ~TWorkspaceWriteTurn() { --Depth(); }
  TWorkspaceWriteTurn(const TWorkspaceWriteTurn&) = delete;
  TWorkspaceWriteTurn& operator=(const TWorkspaceWriteTurn&) = delete;

private:
  static int& Depth() {
    static thread_local int depth = 0;
    return depth;
  }
  std::optional<TWriterTurn> FTurn;
};

// Replaces one member of the root (it becomes the last one) and writes the
// file. Secrets that an earlier version stored in the clear are sealed on
// the way, whichever member is saved.
void SaveMember(const char* key, Json value, TDirectoryRule rule) {
  PrepareDirectory(rule);
  const TWorkspaceWriteTurn turn;
  const std::string fileName = TTarvonWorkspaceStorage::StorageFileName();
  Json root = LoadRootObject(fileName).value_or(Json::object());
  root.erase(key);
  root[key] = std::move(value);
  SealPlainSettingsSecrets(root);
  // A workspace file that is a link (a dotfile manager's layout) stays one:
  // the file it names takes the new content.
  SaveStoredJsonFile(fileName, root);
}

// Reads a top-level array member again under the file's writer turn and
// stores what edit makes of it, so that a load which cleans the file never
// writes back a list another window changed meanwhile. Nothing when the
// member is absent (false).
bool RewriteArrayMember(const char* key, const std::function<Json(const Json&)>& edit) {
  const TWorkspaceWriteTurn turn;
  std::optional<Json> root = LoadRootObject(TTarvonWorkspaceStorage::StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, key) : nullptr;
  if (!array) return false;
  SaveMember(key, edit(*array), TDirectoryRule::LeaveAlone);
  return true;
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

bool Blank(const std::string& text) { return Trim(text).empty(); }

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
  // plain: secrets as they stand, for comparing records in memory; such a
  // record is never written.
  explicit TSecretWriter(const std::map<std::string, std::string>& sealed, bool plain = false)
      : FSealed(sealed), FPlain(plain) {}

  std::string Write(const std::string& value, bool trim, const char* name, const std::string& scope = "") const {
    const std::string plain = trim ? Trim(value) : value;
    if (FPlain) return plain;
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
  bool FPlain;
};

// Settings --------------------------------------------------------------------

// The records of the settings lists state their members once, for the
// writer and the reader alike: texts are trimmed both ways and secrets are
// sealed under the record's scope (see RecordScope). The walkers are those
// of base/JsonMembers with their texts trimmed and a Secret member added.
class TSettingsRecordWriter : public TJsonMemberWriter {
public:
  TSettingsRecordWriter(const TSecretWriter& secrets, std::string scope)
      : FSecrets(secrets), FScope(std::move(scope)) {}
  void Text(const char* name, const std::string& field) { TJsonMemberWriter::Text(name, Trim(field)); }
  void Secret(const char* name, const std::string& field, bool trim) {
    TJsonMemberWriter::Text(name, FSecrets.Write(field, trim, name, FScope));
  }

private:
  const TSecretWriter& FSecrets;
  std::string FScope;
};

class TSettingsRecordReader : public TJsonMemberReader {
public:
  TSettingsRecordReader(const Json& object, TSecretReader& secrets, std::string scope)
      : TJsonMemberReader(object), FRecord(object), FSecrets(secrets), FScope(std::move(scope)) {}
  void Text(const char* name, std::string& field) { field = Trim(JsonText(FRecord, name)); }
  void Secret(const char* name, std::string& field, bool trim) { field = FSecrets.Read(FRecord, name, trim, FScope); }

private:
  const Json& FRecord;
  TSecretReader& FSecrets;
  std::string FScope;
};

constexpr bool kTrimmed = true;  // a secret trimmed like a text; others pass as typed

constexpr auto kAccountFields = [](auto& m, auto& e) {
  m.Text("accountKey", e.AccountKey);
  m.Text("accountEmail", e.AccountEmail);
  m.Secret("refreshToken", e.RefreshToken, kTrimmed);
};

constexpr auto kS3LocationFields = [](auto& m, auto& e) {
  m.Text("locationKey", e.LocationKey);
  m.Text("displayName", e.DisplayName);
  m.Text("endpoint", e.Endpoint);
  m.Text("bucket", e.Bucket);
  m.Text("region", e.Region);
  m.Secret("accessKey", e.AccessKey, kTrimmed);
  m.Secret("secretKey", e.SecretKey, !kTrimmed);
  m.Text("keyPrefix", e.KeyPrefix);
  m.Bool("usePathStyle", e.UsePathStyle, true);
};

constexpr TJsonEnumText<TTransferLocationProtocol> kProtocolText{TransferLocationProtocolToString,
                                                                 TransferLocationProtocolFromString, "ftp"};

constexpr auto kTransferLocationFields = [](auto& m, auto& e) {
  m.Text("locationKey", e.LocationKey);
  m.Text("displayName", e.DisplayName);
  m.Enum("protocol", e.Protocol, kProtocolText);
  m.Text("host", e.Host);
  m.Int("port", e.Port);
  m.Text("userName", e.UserName);
  m.Secret("password", e.Password, !kTrimmed);
  m.Text("privateKeyPath", e.PrivateKeyPath);
  m.Secret("privateKeyPassphrase", e.PrivateKeyPassphrase, !kTrimmed);
  m.Text("hostKeyFingerprint", e.HostKeyFingerprint);
  m.Text("rootPath", e.RootPath);
  m.Bool("passiveMode", e.PassiveMode, true);
  m.Bool("allowInsecure", e.AllowInsecure, true);
};

constexpr TJsonEnumText<TDatabaseConnectionEngine> kEngineText{DatabaseEngineToString, DatabaseEngineFromString,
                                                               "sqlite"};

constexpr auto kDatabaseConnectionFields = [](auto& m, auto& e) {
  m.Text("connectionKey", e.ConnectionKey);
  m.Text("displayName", e.DisplayName);
  m.Enum("engine", e.Engine, kEngineText);
  m.Text("host", e.Host);
  m.Int("port", e.Port);
  m.Text("databaseName", e.DatabaseName);
  m.Text("databasePath", e.DatabasePath);
  m.Text("userName", e.UserName);
  m.Secret("password", e.Password, !kTrimmed);
  m.Text("odbcDsn", e.OdbcDsn);
  m.Bool("sshEnabled", e.SshEnabled);
  m.Text("sshHost", e.SshHost);
  m.Int("sshPort", e.SshPort, 22);
  m.Text("sshUserName", e.SshUserName);
  m.Secret("sshPassword", e.SshPassword, !kTrimmed);
  m.Text("sshPrivateKeyPath", e.SshPrivateKeyPath);
  m.Int("sshLocalPort", e.SshLocalPort);
};

constexpr auto kDownloadCredentialFields = [](auto& m, auto& e) {
  m.Text("domain", e.Domain);
  m.Text("userName", e.UserName);
  m.Secret("password", e.Password, !kTrimmed);
};

// Walks a stored record by its field table and seals each secret member that
// is still plain text; every other member stays as it is.
class TPlainSecretSealer {
public:
  explicit TPlainSecretSealer(Json& record) : FRecord(record) {}
  template <class... A>
  void Text(A&&...) {}
  template <class... A>
  void Int(A&&...) {}
  template <class... A>
  void Bool(A&&...) {}
  template <class... A>
  void Enum(A&&...) {}
  void Secret(const char* name, const std::string&, bool trim) { Seal(FRecord, name, trim); }

  static void Seal(Json& object, const char* name, bool trim) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return;
    const std::string stored = member->get<std::string>();
    const std::string plain = trim ? Trim(stored) : stored;
    if (StartsWith(stored, kProtectedSecretPrefix) || Trim(plain).empty()) return;
    *member = kProtectedSecretPrefix + ProtectSecret(plain, kSettingsSecretEntropy);
  }

private:
  Json& FRecord;
};

template <class T, class TFields>
void SealRecords(Json& settings, const char* array, const TFields& fields) {
  const auto list = settings.find(array);
  if (list == settings.end() || !list->is_array()) return;
  for (Json& record : *list) {
    if (!record.is_object()) continue;
    TPlainSecretSealer sealer(record);
    T unused;
    fields(sealer, unused);
  }
}

// A settings list of records: one object per record that keep(record, scope)
// accepts; each record's scope is its key member, else its place in the list.
template <class T, class TKeep, class TFields>
Json WriteRecords(const char* array, const std::vector<T>& list, std::string T::*key, const TSecretWriter& secrets,
                  const TKeep& keep, const TFields& fields) {
  Json result = Json::array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string scope = RecordScope(array, list[i].*key, i);
    if (!keep(list[i], scope)) continue;
    TSettingsRecordWriter writer(secrets, scope);
    fields(writer, list[i]);
    result.push_back(writer.TakeObject());
  }
  return result;
}

// Reads an array member of "appSettings" into the record's list; a present
// member replaces the list whole, one entry per element.
template <class T>
void ReadSettingsArray(const Json& settings, const char* name, std::vector<T>& target,
                       const std::function<T(const Json&)>& read) {
  if (const Json* array = JsonOptionalArray(settings, name)) target = ReadObjects(*array, name, read);
}

// Reads a settings list of records (see WriteRecords); keyMember names the
// member that gives each record its scope.
template <class T, class TFields>
void ReadRecords(const Json& settings, const char* array, const char* keyMember, std::vector<T>& list,
                 TSecretReader& secrets, const TFields& fields) {
  ReadSettingsArray<T>(settings, array, list, [&, i = std::size_t{0}](const Json& o) mutable {
    T record;
    TSettingsRecordReader reader(o, secrets, RecordScope(array, MemberText(o, keyMember), i++));
    fields(reader, record);
    return record;
  });
}

TTarvonAppSettings ReadAppSettings(const Json& o, int* unreadableSecrets);

void SealPlainSettingsSecrets(Json& root) {
  const auto settings = root.find("appSettings");
  if (settings == root.end() || !settings->is_object()) return;
  Json sealed = *settings;
  for (const char* name : {"googleDriveClientSecret", "googleDriveRefreshToken", "openAIKey", "geminiKey"})
    TPlainSecretSealer::Seal(sealed, name, kTrimmed);
  SealRecords<TGoogleDriveAccountEntry>(sealed, "googleDriveAccounts", kAccountFields);
  SealRecords<TS3LocationEntry>(sealed, "s3Locations", kS3LocationFields);
  SealRecords<TTransferLocationEntry>(sealed, "transferLocations", kTransferLocationFields);
  SealRecords<TDatabaseConnectionEntry>(sealed, "databaseConnections", kDatabaseConnectionFields);
  SealRecords<TDownloadCredentialEntry>(sealed, "downloadCredentials", kDownloadCredentialFields);
  if (sealed == *settings) return;
  // Settings that cannot be read are left exactly as they are stored, for
  // the person to mend.
  try {
    ReadAppSettings(*settings, nullptr);
  } catch (const EError&) {
    return;
  }
  *settings = std::move(sealed);
}

Json WriteAppSettings(const TTarvonAppSettings& s, bool plainSecrets = false) {
  const TSecretWriter secrets(s.SealedSecrets, plainSecrets);
  Json o = Json::object();
  o["ffmpegPath"] = Trim(s.FFmpegPath);
  o["imageMagickPath"] = Trim(s.ImageMagickPath);
  o["listArchivesAsDirectories"] = s.ListArchivesAsDirectories;
  o["autoUpdateEnabled"] = s.AutoUpdateEnabled;
  o["googleDriveClientId"] = Trim(s.GoogleDriveClientId);
  o["googleDriveClientSecret"] = secrets.Write(s.GoogleDriveClientSecret, true, "googleDriveClientSecret");
  o["googleDriveAccounts"] = WriteRecords(
      "googleDriveAccounts", s.GoogleDriveAccounts, &TGoogleDriveAccountEntry::AccountKey, secrets,
      [&](const auto& e, const std::string& scope) {
        return !Blank(e.RefreshToken) || secrets.Keeps(e.RefreshToken, "refreshToken", scope);
      },
      kAccountFields);
  o["googleDriveRefreshToken"] = secrets.Write(s.GoogleDriveRefreshToken, true, "googleDriveRefreshToken");
  o["googleDriveAccountEmail"] = Trim(s.GoogleDriveAccountEmail);
  o["s3Locations"] = WriteRecords(
      "s3Locations", s.S3Locations, &TS3LocationEntry::LocationKey, secrets,
      [](const auto& e, const std::string&) { return !Blank(e.Endpoint) && !Blank(e.Bucket); }, kS3LocationFields);
  o["transferLocations"] = WriteRecords(
      "transferLocations", s.TransferLocations, &TTransferLocationEntry::LocationKey, secrets,
      [](const auto& e, const std::string&) { return !Blank(e.Host); }, kTransferLocationFields);
  o["databaseConnections"] = WriteRecords(
      "databaseConnections", s.DatabaseConnections, &TDatabaseConnectionEntry::ConnectionKey, secrets,
      [](const auto& e, const std::string&) {
        return !Blank(e.DatabasePath) || !Blank(e.Host) || !Blank(e.DatabaseName) || !Blank(e.OdbcDsn);
      },
      kDatabaseConnectionFields);
  o["openAIKey"] = secrets.Write(s.OpenAIKey, true, "openAIKey");
  o["geminiKey"] = secrets.Write(s.GeminiKey, true, "geminiKey");
  o["fileSizeDisplayMode"] = FileSizeDisplayModeToString(s.FileSizeDisplayMode);
  o["shellOutputLineLimit"] = s.ShellOutputLineLimit;
  o["editorAssociations"] = BuildArray<TEditorAssociationEntry>(
      s.EditorAssociations, [](const auto& e) { return !Blank(e.Extension) && !Blank(e.ExecutablePath); },
      [](const auto& e) { return Json{{"extension", Trim(e.Extension)}, {"executablePath", Trim(e.ExecutablePath)}}; });
  o["downloadCredentials"] = WriteRecords(
      "downloadCredentials", s.DownloadCredentials, &TDownloadCredentialEntry::Domain, secrets,
      [](const auto& e, const std::string&) { return !Blank(e.Domain); }, kDownloadCredentialFields);
  o["snapshotPathRemaps"] = BuildArray<TSnapshotPathRemap>(
      s.SnapshotPathRemaps, [](const auto& e) { return !Blank(e.CapturedPath) && !Blank(e.LivePath); },
      [](const auto& e) {
        Json o = Json::object();
        SetJsonPath(o, "capturedPath", e.CapturedPath);
        SetJsonPath(o, "livePath", e.LivePath);
        return o;
      });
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

namespace {
TTarvonAppSettings ReadAppSettings(const Json& o, int* unreadableSecrets) {
  TTarvonAppSettings s = DefaultAppSettings();
  TSecretReader secrets(s.SealedSecrets);
  s.FFmpegPath = MemberText(o, "ffmpegPath");
  s.ImageMagickPath = MemberText(o, "imageMagickPath");
  s.ListArchivesAsDirectories = JsonBool(o, "listArchivesAsDirectories", true);
  s.AutoUpdateEnabled = JsonBool(o, "autoUpdateEnabled", false);
  s.GoogleDriveClientId = MemberText(o, "googleDriveClientId");
  s.GoogleDriveClientSecret = secrets.Read(o, "googleDriveClientSecret", true);
  ReadRecords(o, "googleDriveAccounts", "accountKey", s.GoogleDriveAccounts, secrets, kAccountFields);
  s.GoogleDriveRefreshToken = secrets.Read(o, "googleDriveRefreshToken", true);
  s.GoogleDriveAccountEmail = MemberText(o, "googleDriveAccountEmail");
  ReadRecords(o, "s3Locations", "locationKey", s.S3Locations, secrets, kS3LocationFields);
  ReadRecords(o, "transferLocations", "locationKey", s.TransferLocations, secrets, kTransferLocationFields);
  ReadRecords(o, "databaseConnections", "connectionKey", s.DatabaseConnections, secrets, kDatabaseConnectionFields);
  s.OpenAIKey = secrets.Read(o, "openAIKey", true);
  s.GeminiKey = secrets.Read(o, "geminiKey", true);
  for (auto [name, field] : {std::pair{"openAIBaseUrl", &s.OpenAIBaseUrl}, std::pair{"geminiBaseUrl", &s.GeminiBaseUrl},
                             std::pair{"googleAuthBaseUrl", &s.GoogleAuthBaseUrl},
                             std::pair{"googleTokenBaseUrl", &s.GoogleTokenBaseUrl},
                             std::pair{"googleUserInfoBaseUrl", &s.GoogleUserInfoBaseUrl},
                             std::pair{"googleDriveApiBaseUrl", &s.GoogleDriveApiBaseUrl},
                             std::pair{"updateServiceUrl", &s.UpdateServiceUrl},
                             std::pair{"updatePublicKey", &s.UpdatePublicKey}})
    if (!MemberText(o, name).empty()) *field = MemberText(o, name);
  s.FileSizeDisplayMode = FileSizeDisplayModeFromString(JsonText(o, "fileSizeDisplayMode", "compact"));
  s.ShellOutputLineLimit = JsonInt(o, "shellOutputLineLimit", 500);
  ReadSettingsArray<TEditorAssociationEntry>(o, "editorAssociations", s.EditorAssociations, [](const Json& e) {
    return TEditorAssociationEntry{MemberText(e, "extension"), MemberText(e, "executablePath")};
  });
  ReadRecords(o, "downloadCredentials", "domain", s.DownloadCredentials, secrets, kDownloadCredentialFields);
  ReadSettingsArray<TSnapshotPathRemap>(o, "snapshotPathRemaps", s.SnapshotPathRemaps, [](const Json& e) {
    return TSnapshotPathRemap{PathMember(e, "capturedPath"), PathMember(e, "livePath")};
  });
  // Earlier versions held one Google account outside the list.
  if (s.GoogleDriveAccounts.empty() && !s.GoogleDriveRefreshToken.empty()) {
    const std::string key = s.GoogleDriveAccountEmail.empty() ? "default" : ToLowerAscii(s.GoogleDriveAccountEmail);
    s.GoogleDriveAccounts.push_back({key, s.GoogleDriveAccountEmail, s.GoogleDriveRefreshToken});
  }
  if (unreadableSecrets) *unreadableSecrets = secrets.Unreadable();
  return s;
}

}  // namespace

TTarvonAppSettings TTarvonWorkspaceStorage::LoadAppSettings(int* unreadableSecrets) {
  if (unreadableSecrets) *unreadableSecrets = 0;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  if (!root) return DefaultAppSettings();
  const Json* member = JsonOptionalObject(*root, "appSettings");
  if (!member) return DefaultAppSettings();
  return ReadAppSettings(*member, unreadableSecrets);
}

namespace {
void SaveWholeAppSettings(const TTarvonAppSettings& settings) {
  SaveMember("appSettings", WriteAppSettings(settings), TDirectoryRule::MustCreate);
}
}  // namespace

TTarvonAppSettings TTarvonWorkspaceStorage::MergeAppSettingsChanges(const TTarvonAppSettings& onFile,
                                                                    const TTarvonAppSettings& loaded,
                                                                    const TTarvonAppSettings& current,
                                                                    bool* changedHere, bool* changedAtAll) {
  const Json stored = WriteAppSettings(onFile, true);
  const Json before = WriteAppSettings(loaded, true);
  const Json after = WriteAppSettings(current, true);
  Json merged = MergeSettingsChanges(stored, before, after);
  if (changedHere) *changedHere = merged != stored;
  // A detected tool path is no change of this window, but a file that names
  // no usable tool of its kind takes it.
  for (const char* tool : {"ffmpegPath", "imageMagickPath"})
    if (!IsConfiguredToolPath(JsonText(merged, tool)) && IsConfiguredToolPath(JsonText(after, tool)))
      merged[tool] = after[tool];
  if (changedAtAll) *changedAtAll = merged != stored;
  TTarvonAppSettings result = ReadAppSettings(merged, nullptr);
  // Secrets this run could not unlock stay as they are stored.
  result.SealedSecrets = onFile.SealedSecrets;
  return result;
}

TTarvonAppSettings TTarvonWorkspaceStorage::SaveAppSettingsChanges(const TTarvonAppSettings& loaded,
                                                                   const TTarvonAppSettings& current) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  TTarvonAppSettings onFile;
  try {
    onFile = LoadAppSettings();
  } catch (const EError&) {
    // Stored settings that cannot be read are no base to merge onto: the
    // record this window holds replaces them whole. (A file that is no JSON
    // at all is still refused by the save.)
    SaveWholeAppSettings(current);
    return current;
  }
  bool changedHere = false, changedAtAll = false;
  TTarvonAppSettings result = MergeAppSettingsChanges(onFile, loaded, current, &changedHere, &changedAtAll);
  if (!changedAtAll) return result;
  try {
    SaveWholeAppSettings(result);
  } catch (const EError&) {
    // Only a detected tool path was to be added (a workspace that cannot be
    // written): nothing the person changed is lost, so nothing failed.
    if (changedHere) throw;
  }
  return result;
}

namespace {
// A stored address's user name and password ("ftp://u:pw@host/") never come
// back into the window, and the file forgets them: an earlier version
// stored such addresses as typed.
std::string StoredPathWithoutUserInfo(const Json& o, bool& hadUserInfo) {
  const std::string stored = PathMember(o, "path");
  std::string path = WithoutAddressUserInfo(stored);
  hadUserInfo = hadUserInfo || path != stored;
  return path;
}

void ForgetStoredAddressUserInfo(const char* key) {
  try {
    RewriteArrayMember(key, [](const Json& array) {
      Json cleaned = array;
      for (Json& o : cleaned) {
        bool had = false;
        if (!o.is_object()) continue;
        const std::string path = StoredPathWithoutUserInfo(o, had);
        if (had) SetJsonPath(o, "path", path);
      }
      return cleaned;
    });
  } catch (const std::exception&) {
    // A workspace that cannot be written keeps them on disk; the window
    // still never shows or uses them.
  }
}
}  // namespace

TBookmarkEntryArray TTarvonWorkspaceStorage::LoadBookmarks() {
  bool hadUserInfo = false;
  TBookmarkEntryArray bookmarks = LoadArray<TBookmarkEntry>("bookmarks", [&](const Json& o) {
    return TBookmarkEntry{MemberText(o, "name"), StoredPathWithoutUserInfo(o, hadUserInfo)};
  });
  if (hadUserInfo) ForgetStoredAddressUserInfo("bookmarks");
  return bookmarks;
}

namespace {
Json WriteBookmarks(const TBookmarkEntryArray& bookmarks) {
  return BuildArray<TBookmarkEntry>(
      bookmarks, [](const auto& b) { return !Blank(b.Name) && !Blank(b.Path); },
      [](const auto& b) {
        Json o{{"name", Trim(b.Name)}};
        SetJsonPath(o, "path", b.Path);
        return o;
      });
}
}  // namespace

void TTarvonWorkspaceStorage::SaveBookmarks(const TBookmarkEntryArray& bookmarks) {
  SaveMember("bookmarks", WriteBookmarks(bookmarks), TDirectoryRule::MustCreate);
}

TBookmarkEntryArray TTarvonWorkspaceStorage::SaveBookmarkChanges(const TBookmarkEntryArray& before,
                                                                 const TBookmarkEntryArray& after) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  const Json* member = root ? JsonOptionalArray(*root, "bookmarks") : nullptr;
  const Json stored = member ? *member : Json::array();
  const Json merged = MergeRecordChanges(stored, WriteBookmarks(before), WriteBookmarks(after), "path");
  if (merged != stored) SaveMember("bookmarks", merged, TDirectoryRule::MustCreate);
  return LoadBookmarks();
}

std::vector<TTarvonPaneCommandHistory> TTarvonWorkspaceStorage::LoadPaneCommandHistories() {
  return LoadArray<TTarvonPaneCommandHistory>("paneCommandHistories", [](const Json& o) {
    return TTarvonPaneCommandHistory{MemberText(o, "paneId"), JsonArrayToStringArray(o, "commands")};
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
    return TTarvonPaneOutputLog{MemberText(o, "paneId"), JsonArrayToStringArray(o, "lines")};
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

void TTarvonWorkspaceStorage::SavePaneCommandHistoryChanges(const std::vector<TTarvonPaneCommandHistory>& before,
                                                            const std::vector<TTarvonPaneCommandHistory>& after,
                                                            std::size_t mostEntries) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  SavePaneCommandHistories(MergePaneLists(LoadPaneCommandHistories(), before, after,
                                          &TTarvonPaneCommandHistory::Commands, true, mostEntries));
}

void TTarvonWorkspaceStorage::SavePaneOutputLogChanges(const std::vector<TTarvonPaneOutputLog>& before,
                                                       const std::vector<TTarvonPaneOutputLog>& after,
                                                       std::size_t mostEntries) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  SavePaneOutputLogs(
      MergePaneLists(LoadPaneOutputLogs(), before, after, &TTarvonPaneOutputLog::Lines, false, mostEntries));
}

std::vector<TTarvonPaneSortState> TTarvonWorkspaceStorage::LoadPaneSortStates() {
  return LoadArray<TTarvonPaneSortState>("paneSortStates", [](const Json& o) {
    return TTarvonPaneSortState{MemberText(o, "paneId"), JsonInt(o, "sortColumn", 0), JsonBool(o, "sortDescending", false)};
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
    return TTarvonPaneColorState{MemberText(o, "paneId"), JsonInt(o, "accentColor", 0)};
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
    return TTarvonSavedPane{MemberText(o, "paneId"), MemberText(o, "sourceId"), MemberText(o, "title")};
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
    return TTarvonPaneHistory{MemberText(o, "paneId"), PathArrayMember(o, "paths"), JsonInt(o, "currentIndex", -1)};
  });
}

void TTarvonWorkspaceStorage::SavePaneHistories(const std::vector<TTarvonPaneHistory>& histories) {
  SaveMember("paneHistories",
             BuildArray<TTarvonPaneHistory>(histories, HasPaneId<TTarvonPaneHistory>,
                                            [](const auto& h) {
                                              Json o{{"paneId", Trim(h.PaneId)}, {"currentIndex", h.CurrentIndex}};
                                              SetJsonPathList(o, "paths", h.Paths);
                                              return o;
                                            }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonPaneLocation> TTarvonWorkspaceStorage::LoadPaneLocations() {
  bool hadUserInfo = false;
  std::vector<TTarvonPaneLocation> locations = LoadArray<TTarvonPaneLocation>("paneLocations", [&](const Json& o) {
    return TTarvonPaneLocation{MemberText(o, "paneId"), StoredPathWithoutUserInfo(o, hadUserInfo)};
  });
  if (hadUserInfo) ForgetStoredAddressUserInfo("paneLocations");
  return locations;
}

void TTarvonWorkspaceStorage::SavePaneLocations(const std::vector<TTarvonPaneLocation>& locations) {
  SaveMember("paneLocations",
             BuildArray<TTarvonPaneLocation>(
                 locations, [](const auto& l) { return !Blank(l.PaneId) && !Blank(l.Path); },
                 [](const auto& l) {
                   Json o{{"paneId", Trim(l.PaneId)}};
                   SetJsonPath(o, "path", l.Path);
                   return o;
                 }),
             TDirectoryRule::MustCreate);
}

TTaskEntryArray TTarvonWorkspaceStorage::LoadTasks(std::vector<std::string>* notes) {
  std::optional<Json> root = LoadRootObject(StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, "pendingTasks") : nullptr;
  if (!array) return {};
  TTaskEntriesRead read = ReadTaskEntries(*array);
  if (read.Damaged.empty()) return std::move(read.Tasks);
  if (notes) notes->insert(notes->end(), read.Notes.begin(), read.Notes.end());
  // The damaged entries move to a file of their own, so the list written
  // back later neither loses them nor names them again at every start.
  try {
    const std::string aside = JoinPath(StorageDirectory(), kSetAsideTasksFileName);
    const bool setAside = RewriteArrayMember("pendingTasks", [&](const Json& current) {
      TTaskEntriesRead again = ReadTaskEntries(current);
      Json kept = LoadRootObject(aside).value_or(Json::object());
      Json& entries = kept["pendingTasks"];
      if (!entries.is_array()) entries = Json::array();
      for (Json& entry : again.Damaged) entries.push_back(std::move(entry));
      SaveStoredJsonFile(aside, kept);
      return std::move(again.Good);
    });
    if (notes && setAside) notes->push_back("Damaged stored tasks are kept in " + aside + ".");
  } catch (const std::exception& e) {
    if (notes) notes->push_back(std::string("The damaged stored tasks could not be set aside: ") + e.what());
  }
  return std::move(read.Tasks);
}

void TTarvonWorkspaceStorage::SaveTasks(const TTaskEntryArray& tasks) {
  SaveMember("pendingTasks", BuildArray<TTaskEntry>(tasks, Always<TTaskEntry>, WriteTaskEntry), TDirectoryRule::MustCreate);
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
