/*
 * Lists Drive folders and finds the name to show for a Drive path. A path is resolved to an
 * account key and an item id, and the requests go out through DriveGetJson with that account's
 * token. Folder answers come in pages, fetched until one carries no nextPageToken. Each listed
 * item gets a gdrive path as its Id, so an entry leads back into the same path functions.
 * ListGoogleDriveEntries throws on failure, DriveChildNamesBesideTrashed returns false with a
 * reason, and GoogleDrivePathDisplayName falls back to text from the path.
 */
#include "GoogleDrivePaths.h"
#include "GoogleDriveRequests.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include <algorithm>
#include <ctime>

namespace tarvon::t3 {

namespace {

// The Drive query names the folder in double quotes; a quote or backslash
// inside an id must not end or change the query.
std::string ParentQuery(const std::string& folderId, bool withTrash = false) {
  std::string quoted;
  for (char c : folderId) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  // With the id a"b the query reads "a\"b" in parents and trashed=false; the callers URL-encode
  // the whole of it.
  return "\"" + quoted + "\" in parents" + (withTrash ? "" : " and trashed=false");
}

bool ListPage(const std::string& accountKey, const std::string& folderId, const std::string& pageToken, Json& files,
              std::string& nextPageToken, std::string& errorMessage) {
  // The fields list has to name nextPageToken as well: Drive sends only the fields asked for, and
  // without the token a folder of more than one page would end after its first.
  std::string query = "/drive/v3/files?q=" + UrlEncode(ParentQuery(folderId)) +
                      "&fields=" + UrlEncode("nextPageToken,files(id,name,mimeType,size,modifiedTime,parents)") +
                      "&orderBy=" + UrlEncode("folder,name") +
                      "&supportsAllDrives=true&includeItemsFromAllDrives=true&pageSize=1000";
  if (!pageToken.empty()) query += "&pageToken=" + UrlEncode(pageToken);
  Json answer;
  if (!DriveGetJson(accountKey, query, answer, errorMessage)) return false;
  // An answer without a files array counts as an empty page, not as an error; paging still goes on
  // if it carries a token.
  files = answer.contains("files") && answer["files"].is_array() ? answer["files"] : Json::array();
  nextPageToken = Trim(JsonText(answer, "nextPageToken"));
  return true;
}

std::string LocalModifiedText(const std::string& rfc3339) {
  if (Trim(rfc3339).empty()) return {};
  // A time that cannot be parsed gives "", the same as a missing one.
  const std::optional<TUtcSeconds> seconds = ParseIso8601Utc(Trim(rfc3339));
  return seconds ? FormatModifiedTime(static_cast<std::time_t>(*seconds)) : std::string();
}

}  // namespace

bool DriveChildNamesBesideTrashed(const std::string& accountKey, const std::string& folderId,
                                  std::vector<std::string>& names, std::string& errorMessage) {
  // After a false return names may still hold the pages read before the failure, so only a true
  // return means the list is whole.
  names.clear();
  std::string pageToken;
  do {
    std::string query = "/drive/v3/files?q=" + UrlEncode(ParentQuery(folderId, true)) +
                        "&fields=" + UrlEncode("nextPageToken,files(id,name,explicitlyTrashed)") +
                        "&supportsAllDrives=true&includeItemsFromAllDrives=true&pageSize=1000";
    if (!pageToken.empty()) query += "&pageToken=" + UrlEncode(pageToken);
    Json answer;
    if (!DriveGetJson(accountKey, query, answer, errorMessage)) return false;
    // An item without explicitlyTrashed counts as not trashed on its own, and its name is kept.
    if (answer.contains("files") && answer["files"].is_array())
      for (const Json& item : answer["files"])
        if (!(item.contains("explicitlyTrashed") && item["explicitlyTrashed"] == true))
          names.push_back(JsonText(item, "name"));
    pageToken = Trim(JsonText(answer, "nextPageToken"));
  } while (!pageToken.empty());
  return true;
}

TFileEntryArray ListGoogleDriveEntries(const std::string& path) {
  const std::string normalized = NormalizeGoogleDrivePath(path);
  TGoogleDrivePathKind kind;
  TStringArray ids;
  std::string account;
  // A file path does resolve, but FolderIdOf gives "" for it, so it ends in the same error as a
  // path that does not parse. Resolving also makes the path's account the current one.
  const std::string folderId = ResolvePath(normalized, kind, ids, account) ? FolderIdOf(kind, ids) : std::string();
  if (folderId.empty()) throw EError("The Google Drive path \"" + path + "\" is not a folder.");
  TFileEntryArray entries;
  const std::string parent = ParentGoogleDrivePath(normalized);
  // An account's root is its own parent, and there the link to the parent is left out.
  if (!EqualsIgnoreCase(parent, normalized)) entries.push_back(MakeParentLinkEntry(normalized, parent, "gdrive"));
  // Files carry their account, so a file of the second account is not
  // fetched with the first account's token.
  const std::string filePrefix = "gdrive:/" + account + "/file/";
  std::string pageToken;
  do {
    Json files;
    std::string next, error;
    // A failure on a later page throws too, so a caller never gets part of a folder as if it were
    // all of it.
    if (!ListPage(account, folderId, pageToken, files, next, error))
      throw EError("Could not list Google Drive folder: " + error);
    for (const Json& item : files) {
      if (!item.is_object()) continue;
      const TGoogleDriveMetadata meta = MetadataFromJson(item, "");
      TFileEntry entry;
      // As Drive holds it: "a " and "a" are two items.
      entry.Name = meta.Name;
      entry.ModifiedAt = LocalModifiedText(meta.ModifiedTime);
      entry.Flags = {"gdrive"};
      if (EqualsIgnoreCase(meta.MimeType, kGoogleDriveFolderMimeType)) {
        // A folder's path grows by its id: B inside gdrive:/me/root/A becomes gdrive:/me/root/A/B,
        // whose last id is the folder to list and whose parent is found by dropping that id. A
        // file's path keeps only the account and the file's id.
        entry.Id = normalized + "/" + meta.Id;
        entry.Kind = TItemKind::ikFolder;
        entry.SizeText = "--";
        entry.CanEnter = true;
      } else {
        entry.Id = filePrefix + meta.Id;
        entry.Kind = TItemKind::ikFile;
        // This is -1 when the item has no readable size, which is not the same as 0 for an empty
        // file.
        entry.SizeBytes = meta.Size;
        // Drive's time to the millisecond, which its look gives too: what a
        // pane's delete compares (DriveIdentity's exact time).
        entry.ModifiedTimeNs = DriveModifiedNs(meta.ModifiedTime);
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
  // "gdrive:/" has 8 characters; the min keeps substr from throwing on a shorter text, such as an
  // empty path.
  const std::vector<std::string> segments = Segments(normalized.substr(std::min<std::size_t>(normalized.size(), 8)));
  const std::string fallback = segments.empty() ? Trim(path) : segments.back();
  try {
    TGoogleDrivePathKind kind;
    TStringArray ids;
    std::string account;
    if (!ResolvePath(normalized, kind, ids, account)) return fallback;
    TGoogleDriveMetadata meta;
    std::string error;
    // Each call asks the service for the name, so it blocks; a refused or failed request shows the
    // path's last segment, which is usually a bare id.
    if (!MetadataFor(account, ItemIdOf(kind, ids), meta, error)) return fallback;
    std::string name = meta.Name, exportType, extension;
    // The export extension is added only when the name lacks it: with ".docx", "Plan" becomes
    // "Plan.docx" and "Plan.DOCX" stays as it is.
    if (IsGoogleWorkspaceMimeType(meta.MimeType) && ExportMimeTypeForGoogleMimeType(meta.MimeType, exportType, extension) &&
        !EndsWithIgnoreCase(name, extension))
      name += extension;
    return name;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace tarvon::t3
