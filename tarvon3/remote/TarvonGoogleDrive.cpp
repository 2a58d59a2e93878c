#include "TarvonGoogleDrive.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>

namespace tarvon::t3 {

const char* const kGoogleDriveFolderMimeType = "application/vnd.google-apps.folder";

namespace {

using TClock = std::chrono::steady_clock;

struct TCachedToken {
  std::string AccessToken;
  TClock::time_point ExpiresAt {};
};

// The unit state. Tokens are cached per account (by lower-cased key), so a
// listing thread of one account and a copy of another do not throw each
// other's tokens away.
struct TDriveState {
  std::mutex Lock;
  TTarvonAppSettings Settings;
  std::string CurrentAccountKey;
  std::map<std::string, TCachedToken> Tokens;
};

TDriveState& State() {
  static TDriveState state;
  return state;
}

// Two threads that find the token expired at once ask the token endpoint once.
std::mutex& RefreshLock() {
  static std::mutex lock;
  return lock;
}

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  return EndsWith(ToLowerAscii(text), ToLowerAscii(suffix));
}

std::string TokenKey(const std::string& accountKey) { return ToLowerAscii(Trim(accountKey)); }

std::vector<std::string> Segments(const std::string& text) {
  std::vector<std::string> segments;
  for (const std::string& s : Split(text, '/'))
    if (!Trim(s).empty()) segments.push_back(Trim(s));
  return segments;
}

std::string FirstAccountKey(const TTarvonAppSettings& settings) {
  return settings.GoogleDriveAccounts.empty() ? std::string() : Trim(settings.GoogleDriveAccounts[0].AccountKey);
}

std::string FirstAccountRoot(const TTarvonAppSettings& settings) {
  const std::string key = FirstAccountKey(settings);
  return key.empty() ? "gdrive:/root" : "gdrive:/" + key + "/root";
}

int IndexOfAccount(const TTarvonAppSettings& settings, const std::string& accountKey) {
  const std::string wanted = Trim(accountKey);
  for (std::size_t i = 0; i < settings.GoogleDriveAccounts.size(); ++i)
    if (EqualsIgnoreCase(Trim(settings.GoogleDriveAccounts[i].AccountKey), wanted)) return static_cast<int>(i);
  return -1;
}

// The account a normalised path belongs to: its first segment, or the first
// account for the account-less forms.
std::string AccountKeyOfPath(const std::string& normalizedPath, const TTarvonAppSettings& settings) {
  const std::vector<std::string> segments = Segments(normalizedPath.substr(std::string("gdrive:/").size()));
  if (segments.empty()) return FirstAccountKey(settings);
  if (EqualsIgnoreCase(segments[0], "root") || EqualsIgnoreCase(segments[0], "file")) return FirstAccountKey(settings);
  return segments[0];
}

}  // namespace

// Unit state --------------------------------------------------------------------

void ConfigureGoogleDrive(const TTarvonAppSettings& settings) {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  const TTarvonAppSettings& old = state.Settings;
  const bool credentialsChanged =
      !EqualsIgnoreCase(Trim(old.GoogleDriveRefreshToken), Trim(settings.GoogleDriveRefreshToken)) ||
      !EqualsIgnoreCase(Trim(old.GoogleDriveClientId), Trim(settings.GoogleDriveClientId)) ||
      !EqualsIgnoreCase(Trim(old.GoogleDriveClientSecret), Trim(settings.GoogleDriveClientSecret));
  if (credentialsChanged) state.Tokens.clear();
  // A token of an account whose refresh token changed or that is gone must
  // not outlive it either.
  for (auto it = state.Tokens.begin(); it != state.Tokens.end();) {
    const int before = IndexOfAccount(old, it->first);
    const int after = IndexOfAccount(settings, it->first);
    const bool same = before >= 0 && after >= 0 &&
                      Trim(old.GoogleDriveAccounts[before].RefreshToken) ==
                          Trim(settings.GoogleDriveAccounts[after].RefreshToken);
    it = same ? std::next(it) : state.Tokens.erase(it);
  }
  state.Settings = settings;
  if (Trim(state.CurrentAccountKey).empty() && !settings.GoogleDriveAccounts.empty())
    state.CurrentAccountKey = Trim(settings.GoogleDriveAccounts[0].AccountKey);
}

TTarvonAppSettings GoogleDriveSettings() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Settings;
}

void SetCurrentGoogleDriveAccountKey(const std::string& accountKey) {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!EqualsIgnoreCase(Trim(accountKey), Trim(state.CurrentAccountKey))) state.CurrentAccountKey = Trim(accountKey);
}

std::string CurrentGoogleDriveAccountKey() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.CurrentAccountKey;
}

int FindGoogleDriveAccountIndex(const TTarvonAppSettings& settings, const std::string& accountKey) {
  return IndexOfAccount(settings, accountKey);
}

int CurrentGoogleDriveAccountIndex() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (!Trim(state.CurrentAccountKey).empty()) return IndexOfAccount(state.Settings, state.CurrentAccountKey);
  return state.Settings.GoogleDriveAccounts.empty() ? -1 : 0;
}

TGoogleDriveAccountEntry CurrentGoogleDriveAccount() {
  const int index = CurrentGoogleDriveAccountIndex();
  const TTarvonAppSettings settings = GoogleDriveSettings();
  if (index < 0 || index >= static_cast<int>(settings.GoogleDriveAccounts.size())) return {};
  return settings.GoogleDriveAccounts[index];
}

void ClearGoogleDriveTokenCache() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Tokens.clear();
}

void CacheGoogleDriveAccessToken(const std::string& accessToken, std::int64_t expiresInSeconds) {
  if (expiresInSeconds <= 0) expiresInSeconds = 3600;
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  std::string key = state.CurrentAccountKey;
  if (Trim(key).empty()) key = FirstAccountKey(state.Settings);
  state.Tokens[TokenKey(key)] = {Trim(accessToken), TClock::now() + std::chrono::seconds(expiresInSeconds - 60)};
}

namespace {

// The access token of one account: the cached one while valid, else one from
// the refresh-token grant.
bool EnsureAccessTokenFor(const std::string& accountKey, std::string& accessToken, std::string& errorMessage) {
  accessToken.clear();
  errorMessage.clear();
  TDriveState& state = State();
  auto cached = [&]() {
    std::lock_guard<std::mutex> guard(state.Lock);
    const auto it = state.Tokens.find(TokenKey(accountKey));
    if (it != state.Tokens.end() && !it->second.AccessToken.empty() && TClock::now() < it->second.ExpiresAt)
      accessToken = it->second.AccessToken;
    return !accessToken.empty();
  };
  if (cached()) return true;
  std::lock_guard<std::mutex> refreshing(RefreshLock());
  if (cached()) return true;

  const TTarvonAppSettings settings = GoogleDriveSettings();
  const std::string clientId = Trim(settings.GoogleDriveClientId);
  const std::string clientSecret = Trim(settings.GoogleDriveClientSecret);
  if (clientId.empty() || clientSecret.empty()) {
    errorMessage = "Google Drive client credentials are incomplete.";
    return false;
  }
  const int index = IndexOfAccount(settings, accountKey);
  const std::string refreshToken = index < 0 ? "" : Trim(settings.GoogleDriveAccounts[index].RefreshToken);
  if (refreshToken.empty()) {
    errorMessage = "Google Drive is not connected yet.";
    return false;
  }
  Json answer;
  if (!PostGoogleTokenForm(settings,
                           {{"client_id", clientId},
                            {"client_secret", clientSecret},
                            {"refresh_token", refreshToken},
                            {"grant_type", "refresh_token"}},
                           "Google Drive token refresh failed: ",
                           "Google Drive token refresh returned an unexpected response.", answer, errorMessage))
    return false;
  const std::string token = Trim(JsonText(answer, "access_token"));
  if (token.empty()) {
    errorMessage = Trim(JsonText(answer, "error_description"));
    if (errorMessage.empty()) errorMessage = Trim(JsonText(answer, "error"));
    if (errorMessage.empty()) errorMessage = "Google Drive access token was missing.";
    return false;
  }
  std::int64_t lifetime = 3600;
  if (answer.contains("expires_in") && answer["expires_in"].is_number_integer())
    lifetime = answer["expires_in"].get<std::int64_t>();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Tokens[TokenKey(accountKey)] = {token, TClock::now() + std::chrono::seconds(lifetime - 60)};
  }
  accessToken = token;
  return true;
}

std::string CurrentOrFirstAccountKey() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return Trim(state.CurrentAccountKey).empty() ? FirstAccountKey(state.Settings) : state.CurrentAccountKey;
}

}  // namespace

bool EnsureGoogleDriveAccessToken(std::string& accessToken, std::string& errorMessage) {
  return EnsureAccessTokenFor(CurrentOrFirstAccountKey(), accessToken, errorMessage);
}

bool PostGoogleTokenForm(const TTarvonAppSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& form,
                         const std::string& failurePrefix, const std::string& notObjectMessage, Json& answer,
                         std::string& errorMessage) {
  THttpsRequest request;
  request.Url = JoinUrl(settings.GoogleTokenBaseUrl, "/token");
  request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.Body = FormEncoded(form);
  request.IdleTimeoutSeconds = 60;
  THttpsResponse response;
  try {
    response = PostHttps(request);
  } catch (const std::exception& e) {
    errorMessage = failurePrefix + e.what();
    return false;
  }
  answer = ParseJsonObjectOrNull(response.Body);
  if (answer.is_object()) return true;
  errorMessage = notObjectMessage;
  return false;
}

// Paths -------------------------------------------------------------------------

std::string UrlEncode(const std::string& value) { return UriEncode(value, false); }

std::string FormEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + name + "=" + UrlEncode(value);
  return out;
}

std::string NormalizeGoogleDrivePath(const std::string& path) {
  std::string text = Trim(path);
  if (text.empty()) return text;
  if (!StartsWithIgnoreCase(text, "gdrive:")) return text;
  for (char& c : text)
    if (c == '\\') c = '/';
  const TTarvonAppSettings settings = GoogleDriveSettings();
  if (EqualsIgnoreCase(text, "gdrive:") || EqualsIgnoreCase(text, "gdrive:/")) return FirstAccountRoot(settings);
  const std::vector<std::string> segments = Segments(text.substr(std::string("gdrive:").size()));
  if (segments.empty()) return FirstAccountRoot(settings);
  std::string result = "gdrive:/" + Join(segments, "/");
  if (EqualsIgnoreCase(segments[0], "root")) {
    const std::string key = FirstAccountKey(settings);
    result = "gdrive:/" + (key.empty() ? std::string("default") : key) + "/" + Join(segments, "/");
  }
  return result;
}

bool ParseGoogleDrivePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids) {
  kind = TGoogleDrivePathKind::gpkUnknown;
  ids.clear();
  const std::string normalized = NormalizeGoogleDrivePath(path);
  if (!IsGoogleDriveVirtualPath(normalized) || !StartsWith(normalized, "gdrive:/")) return false;
  const std::string rest = normalized.substr(std::string("gdrive:/").size());
  const std::vector<std::string> segments = Segments(rest);
  if (segments.size() >= 2 && EqualsIgnoreCase(segments[1], "root")) {
    kind = segments.size() == 2 ? TGoogleDrivePathKind::gpkRootFolder : TGoogleDrivePathKind::gpkFolder;
    ids.assign(segments.begin() + 2, segments.end());
    return true;
  }
  if (segments.size() == 3 && EqualsIgnoreCase(segments[1], "file")) {
    kind = TGoogleDrivePathKind::gpkFile;
    ids = {segments[2]};
    return true;
  }
  if (!segments.empty() && (EqualsIgnoreCase(segments[0], "root") || EqualsIgnoreCase(segments[0], "file"))) {
    const std::string key = FirstAccountKey(GoogleDriveSettings());
    // The first segment is never "root" or "file" again, so this recursion ends.
    if (!key.empty() && !EqualsIgnoreCase(key, "root") && !EqualsIgnoreCase(key, "file"))
      return ParseGoogleDrivePath("gdrive:/" + key + "/" + rest, kind, ids);
  }
  return false;
}

std::string ParentGoogleDrivePath(const std::string& path) {
  const std::string normalized = NormalizeGoogleDrivePath(path);
  TGoogleDrivePathKind kind;
  TStringArray ids;
  if (!ParseGoogleDrivePath(normalized, kind, ids) || kind == TGoogleDrivePathKind::gpkFile) return "gdrive:/root";
  const std::vector<std::string> segments = Segments(normalized.substr(std::string("gdrive:/").size()));
  const std::string account = segments.empty() ? "" : segments[0];
  const std::string accountRoot = account.empty() ? "gdrive:/root" : "gdrive:/" + account + "/root";
  if (kind == TGoogleDrivePathKind::gpkFolder && ids.size() >= 2)
    return accountRoot + "/" + Join(TStringArray(ids.begin(), ids.end() - 1), "/");
  return accountRoot;
}

namespace {

// Parses the path and names its account; false when it does not parse.
bool ResolvePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids, std::string& accountKey) {
  if (!ParseGoogleDrivePath(path, kind, ids)) return false;
  accountKey = AccountKeyOfPath(NormalizeGoogleDrivePath(path), GoogleDriveSettings());
  SetCurrentGoogleDriveAccountKey(accountKey);
  return true;
}

std::string FolderIdOf(TGoogleDrivePathKind kind, const TStringArray& ids) {
  if (kind == TGoogleDrivePathKind::gpkRootFolder) return "root";
  if (kind == TGoogleDrivePathKind::gpkFolder && !ids.empty()) return ids.back();
  return {};
}

std::string ItemIdOf(TGoogleDrivePathKind kind, const TStringArray& ids) {
  if (kind == TGoogleDrivePathKind::gpkRootFolder) return "root";
  return ids.empty() ? std::string() : ids.back();
}

}  // namespace

std::string GoogleDriveFolderIdFromPath(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  return ResolvePath(path, kind, ids, account) ? FolderIdOf(kind, ids) : std::string();
}

std::string GoogleDriveItemIdFromPath(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  return ResolvePath(path, kind, ids, account) ? ItemIdOf(kind, ids) : std::string();
}

std::string GoogleDriveFilePath(const std::string& fileId) { return "gdrive:/file/" + fileId; }

// Google documents ----------------------------------------------------------------

bool IsGoogleWorkspaceMimeType(const std::string& mimeType) {
  return StartsWithIgnoreCase(Trim(mimeType), "application/vnd.google-apps.");
}

bool ExportMimeTypeForGoogleMimeType(const std::string& mimeType, std::string& exportMimeType,
                                     std::string& extension) {
  static const struct {
    const char* Google;
    const char* Export;
    const char* Extension;
  } kExports[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.google-apps.drawing", "image/png", ".png"},
  };
  for (const auto& row : kExports)
    if (EqualsIgnoreCase(Trim(mimeType), row.Google)) {
      exportMimeType = row.Export;
      extension = row.Extension;
      return true;
    }
  exportMimeType.clear();
  extension.clear();
  return false;
}

// Requests ----------------------------------------------------------------------

namespace {

// The reason of an answer outside the accepted set, with the service's own
// message when it gave one (never a header, so never a token).
std::string StatusMessage(const THttpsResponse& response, const std::string& body) {
  std::string message = "HTTP " + std::to_string(response.StatusCode);
  if (!response.StatusText.empty()) message += " " + response.StatusText;
  const Json answer = ParseJsonObjectOrNull(body);
  std::string detail;
  if (answer.contains("error")) {
    const Json& error = answer["error"];
    if (error.is_object()) detail = JsonText(error, "message");
    else if (error.is_string()) detail = JsonText(answer, "error_description", error.get<std::string>());
  }
  if (!Trim(detail).empty()) message += ": " + Trim(detail);
  return message;
}

struct TDriveCall {
  std::string Method = "GET";
  std::string PathAndQuery;  // below the Drive API base address
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string OutputFile;  // stream the answer there
  std::vector<int> Accepted {200};
};

// One Drive API request with the account's bearer token. False with the
// reason in errorMessage (the checks of an authorized client first).
bool DriveRequest(const std::string& accountKey, const TDriveCall& call, THttpsResponse& response,
                  std::string& errorMessage) {
  errorMessage.clear();
  const TTarvonAppSettings settings = GoogleDriveSettings();
  if (Trim(settings.GoogleDriveClientId).empty() || Trim(settings.GoogleDriveClientSecret).empty()) {
    errorMessage = "Google Drive is not configured yet.";
    return false;
  }
  const int index = IndexOfAccount(settings, accountKey);
  if (index < 0 || Trim(settings.GoogleDriveAccounts[index].RefreshToken).empty()) {
    errorMessage = "Google Drive is not connected yet.";
    return false;
  }
  std::string token;
  if (!EnsureAccessTokenFor(accountKey, token, errorMessage)) return false;
  THttpsRequest request;
  request.Method = call.Method;
  request.Url = JoinUrl(settings.GoogleDriveApiBaseUrl, call.PathAndQuery);
  request.Headers = {{"Accept", "application/json"}, {"Authorization", "Bearer " + token}};
  request.Headers.insert(request.Headers.end(), call.Headers.begin(), call.Headers.end());
  request.Body = call.Body;
  request.OutputFile = call.OutputFile;
  request.IdleTimeoutSeconds = 60;
  try {
    response = SendHttps(request);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  for (int status : call.Accepted)
    if (response.StatusCode == status) return true;
  std::string body = response.Body;
  if (!call.OutputFile.empty()) {
    try {
      body = ReadFileBytes(call.OutputFile);
    } catch (const std::exception&) {
    }
  }
  errorMessage = StatusMessage(response, body);
  return false;
}

bool DriveGetJson(const std::string& accountKey, const std::string& pathAndQuery, Json& answer,
                  std::string& errorMessage) {
  TDriveCall call;
  call.PathAndQuery = pathAndQuery;
  THttpsResponse response;
  if (!DriveRequest(accountKey, call, response, errorMessage)) return false;
  answer = ParseJsonObjectOrNull(response.Body);
  if (!answer.is_object()) {
    errorMessage = "Google Drive returned an unexpected JSON response.";
    return false;
  }
  return true;
}

std::int64_t SizeOf(const Json& item) {
  if (!item.contains("size")) return -1;
  const Json& size = item["size"];
  if (size.is_number_integer()) return size.get<std::int64_t>();
  if (!size.is_string()) return -1;
  const std::string text = Trim(size.get<std::string>());
  if (text.empty()) return -1;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    return used == text.size() ? value : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

TGoogleDriveMetadata MetadataFromJson(const Json& item, const std::string& requestedId) {
  TGoogleDriveMetadata metadata;
  metadata.Id = Trim(JsonText(item, "id"));
  if (metadata.Id.empty()) metadata.Id = requestedId;
  metadata.Name = JsonText(item, "name");
  metadata.MimeType = JsonText(item, "mimeType");
  metadata.Size = SizeOf(item);
  metadata.ModifiedTime = JsonText(item, "modifiedTime");
  if (item.contains("parents") && item["parents"].is_array() && !item["parents"].empty() &&
      item["parents"][0].is_string())
    metadata.ParentId = item["parents"][0].get<std::string>();
  return metadata;
}

bool MetadataFor(const std::string& accountKey, const std::string& fileId, TGoogleDriveMetadata& metadata,
                 std::string& errorMessage) {
  Json answer;
  if (!DriveGetJson(accountKey,
                    "/drive/v3/files/" + UrlEncode(fileId) +
                        "?fields=id,name,mimeType,size,modifiedTime,parents&supportsAllDrives=true",
                    answer, errorMessage))
    return false;
  metadata = MetadataFromJson(answer, fileId);
  return true;
}

// The Drive query names the folder in double quotes; a quote or backslash
// inside an id must not end or change the query.
std::string ParentQuery(const std::string& folderId) {
  std::string quoted;
  for (char c : folderId) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return "\"" + quoted + "\" in parents and trashed=false";
}

bool ListPage(const std::string& accountKey, const std::string& folderId, const std::string& pageToken, Json& files,
              std::string& nextPageToken, std::string& errorMessage) {
  std::string query = "/drive/v3/files?q=" + UrlEncode(ParentQuery(folderId)) +
                      "&fields=" + UrlEncode("nextPageToken,files(id,name,mimeType,size,modifiedTime,parents)") +
                      "&orderBy=" + UrlEncode("folder,name") +
                      "&supportsAllDrives=true&includeItemsFromAllDrives=true&pageSize=1000";
  if (!pageToken.empty()) query += "&pageToken=" + UrlEncode(pageToken);
  Json answer;
  if (!DriveGetJson(accountKey, query, answer, errorMessage)) return false;
  files = answer.contains("files") && answer["files"].is_array() ? answer["files"] : Json::array();
  nextPageToken = Trim(JsonText(answer, "nextPageToken"));
  return true;
}

std::string LocalModifiedText(const std::string& rfc3339) {
  if (Trim(rfc3339).empty()) return {};
  const std::optional<TUtcSeconds> seconds = ParseIso8601Utc(Trim(rfc3339));
  return seconds ? FormatModifiedTime(static_cast<std::time_t>(*seconds)) : std::string();
}

}  // namespace

bool GoogleDriveMetadataForId(const std::string& fileId, TGoogleDriveMetadata& metadata, std::string& errorMessage) {
  return MetadataFor(CurrentOrFirstAccountKey(), fileId, metadata, errorMessage);
}

TFileEntryArray ListGoogleDriveEntries(const std::string& path) {
  const std::string normalized = NormalizeGoogleDrivePath(path);
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  const std::string folderId = ResolvePath(normalized, kind, ids, account) ? FolderIdOf(kind, ids) : std::string();
  if (folderId.empty()) throw EError("The Google Drive path \"" + path + "\" is not a folder.");
  TFileEntryArray entries;
  const std::string parent = ParentGoogleDrivePath(normalized);
  if (!EqualsIgnoreCase(parent, normalized)) entries.push_back(MakeParentLinkEntry(normalized, parent, "gdrive"));
  // Files carry their account, so a file of the second account is not
  // fetched with the first account's token.
  const std::string filePrefix = "gdrive:/" + account + "/file/";
  std::string pageToken;
  do {
    Json files;
    std::string next, error;
    if (!ListPage(account, folderId, pageToken, files, next, error))
      throw EError("Could not list Google Drive folder: " + error);
    for (const Json& item : files) {
      if (!item.is_object()) continue;
      const TGoogleDriveMetadata meta = MetadataFromJson(item, "");
      TFileEntry entry;
      entry.Name = Trim(meta.Name);
      entry.ModifiedAt = LocalModifiedText(meta.ModifiedTime);
      entry.Flags = {"gdrive"};
      if (EqualsIgnoreCase(meta.MimeType, kGoogleDriveFolderMimeType)) {
        entry.Id = normalized + "/" + meta.Id;
        entry.Kind = TItemKind::ikFolder;
        entry.SizeText = "--";
        entry.CanEnter = true;
      } else {
        entry.Id = filePrefix + meta.Id;
        entry.Kind = TItemKind::ikFile;
        entry.SizeBytes = meta.Size;
        entry.SizeText = FormatFileSizeForDisplay(meta.Size, TFileSizeDisplayMode::fsdmCompact);
        if (IsGoogleWorkspaceMimeType(meta.MimeType)) entry.Flags.push_back("google-doc");
      }
      entry.FullPath = entry.Id;
      entries.push_back(std::move(entry));
    }
    pageToken = next;
  } while (!pageToken.empty());
  return entries;
}

std::string GoogleDrivePathDisplayName(const std::string& path) {
  const std::string normalized = NormalizeGoogleDrivePath(path);
  if (EqualsIgnoreCase(normalized, "gdrive:/root")) return "My Drive";
  const std::vector<std::string> segments = Segments(normalized.substr(std::min<std::size_t>(normalized.size(), 8)));
  const std::string fallback = segments.empty() ? Trim(path) : segments.back();
  try {
    TGoogleDrivePathKind kind;
    TStringArray ids;
    std::string account;
    if (!ResolvePath(normalized, kind, ids, account)) return fallback;
    TGoogleDriveMetadata meta;
    std::string error;
    if (!MetadataFor(account, ItemIdOf(kind, ids), meta, error)) return fallback;
    std::string name = meta.Name, exportType, extension;
    if (IsGoogleWorkspaceMimeType(meta.MimeType) && ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension) &&
        !EndsWithIgnoreCase(name, extension))
      name += extension;
    return name;
  } catch (const std::exception&) {
    return fallback;
  }
}

// Transfers -----------------------------------------------------------------------

namespace {

// Drive names keep one rule more: a name that begins with "-" could read as
// an option where an outside program is handed the file.
bool IsSafeDriveName(const std::string& name) { return IsSafeLocalName(name) && name[0] != '-'; }

// A Drive name that would write outside its target folder (or read as an
// option) never becomes a local name.
void CheckLocalName(const std::string& name) {
  if (!IsSafeDriveName(name)) throw EError("The Google Drive name \"" + name + "\" cannot be used for a local file.");
}

void CheckNewDriveName(const std::string& name) {
  if (!IsSafeDriveName(name)) throw EError("The name \"" + name + "\" cannot be used for a Google Drive item.");
}

std::string LocalTimeStamp17() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local {};
  ::localtime_r(&seconds, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

// The export extension replaces the target's own, unless it is there already.
std::string WithExtension(const std::string& target, const std::string& extension) {
  if (EndsWithIgnoreCase(target, extension)) return target;
  const std::string name = ExtractFileName(target);
  const std::string ext = ExtractFileExt(name);
  const std::string stem = ext.size() < name.size() ? target.substr(0, target.size() - ext.size()) : target;
  return stem + extension;
}

// Streams the item into a temporary sibling of target and renames it over
// target when the whole answer has arrived.
bool DownloadItemToFile(const std::string& accountKey, const TGoogleDriveMetadata& meta, const std::string& target,
                        std::string& finalFile, std::string& errorMessage) {
  finalFile.clear();
  std::string file = target, exportType, extension;
  TDriveCall call;
  if (IsGoogleWorkspaceMimeType(meta.MimeType)) {
    if (!ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension)) {
      errorMessage = "That Google Drive document type cannot be downloaded yet.";
      return false;
    }
    file = WithExtension(target, extension);
    call.PathAndQuery = "/drive/v3/files/" + UrlEncode(meta.Id) + "/export?mimeType=" + UrlEncode(exportType);
  } else {
    call.PathAndQuery = "/drive/v3/files/" + UrlEncode(meta.Id) + "?alt=media";
  }
  const std::string folder = ExtractFileDir(file);
  if (!folder.empty() && !ForceDirectories(folder)) {
    errorMessage = "Cannot create folder " + folder + ": " + Reason();
    return false;
  }
  std::string temp = (folder.empty() ? std::string(".") : folder) + "/." + ExtractFileName(file) + ".part-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    errorMessage = "Cannot write in " + folder + ": " + Reason();
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  call.OutputFile = temp;
  THttpsResponse response;
  const bool ok = DriveRequest(accountKey, call, response, errorMessage);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    if (ok) errorMessage = "Cannot save " + file + ": " + Reason();
    ::unlink(temp.c_str());
    return false;
  }
  finalFile = file;
  return true;
}

// Sends a request that creates one item and reads the new item's id from the
// answer. False with the reason in errorMessage.
bool DriveCreateRequest(const std::string& accountKey, const TDriveCall& call, const std::string& what,
                        const std::string& itemKind, std::string& newId, std::string& errorMessage) {
  THttpsResponse response;
  if (!DriveRequest(accountKey, call, response, errorMessage)) return false;
  const Json answer = ParseJsonObjectOrNull(response.Body);
  if (!answer.is_object()) {
    errorMessage = what + " returned an unexpected response.";
    return false;
  }
  newId = Trim(JsonText(answer, "id"));
  if (newId.empty()) {
    errorMessage = what + " did not return a " + itemKind + " id.";
    return false;
  }
  return true;
}

bool CreateFolderIn(const std::string& accountKey, const std::string& parentId, const std::string& name,
                    std::string& folderId, std::string& errorMessage) {
  TDriveCall call;
  call.Method = "POST";
  call.PathAndQuery = "/drive/v3/files?supportsAllDrives=true";
  call.Headers = {{"Content-Type", "application/json"}};
  call.Body = DumpCompactJson(Json {{"name", name}, {"mimeType", kGoogleDriveFolderMimeType},
                                    {"parents", Json::array({parentId})}});
  return DriveCreateRequest(accountKey, call, "Google Drive folder creation", "folder", folderId, errorMessage);
}

bool UploadFile(const std::string& accountKey, const std::string& parentId, const std::string& source,
                const std::string& name, std::string& fileId, std::string& errorMessage) {
  if (!FileExists(source)) {
    errorMessage = "The source file \"" + source + "\" does not exist.";
    return false;
  }
  std::string content;
  try {
    content = ReadFileBytes(source);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  const std::string boundary = "tarvon3gdrive" + LocalTimeStamp17();
  // Written by the JSON writer, so any name (quotes, backslashes, control
  // characters) reaches Drive as it is.
  const std::string metadata = DumpCompactJson(Json {{"name", name}, {"parents", Json::array({parentId})}});
  TDriveCall call;
  call.Method = "POST";
  call.PathAndQuery = "/upload/drive/v3/files?uploadType=multipart&supportsAllDrives=true";
  call.Headers = {{"Content-Type", "multipart/related; boundary=" + boundary}};
  call.Body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata + "\r\n--" +
              boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
              "--\r\n";
  return DriveCreateRequest(accountKey, call, "Google Drive upload", "file", fileId, errorMessage);
}

// An edited copy going back where it came from: the bytes replace the Drive
// file's content and the file keeps its id, name and folder. A Google
// document was downloaded as an export, so its copy cannot replace it.
void ReplaceDriveFileContent(const std::string& accountKey, const std::string& fileId, const std::string& source) {
  if (!FileExists(source)) throw EError("The source file \"" + source + "\" does not exist.");
  std::string error;
  TGoogleDriveMetadata meta;
  if (!MetadataFor(accountKey, fileId, meta, error)) throw EError(error);
  if (IsGoogleWorkspaceMimeType(meta.MimeType))
    throw EError("\"" + meta.Name + "\" is a Google document; an exported copy cannot replace it.");
  TDriveCall call;
  call.Method = "PATCH";
  call.PathAndQuery = "/upload/drive/v3/files/" + UrlEncode(fileId) + "?uploadType=media&supportsAllDrives=true";
  call.Headers = {{"Content-Type", "application/octet-stream"}};
  call.Body = ReadFileBytes(source);
  THttpsResponse response;
  if (!DriveRequest(accountKey, call, response, error)) throw EError(error);
}

// Targets are built from names; one that climbs out of its folder is refused.
void CheckLocalTarget(const std::string& target) {
  for (const std::string& segment : Split(target, '/'))
    if (segment == "..") throw EError("The local target \"" + target + "\" leaves its folder.");
}

void CopyDriveToLocal(const std::string& source, const std::string& target) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  if (!ResolvePath(source, kind, ids, account) || ItemIdOf(kind, ids).empty())
    throw EError("The Google Drive source path is invalid.");
  CheckLocalTarget(target);
  std::string error, written;
  if (kind != TGoogleDrivePathKind::gpkFile) {
    if (!ForceDirectories(target)) throw EError("Cannot create folder " + target + ": " + Reason());
    for (const TFileEntry& entry : ListGoogleDriveEntries(source)) {
      if (entry.IsParentLink) continue;
      CheckLocalName(entry.Name);
      if (entry.Kind == TItemKind::ikFolder) {
        CopyDriveToLocal(entry.FullPath, JoinPath(target, entry.Name));
        continue;
      }
      TGoogleDriveMetadata meta;
      if (!MetadataFor(account, ExtractFileName(entry.FullPath), meta, error) ||
          !DownloadItemToFile(account, meta, JoinPath(target, entry.Name), written, error))
        throw EError("Could not download \"" + entry.Name + "\" from Google Drive.");
    }
    return;
  }
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, ids.back(), meta, error)) throw EError(error);
  CheckLocalName(Trim(meta.Name));
  if (!DownloadItemToFile(account, meta, target, written, error)) throw EError(error);
}

// The Drive folder a path names, with its account; throws when it is none.
std::string TargetFolderId(const std::string& folderPath, std::string& account) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  const std::string id = ResolvePath(folderPath, kind, ids, account) ? FolderIdOf(kind, ids) : std::string();
  if (id.empty()) throw EError("The Google Drive target is not a folder.");
  return id;
}

void CopyLocalToDrive(const std::string& source, const std::string& folderPath, const std::string& name) {
  std::string account;
  const std::string folderId = TargetFolderId(folderPath, account);
  struct stat info {};
  std::string error, newId;
  if (::stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!CreateFolderIn(account, folderId, name, newId, error)) throw EError(error);
    DIR* dir = ::opendir(source.c_str());
    if (!dir) throw EError("Cannot open folder " + source + ": " + Reason());
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      const std::string child = d->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    const std::string inside = NormalizeGoogleDrivePath(folderPath) + "/" + newId;
    for (const std::string& child : names) {
      const std::string path = JoinPath(source, child);
      struct stat own {}, followed {};
      if (::lstat(path.c_str(), &own) != 0) continue;
      // A linked folder could lead back up the tree: only real folders are entered.
      const bool folder = S_ISDIR(own.st_mode);
      const bool file = S_ISREG(own.st_mode) ||
                        (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &followed) == 0 && S_ISREG(followed.st_mode));
      if (folder || file) CopyLocalToDrive(path, inside, child);
    }
    return;
  }
  if (!UploadFile(account, folderId, source, name, newId, error)) throw EError(error);
}

std::string DownloadToTempOrThrow(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error, exportType, extension, written;
  if (!ResolvePath(path, kind, ids, account) || ItemIdOf(kind, ids).empty())
    throw EError("The Google Drive path \"" + path + "\" names no item.");
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, ItemIdOf(kind, ids), meta, error)) throw EError(error);
  std::string name = Trim(meta.Name);
  if (EqualsIgnoreCase(meta.MimeType, kGoogleDriveFolderMimeType))
    throw EError("The Google Drive folder \"" + name + "\" cannot be downloaded as one file.");
  if (IsGoogleWorkspaceMimeType(meta.MimeType)) {
    if (!ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension))
      throw EError("That Google Drive document type cannot be downloaded yet.");
    if (!EndsWithIgnoreCase(name, extension)) name += extension;
  }
  CheckLocalName(name);
  const std::string temp = GoogleDriveUniqueTempPath(name);
  if (!DownloadItemToFile(account, meta, temp, written, error)) {
    ::unlink(temp.c_str());
    throw EError(error);
  }
  return written;
}

}  // namespace

std::string GoogleDriveUniqueTempPath(const std::string& baseName) {
  const std::string folder = PrivateTempDir() + "/Tarvon3GDrive";
  ForceDirectories(folder, 0700);
  const std::string name = ExtractFileName(Trim(baseName));
  const std::string extension = ExtractFileExt(name);
  std::string base = name.substr(0, name.size() - extension.size());
  if (base.empty()) base = "download";
  // The file is made at once, so two downloads never pick one name.
  return FirstFreeNumberedPath(folder + "/" + base + extension, [&](const std::string& candidate) {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EEXIST) throw EError("Cannot create a file in " + folder + ": " + Reason());
    return false;
  });
}

bool DownloadDriveFileById(const std::string& fileId, const std::string& targetFileName, std::string& finalFileName,
                           std::string& errorMessage) {
  const std::string account = CurrentOrFirstAccountKey();
  TGoogleDriveMetadata meta;
  if (!MetadataFor(account, fileId, meta, errorMessage)) return false;
  return DownloadItemToFile(account, meta, targetFileName, finalFileName, errorMessage);
}

bool DownloadGoogleDrivePathToTemp(const std::string& path, std::string& tempFileName) {
  tempFileName.clear();
  try {
    tempFileName = DownloadToTempOrThrow(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CopyGoogleDrivePathToLocation(const std::string& sourcePath, const std::string& targetPath) {
  const bool fromDrive = IsGoogleDriveVirtualPath(sourcePath);
  const bool toDrive = IsGoogleDriveVirtualPath(targetPath);
  if (fromDrive && toDrive) throw EError("Copying directly between Google Drive locations is not implemented yet.");
  if (fromDrive) {
    CopyDriveToLocal(sourcePath, targetPath);
    return true;
  }
  if (!toDrive) return false;
  CopyLocalToDrive(sourcePath, targetPath, LeafName(sourcePath));
  return true;
}

bool CreateGoogleDriveFolderAtPath(const std::string& parentPath, const std::string& folderName,
                                   std::string& createdPath) {
  createdPath.clear();
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error, newId;
  if (!ResolvePath(parentPath, kind, ids, account) || FolderIdOf(kind, ids).empty()) return false;
  const std::string name = Trim(folderName);
  CheckNewDriveName(name);
  if (!CreateFolderIn(account, FolderIdOf(kind, ids), name, newId, error)) throw EError(error);
  createdPath = NormalizeGoogleDrivePath(parentPath) + "/" + newId;
  return true;
}

bool DeleteGoogleDrivePath(const std::string& path) {
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error;
  if (!ResolvePath(path, kind, ids, account) || ItemIdOf(kind, ids).empty()) return false;
  TDriveCall call;
  call.Method = "DELETE";
  call.PathAndQuery = "/drive/v3/files/" + UrlEncode(ItemIdOf(kind, ids)) + "?supportsAllDrives=true";
  call.Accepted = {200, 204};
  THttpsResponse response;
  if (!DriveRequest(account, call, response, error)) throw EError(error);
  return true;
}

bool RenameGoogleDrivePath(const std::string& path, const std::string& newName, std::string& renamedPath) {
  renamedPath.clear();
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account, error;
  if (!ResolvePath(path, kind, ids, account) || kind == TGoogleDrivePathKind::gpkRootFolder || ids.empty())
    return false;
  const std::string name = Trim(newName);
  CheckNewDriveName(name);
  TDriveCall call;
  call.Method = "PATCH";
  call.PathAndQuery = "/drive/v3/files/" + UrlEncode(ids.back()) + "?supportsAllDrives=true";
  call.Headers = {{"Content-Type", "application/json"}};
  call.Body = DumpCompactJson(Json {{"name", name}});
  THttpsResponse response;
  if (!DriveRequest(account, call, response, error)) throw EError(error);
  renamedPath = NormalizeGoogleDrivePath(path);
  return true;
}

namespace {

class TGoogleDriveLocationScheme : public ILocationScheme {
public:
  std::string NormalizePath(const std::string& path) const override { return NormalizeGoogleDrivePath(path); }
  std::string ParentPath(const std::string& normalizedPath) const override {
    return ParentGoogleDrivePath(normalizedPath);
  }
  std::string DisplayName(const std::string& path) const override { return GoogleDrivePathDisplayName(path); }
  TFileEntryArray ListEntries(const std::string& normalizedPath) override {
    return ListGoogleDriveEntries(normalizedPath);
  }
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    if (IsGoogleDriveVirtualPath(sourcePath) || !IsGoogleDriveVirtualPath(targetPath))
      return CopyGoogleDrivePathToLocation(sourcePath, targetPath);
    {
      TGoogleDrivePathKind kind;
      TStringArray ids;
      std::string account;
      if (ResolvePath(targetPath, kind, ids, account) && kind == TGoogleDrivePathKind::gpkFile) {
        ReplaceDriveFileContent(account, ids.back(), sourcePath);
        return true;
      }
    }
    // The target names the item to create: its folder, then its name. The
    // name is cut off before normalising, which would read a "\" in it as a
    // separator.
    TGoogleDrivePathKind kind;
    TStringArray ids;
    if (ParseGoogleDrivePath(targetPath, kind, ids) && kind == TGoogleDrivePathKind::gpkRootFolder) {
      CopyLocalToDrive(sourcePath, targetPath, LeafName(sourcePath));
      return true;
    }
    const std::string target = Trim(targetPath);
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash + 1 >= target.size())
      throw EError("The Google Drive target is not a folder.");
    CopyLocalToDrive(sourcePath, target.substr(0, slash), target.substr(slash + 1));
    return true;
  }
  std::string DownloadPathToTemp(const std::string& path) override { return DownloadToTempOrThrow(path); }
  void DeletePath(const std::string& path) override {
    if (!DeleteGoogleDrivePath(path)) throw EError("The selected Google Drive path is invalid.");
  }
  bool CreateFolderAt(const std::string& parentPath, const std::string& name, std::string& createdPath) override {
    return CreateGoogleDriveFolderAtPath(parentPath, name, createdPath);
  }
  bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath) override {
    return RenameGoogleDrivePath(path, newName, newPath);
  }
};

}  // namespace

std::shared_ptr<ILocationScheme> MakeGoogleDriveLocationScheme() {
  return std::make_shared<TGoogleDriveLocationScheme>();
}

}  // namespace tarvon::t3
