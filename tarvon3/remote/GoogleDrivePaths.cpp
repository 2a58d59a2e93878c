/*
 * Brings the spellings of a gdrive path to one form and takes that form apart into a kind, ids and
 * an account key. The account comes first: gdrive:/me/root is My Drive, gdrive:/me/root/A/B a
 * chain of folder ids, gdrive:/me/file/X a file. Paths without an account take the first one in
 * the unit's settings, so the same text can resolve differently once those change. ResolvePath
 * also writes shared state: it makes the path's account the current one.
 */
#include "GoogleDrivePaths.h"

#include "GoogleDriveAccounts.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"

namespace tarvon::t3 {

namespace {

std::string FirstAccountRoot(const TTarvonAppSettings& settings) {
  const std::string key = FirstAccountKey(settings);
  return key.empty() ? "gdrive:/root" : "gdrive:/" + key + "/root";
}

// The account a normalised path belongs to: its first segment, or the first
// account for the account-less forms.
std::string AccountKeyOfPath(const std::string& normalizedPath, const TTarvonAppSettings& settings) {
  // The substr needs a path of at least this prefix's length; ResolvePath sees to that by calling
  // here only after the path has parsed.
  const std::vector<std::string> segments = Segments(normalizedPath.substr(std::string("gdrive:/").size()));
  if (segments.empty()) return FirstAccountKey(settings);
  if (EqualsIgnoreCase(segments[0], "root") || EqualsIgnoreCase(segments[0], "file")) return FirstAccountKey(settings);
  // The segment is not looked up in the settings here; a key that no account has is turned down
  // later, by DriveRequest.
  return segments[0];
}

}  // namespace

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  return EndsWith(ToLowerAscii(text), ToLowerAscii(suffix));
}

std::vector<std::string> Segments(const std::string& text) {
  std::vector<std::string> segments;
  // "a//b/" gives a and b, so doubled and trailing slashes make no difference to a path.
  for (const std::string& s : Split(text, '/'))
    if (!Trim(s).empty()) segments.push_back(Trim(s));
  return segments;
}

// Paths -------------------------------------------------------------------------

std::string NormalizeGoogleDrivePath(const std::string& path) {
  std::string text = Trim(path);
  if (text.empty()) return text;
  // Text of another scheme comes back merely trimmed, so a caller has to check the scheme itself,
  // as ParseGoogleDrivePath does.
  if (!StartsWithIgnoreCase(text, "gdrive:")) return text;
  for (char& c : text)
    if (c == '\\') c = '/';
  const TTarvonAppSettings settings = GoogleDriveSettings();
  if (EqualsIgnoreCase(text, "gdrive:") || EqualsIgnoreCase(text, "gdrive:/")) return FirstAccountRoot(settings);
  const std::vector<std::string> segments = Segments(text.substr(std::string("gdrive:").size()));
  if (segments.empty()) return FirstAccountRoot(settings);
  std::string result = "gdrive:/" + Join(segments, "/");
  // Parsing looks for "root" in the second place, so an account goes in front: gdrive:/root/A
  // becomes gdrive:/me/root/A when the first key is me, and gdrive:/default/root/A when there is
  // no account.
  if (EqualsIgnoreCase(segments[0], "root")) {
    const std::string key = FirstAccountKey(settings);
    result = "gdrive:/" + (key.empty() ? std::string("default") : key) + "/" + Join(segments, "/");
  }
  return result;
}

bool ParseGoogleDrivePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids) {
  // Both outputs are reset first, so a false return leaves gpkUnknown and no ids, whatever the
  // caller passed in.
  kind = TGoogleDrivePathKind::gpkUnknown;
  ids.clear();
  const std::string normalized = NormalizeGoogleDrivePath(path);
  if (!TLocation::Parse(normalized).Is(TLocationSchemeKind::lskGoogleDrive) || !StartsWith(normalized, "gdrive:/")) return false;
  const std::string rest = normalized.substr(std::string("gdrive:/").size());
  const std::vector<std::string> segments = Segments(rest);
  // gdrive:/me/root has two segments and is the root folder with no ids; gdrive:/me/root/A/B is a
  // folder with the ids A and B, outermost first.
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
    // Normalising puts no account before "file", so gdrive:/file/X arrives here and is parsed
    // again as gdrive:/me/file/X.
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
  // A file's path does not say which folders hold it, so no parent can be read from it and the
  // root without an account is returned.
  if (!ParseGoogleDrivePath(normalized, kind, ids) || kind == TGoogleDrivePathKind::gpkFile) return "gdrive:/root";
  const std::vector<std::string> segments = Segments(normalized.substr(std::string("gdrive:/").size()));
  const std::string account = segments.empty() ? "" : segments[0];
  const std::string accountRoot = account.empty() ? "gdrive:/root" : "gdrive:/" + account + "/root";
  // The ids A, B give the folder A; a single id gives the account's root, and the root gives
  // itself.
  if (kind == TGoogleDrivePathKind::gpkFolder && ids.size() >= 2)
    return accountRoot + "/" + Join(TStringArray(ids.begin(), ids.end() - 1), "/");
  return accountRoot;
}

// Parses the path and names its account; false when it does not parse.
bool ResolvePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids, std::string& accountKey) {
  if (!ParseGoogleDrivePath(path, kind, ids)) return false;
  accountKey = AccountKeyOfPath(NormalizeGoogleDrivePath(path), GoogleDriveSettings());
  // Requests that are given no account key, such as GoogleDriveMetadataForId, go to this account
  // until another path is resolved.
  SetCurrentGoogleDriveAccountKey(accountKey);
  return true;
}

std::string FolderIdOf(TGoogleDrivePathKind kind, const TStringArray& ids) {
  // "root" is the Drive API's own alias for the top folder of the account whose token is sent.
  if (kind == TGoogleDrivePathKind::gpkRootFolder) return "root";
  if (kind == TGoogleDrivePathKind::gpkFolder && !ids.empty()) return ids.back();
  // A file ends up here, and callers take the empty id as "not a folder"; ItemIdOf is the one that
  // gives a file's id.
  return {};
}

std::string ItemIdOf(TGoogleDrivePathKind kind, const TStringArray& ids) {
  if (kind == TGoogleDrivePathKind::gpkRootFolder) return "root";
  return ids.empty() ? std::string() : ids.back();
}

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

}  // namespace tarvon::t3
