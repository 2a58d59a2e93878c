/*
 * Turns the settings record into its stored JSON object and back, and seals secrets that still
 * stand in that object as plain text. Members outside the lists are handled by name in the main
 * functions, while the record lists go through field tables that a writer, a reader or a sealer
 * walks. Reading unseals the secrets and puts those that do not open into SealedSecrets, keyed by
 * record and member name. Writing looks there under the same keys, to put the stored text back
 * where nothing new was entered. That map travels inside the settings from one direction to the
 * other.
 */
#include "tarvon3/workspace/AppSettingsJson.h"

#include "base/Errors.h"
#include "base/JsonMembers.h"
#include "base/JsonPaths.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/workspace/WorkspaceJsonMembers.h"

#include <functional>
#include <map>

namespace tarvon::t3 {

namespace {

// Associated data of every sealed settings secret: a blob copied from another
// file kind of the suite does not open here.
constexpr const char* kSettingsSecretEntropy = "Tarvon3.appSettings";

// Settings secrets ----------------------------------------------------------

// A record's place among the sealed secrets: its key when it has one, else
// its position, so that two records without keys never trade secrets.
std::string RecordScope(const char* array, const std::string& key, std::size_t index) {
  const std::string k = Trim(key);
  // The key "home" in "s3Locations" gives "s3Locations/home"; a blank key at index 2 gives
  // "s3Locations/#2". The key is trimmed because it is also stored trimmed, and the scope must
  // come out the same when reading and when writing.
  return std::string(array) + "/" + (k.empty() ? "#" + std::to_string(index) : k);
}

// Unseals stored secrets and notes the ones that do not open. It writes straight into the map it
// is given, so the map must outlive it. One reader serves a whole settings object, so that its
// count covers the lists as well.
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
        // One secret that does not open must not stop the rest from loading, so the failure ends
        // here: it is counted and the field reads as empty.
        ++FUnreadable;
        // The whole stored text is kept, prefix included, because TSecretWriter puts it back
        // unaltered. The map key is for example "s3Locations/home/secretKey", or just "openAIKey"
        // for a member outside the lists.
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

// Chooses the text stored for a secret: the plain value, the sealed text kept from reading, or a
// fresh seal. It holds a reference to the map of sealed values, so the settings that own the map
// must outlive it.
class TSecretWriter {
public:
  // plain: secrets as they stand, for comparing records in memory; such a
  // record is never written.
  explicit TSecretWriter(const std::map<std::string, std::string>& sealed, bool plain = false)
      : FSealed(sealed), FPlain(plain) {}

  std::string Write(const std::string& value, bool trim, const char* name, const std::string& scope = "") const {
    const std::string plain = trim ? Trim(value) : value;
    // This comes before the lookup, so in a comparison a secret that did not open counts as empty
    // and does not appear as its sealed text.
    if (FPlain) return plain;
    // With trim, a field of three blanks is empty by now and brings the stored value back. Without
    // trim the blanks count as a typed value and go past this lookup.
    if (plain.empty()) {
      // Nothing new was entered: a value this run could not unlock stays as stored.
      const std::string* sealed = Sealed(name, scope);
      if (sealed) return *sealed;
    }
    // A secret of blanks only stays as it is: there is nothing to hide, and
    // ProtectSecret would turn it into the empty text.
    if (Trim(plain).empty()) return plain;
    // The prefix is what TSecretReader::Read and the sealer recognise a sealed value by; without
    // it the sealed text would be read as the secret itself.
    return kProtectedSecretPrefix + ProtectSecret(plain, kSettingsSecretEntropy);
  }
  // Whether the field is empty now but still holds a stored sealed value.
  bool Keeps(const std::string& value, const char* name, const std::string& scope) const {
    // Blank agrees with the empty test in Write for trimmed secrets, the kind this is asked about.
    return Blank(value) && Sealed(name, scope) != nullptr;
  }

private:
  // Builds the map key in the same form as TSecretReader::Read. If the two differed, nothing would
  // be found and Write would store an empty text in place of the sealed value. Gives null when no
  // value was kept.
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
  // The tables call through the concrete walker type, so they reach this Text and not the one of
  // the base.
  void Text(const char* name, const std::string& field) { TJsonMemberWriter::Text(name, Trim(field)); }
  void Secret(const char* name, const std::string& field, bool trim) {
    // Goes to the base's Text, because the trimming one above would cut blanks that belong to a
    // secret: with plain secrets, an untrimmed "pw " must keep its three characters.
    TJsonMemberWriter::Text(name, FSecrets.Write(field, trim, name, FScope));
  }

private:
  const TSecretWriter& FSecrets;
  std::string FScope;
};

// Keeps its own reference to the stored record for Text and Secret, so the record must outlive the
// walk.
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

// In each table m is the walker and e the record, which is const when written and filled when
// read. A member name is part of the stored form and, for a secret, of its key in SealedSecrets,
// so renaming one cuts it off from values already stored.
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
  // Blanks at either end are kept here, while those around accessKey are cut.
  m.Secret("secretKey", e.SecretKey, !kTrimmed);
  m.Text("keyPrefix", e.KeyPrefix);
  m.Bool("usePathStyle", e.UsePathStyle, true);
};

// Both conversions sit in one constant for the writer and the reader. They must stay inverse to
// each other, or a saved protocol would not read back as the same one.
constexpr TJsonEnumText<TTransferLocationProtocol> kProtocolText{TransferLocationProtocolToString,
                                                                 TransferLocationProtocolFromString, "ftp"};

constexpr auto kTransferLocationFields = [](auto& m, auto& e) {
  m.Text("locationKey", e.LocationKey);
  m.Text("displayName", e.DisplayName);
  m.Enum("protocol", e.Protocol, kProtocolText);
  m.Text("host", e.Host);
  m.Int("port", e.Port);
  m.Text("userName", e.UserName);
  // Passwords and passphrases pass as typed, since a blank at either end can be part of them.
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

// Holds two secrets under one record scope. The member name keeps them apart among the sealed
// values: "databaseConnections/main/password" and "databaseConnections/main/sshPassword".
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
  // This and the next three take whatever a table passes and do nothing. They must exist for the
  // tables to compile with this walker.
  template <class... A>
  void Text(A&&...) {}
  template <class... A>
  void Int(A&&...) {}
  template <class... A>
  void Bool(A&&...) {}
  template <class... A>
  void Enum(A&&...) {}
  // Leaves the record field aside, as it holds no stored value here, and works on the JSON member
  // of that name.
  void Secret(const char* name, const std::string&, bool trim) { Seal(FRecord, name, trim); }

  // Static, so that it also serves the secrets outside the lists, which no table names. It changes
  // the object in place.
  static void Seal(Json& object, const char* name, bool trim) {
    const auto member = object.find(name);
    // A missing member is not added, and one that is not text is left alone.
    if (member == object.end() || !member->is_string()) return;
    const std::string stored = member->get<std::string>();
    const std::string plain = trim ? Trim(stored) : stored;
    // Text that is sealed already must pass untouched, or it would be sealed twice and open to its
    // own sealed form. This also makes a second run change nothing. Blank secrets stay as they
    // are, as in TSecretWriter::Write.
    if (StartsWith(stored, kProtectedSecretPrefix) || Trim(plain).empty()) return;
    *member = kProtectedSecretPrefix + ProtectSecret(plain, kSettingsSecretEntropy);
  }

private:
  Json& FRecord;
};

// Works on the stored JSON itself and not on a record read from it, so members that no table names
// survive the sealing.
template <class T, class TFields>
void SealRecords(Json& settings, const char* array, const TFields& fields) {
  const auto list = settings.find(array);
  if (list == settings.end() || !list->is_array()) return;
  for (Json& record : *list) {
    // Such an element makes ReadAppSettings throw, and SealPlainSettingsSecrets then drops the
    // sealed copy.
    if (!record.is_object()) continue;
    TPlainSecretSealer sealer(record);
    // The tables name the fields of a record, so one must exist, but the sealer uses none of its
    // values.
    T unused;
    fields(sealer, unused);
  }
}

// A settings list of records: one object per record that keep(record, scope)
// accepts; each record's scope is its key member, else its place in the list.
template <class T, class TKeep, class TFields>
Json WriteRecords(const char* array, const std::vector<T>& list, std::string T::*key, const TSecretWriter& secrets,
                  const TKeep& keep, const TFields& fields) {
  // An empty list is still written as an array. On reading, a missing member leaves the default
  // list in place, while an empty array replaces it.
  Json result = Json::array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The index counts the list in memory, records that are not kept included, to match the
    // numbering of ReadRecords: of two records without keys the second is "#1" even when the first
    // is left out.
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
  // The list is built in full before it is assigned, so an element that throws leaves the target
  // as it was.
  if (const Json* array = JsonOptionalArray(settings, name)) target = ReadObjects(*array, name, read);
}

// Reads a settings list of records (see WriteRecords); keyMember names the
// member that gives each record its scope.
template <class T, class TFields>
void ReadRecords(const Json& settings, const char* array, const char* keyMember, std::vector<T>& list,
                 TSecretReader& secrets, const TFields& fields) {
  // The counter lives in the lambda and rises for each element, with a key or without: a keyless
  // record after a keyed one gets "#1", as in WriteRecords. This needs the elements to be read
  // once each and in array order.
  ReadSettingsArray<T>(settings, array, list, [&, i = std::size_t{0}](const Json& o) mutable {
    T record;
    // The key is read ahead of the walk because a secret needs its scope at once, wherever the
    // table lists the key member.
    TSettingsRecordReader reader(o, secrets, RecordScope(array, MemberText(o, keyMember), i++));
    fields(reader, record);
    return record;
  });
}
}  // namespace

TTarvonAppSettings ReadAppSettings(const Json& o, int* unreadableSecrets) {
  TTarvonAppSettings s = DefaultAppSettings();
  // Sealed values that do not open land directly in the settings being filled, so they reach
  // WriteAppSettings with them.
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
  // Unlike the texts above, a missing or blank value here keeps the default from
  // DefaultAppSettings, so clearing one of these settings brings its default back at the next
  // read.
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
  // These entries hold no secrets, so they need neither a scope nor a field table.
  ReadSettingsArray<TEditorAssociationEntry>(o, "editorAssociations", s.EditorAssociations, [](const Json& e) {
    return TEditorAssociationEntry{MemberText(e, "extension"), MemberText(e, "executablePath")};
  });
  ReadRecords(o, "downloadCredentials", "domain", s.DownloadCredentials, secrets, kDownloadCredentialFields);
  ReadSettingsArray<TSnapshotPathRemap>(o, "snapshotPathRemaps", s.SnapshotPathRemaps, [](const Json& e) {
    return TSnapshotPathRemap{PathMember(e, "capturedPath"), PathMember(e, "livePath")};
  });
  // Earlier versions held one Google account outside the list.
  if (s.GoogleDriveAccounts.empty() && !s.GoogleDriveRefreshToken.empty()) {
    // The lowercased account email becomes the key. A token that did not open is empty at this
    // point, so no account is made from it and its sealed text stays under
    // "googleDriveRefreshToken". Once the account is saved in the list, the list is no longer
    // empty and this step does not run again.
    const std::string key = s.GoogleDriveAccountEmail.empty() ? "default" : ToLowerAscii(s.GoogleDriveAccountEmail);
    s.GoogleDriveAccounts.push_back({key, s.GoogleDriveAccountEmail, s.GoogleDriveRefreshToken});
  }
  // Taken after the last secret has been read; any earlier and the count could miss failures.
  if (unreadableSecrets) *unreadableSecrets = secrets.Unreadable();
  return s;
}

void SealPlainSettingsSecrets(Json& root) {
  const auto settings = root.find("appSettings");
  if (settings == root.end() || !settings->is_object()) return;
  // All sealing happens on a copy, so each early return below leaves root as it was.
  Json sealed = *settings;
  // These four names are repeated by hand in ReadAppSettings and WriteAppSettings, with no table
  // to hold them together. A new secret outside the lists must be added in all three places.
  for (const char* name : {"googleDriveClientSecret", "googleDriveRefreshToken", "openAIKey", "geminiKey"})
    TPlainSecretSealer::Seal(sealed, name, kTrimmed);
  SealRecords<TGoogleDriveAccountEntry>(sealed, "googleDriveAccounts", kAccountFields);
  SealRecords<TS3LocationEntry>(sealed, "s3Locations", kS3LocationFields);
  SealRecords<TTransferLocationEntry>(sealed, "transferLocations", kTransferLocationFields);
  SealRecords<TDatabaseConnectionEntry>(sealed, "databaseConnections", kDatabaseConnectionFields);
  SealRecords<TDownloadCredentialEntry>(sealed, "downloadCredentials", kDownloadCredentialFields);
  // Equal objects mean that no plain secret was found, and the trial read can be skipped.
  if (sealed == *settings) return;
  // Settings that cannot be read are left exactly as they are stored, for
  // the person to mend.
  try {
    // Only whether this throws matters; the result is dropped. A secret that does not open does
    // not throw, so it does not keep the plain ones from being sealed.
    ReadAppSettings(*settings, nullptr);
  } catch (const EError&) {
    return;
  }
  *settings = std::move(sealed);
}

Json WriteAppSettings(const TTarvonAppSettings& s, bool plainSecrets) {
  const TSecretWriter secrets(s.SealedSecrets, plainSecrets);
  Json o = Json::object();
  o["ffmpegPath"] = Trim(s.FFmpegPath);
  o["imageMagickPath"] = Trim(s.ImageMagickPath);
  o["listArchivesAsDirectories"] = s.ListArchivesAsDirectories;
  o["autoUpdateEnabled"] = s.AutoUpdateEnabled;
  o["googleDriveClientId"] = Trim(s.GoogleDriveClientId);
  // The name passed to Write must match the member name used in ReadAppSettings, because it is
  // also the key under which a sealed value was kept.
  o["googleDriveClientSecret"] = secrets.Write(s.GoogleDriveClientSecret, true, "googleDriveClientSecret");
  o["googleDriveAccounts"] = WriteRecords(
      "googleDriveAccounts", s.GoogleDriveAccounts, &TGoogleDriveAccountEntry::AccountKey, secrets,
      [&](const auto& e, const std::string& scope) {
        // An account is worth keeping only with a token, but a token that could not be unlocked is
        // empty in memory. Without the second test, a save in such a run would delete the account
        // along with its sealed token.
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
        // One of the four is enough, since a connection may be given by a file path, a server, a
        // database name or an ODBC source. A record with only a display name is left out.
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
  // The domain is also the record's key, so the entries written here have a scope by name and not
  // by position.
  o["downloadCredentials"] = WriteRecords(
      "downloadCredentials", s.DownloadCredentials, &TDownloadCredentialEntry::Domain, secrets,
      [](const auto& e, const std::string&) { return !Blank(e.Domain); }, kDownloadCredentialFields);
  o["snapshotPathRemaps"] = BuildArray<TSnapshotPathRemap>(
      s.SnapshotPathRemaps, [](const auto& e) { return !Blank(e.CapturedPath) && !Blank(e.LivePath); },
      [](const auto& e) {
        // This object is a single remap and hides the settings object of the same name outside the
        // lambda.
        Json o = Json::object();
        SetJsonPath(o, "capturedPath", e.CapturedPath);
        SetJsonPath(o, "livePath", e.LivePath);
        return o;
      });
  // These are written even when they hold the defaults, so the stored object names the values in
  // force when it was made, and a later change of a default does not reach it.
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

}  // namespace tarvon::t3
