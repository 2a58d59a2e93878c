#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/Json.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// Google Drive accounts as "gdrive:" locations of a pane. A normalised path is
//   gdrive:/KEY/root                 the account's My Drive
//   gdrive:/KEY/root/ID1/.../IDN     a folder, with the folders entered on the way
//   gdrive:/KEY/file/ID              one file
//   gdrive:/file/ID                  one file of the first account (listings make these)
// KEY is an account key, ID a Drive id; "root", "file" and keys compare
// without regard to letter case.
//
// The unit keeps one settings copy, the current account and that account's
// access token, shared by the main thread, the panes' listing threads and the
// task workers; a mutex guards them, and every operation works from a copy
// taken under it. Every request blocks the calling thread (curl through
// base/HttpsClient), so none may run on the main thread where a person waits
// for a listing. Requests go to the base addresses of the installed settings
// (GoogleDriveApiBaseUrl, GoogleTokenBaseUrl); the bearer token is sent to the
// Drive API host alone, never after a redirect to another host, and never
// appears in a message.
namespace tarvon::t3 {

enum class TGoogleDrivePathKind : int { gpkUnknown = 0, gpkRootFolder = 1, gpkFolder = 2, gpkFile = 3 };

extern const char* const kGoogleDriveFolderMimeType;  // "application/vnd.google-apps.folder"

// The fields of one Drive item as the API answers them.
struct TGoogleDriveMetadata {
  std::string Id;
  std::string Name;
  std::string MimeType;
  std::int64_t Size = -1;  // -1 without "size" (folders, Google documents)
  std::string ModifiedTime;  // RFC 3339 UTC text
  std::string ParentId;      // the first parent; "" when none
  // What tells one state of the item from another: Drive counts every
  // change in version; a file with content names its current revision and
  // that content's MD5 (both "" for folders and Google documents).
  std::string Version, HeadRevisionId, Md5Checksum;
};

// Unit state ------------------------------------------------------------------

// Installs a copy of the settings. The token cache is cleared when the
// refresh token, client id or client secret changed (trimmed, ignoring case);
// with no current account and some accounts, the first becomes current. Any thread.
void ConfigureGoogleDrive(const TTarvonAppSettings& settings);
// A copy of the installed settings.
TTarvonAppSettings GoogleDriveSettings();
// Switching to another key (trimmed, ignoring case) clears the token cache;
// the same key changes nothing.
void SetCurrentGoogleDriveAccountKey(const std::string& accountKey);
std::string CurrentGoogleDriveAccountKey();
// With a current key its index in the settings copy (-1 when absent); without
// one 0 when an account exists, else -1.
int CurrentGoogleDriveAccountIndex();
// A copy of the current account; every field empty when there is none.
TGoogleDriveAccountEntry CurrentGoogleDriveAccount();
// The first account whose trimmed key equals the trimmed argument ignoring case; -1 when none.
int FindGoogleDriveAccountIndex(const TTarvonAppSettings& settings, const std::string& accountKey);
void ClearGoogleDriveTokenCache();
// Keeps accessToken for the current account until expiresInSeconds (3600
// when not above 0) minus 60 seconds from now.
void CacheGoogleDriveAccessToken(const std::string& accessToken, std::int64_t expiresInSeconds);
// The cached token while it is valid, else a new one by the refresh-token
// grant of the current account. False with the reason in errorMessage.
bool EnsureGoogleDriveAccessToken(std::string& accessToken, std::string& errorMessage);
// Posts the form to the token endpoint of settings (GoogleTokenBaseUrl +
// "/token") and reads the answer, which must be a JSON object: Google answers
// a refused grant with one too, so the caller reads the tokens or the error
// from it. False with errorMessage failurePrefix + the transport's reason when
// the endpoint cannot be reached, or notObjectMessage for any other answer.
// Blocks on the network.
bool PostGoogleTokenForm(const TTarvonAppSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& form,
                         const std::string& failurePrefix, const std::string& notObjectMessage, Json& answer,
                         std::string& errorMessage);

// Paths -------------------------------------------------------------------------

// IsGoogleDriveVirtualPath is the router's (FileSystemProvider.h).
std::string NormalizeGoogleDrivePath(const std::string& path);
bool ParseGoogleDrivePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids);
// A root is its own parent; a file path and an unparsable one give "gdrive:/root".
std::string ParentGoogleDrivePath(const std::string& path);
// Select the path's account (SetCurrentGoogleDriveAccountKey) and give the
// folder id ("root", the last folder id, "" for a file) or the item id.
// A path that does not parse gives "" and changes nothing.
std::string GoogleDriveFolderIdFromPath(const std::string& path);
std::string GoogleDriveItemIdFromPath(const std::string& path);
std::string GoogleDriveFilePath(const std::string& fileId);  // "gdrive:/file/" + id
// "My Drive" for "gdrive:/root"; else the item's name from the service (with
// the export extension of a Google document); the last path segment when the
// service cannot say. Blocks on the network; never throws.
std::string GoogleDrivePathDisplayName(const std::string& path);
// UTF-8 bytes percent-encoded: A-Z a-z 0-9 - . _ ~ stay, all else %XX.
std::string UrlEncode(const std::string& value);
// "name=value&..." in order, each value UrlEncoded (names are taken as they are).
std::string FormEncoded(const std::vector<std::pair<std::string, std::string>>& fields);

// Google documents ------------------------------------------------------------

// "application/vnd.google-apps." at the start, ignoring case.
bool IsGoogleWorkspaceMimeType(const std::string& mimeType);
// The Office (or PNG) export of a Google document type: false for every
// other type, which cannot be downloaded.
bool ExportMimeTypeForGoogleMimeType(const std::string& mimeType, std::string& exportMimeType,
                                     std::string& extension);

// Listing and metadata ----------------------------------------------------------

// One folder, every page, folders first then by name; a parent link first
// below an account's root. Throws EError ("Could not list Google Drive
// folder: ..." or "The Google Drive path "P" is not a folder.").
TFileEntryArray ListGoogleDriveEntries(const std::string& path);
bool GoogleDriveMetadataForId(const std::string& fileId, TGoogleDriveMetadata& metadata, std::string& errorMessage);

// Transfers -----------------------------------------------------------------------
// Drive names become local names only when they are one safe segment: an empty
// name, ".", "..", a name with "/" or NUL, or one starting with "-" is refused
// with "The Google Drive name "N" cannot be used for a local file.". A
// download is written beside its target under a temporary name and renamed
// over it only when complete; a failed one leaves nothing behind.

// From Drive to a local path (targetPath names the new local file or folder;
// a Google document's target gets its export extension) or from a local path
// into the Drive folder targetPath (the new item named after the source;
// Drive keeps items of the same name side by side). False when neither side
// is a "gdrive:" path; throws EError with the reason on failure, and for two
// "gdrive:" paths.
bool CopyGoogleDrivePathToLocation(const std::string& sourcePath, const std::string& targetPath);
// One file into a fresh file of the bulk data folder's "Tarvon3GDrive"
// ("name (2).ext" when the name is taken). False with tempFileName empty on
// any failure.
bool DownloadGoogleDrivePathToTemp(const std::string& path, std::string& tempFileName);
// createdPath = normalised parent path + "/" + the new folder's id. False when
// the parent is no folder path; throws EError when the service refuses.
bool CreateGoogleDriveFolderAtPath(const std::string& parentPath, const std::string& folderName,
                                   std::string& createdPath);
// For good (not into the Drive trash). False when the path names no item;
// throws EError when the service refuses.
bool DeleteGoogleDrivePath(const std::string& path);
// Gives the item a new name; its path stays (paths hold ids). The new name
// follows the local-name rule above. False when the path names no item;
// throws EError otherwise.
bool RenameGoogleDrivePath(const std::string& path, const std::string& newName, std::string& renamedPath);

// Downloads one Drive file (a Google document as its export) to targetFileName,
// extended by the export extension when needed; finalFileName is the file
// written. False with the reason in errorMessage.
bool DownloadDriveFileById(const std::string& fileId, const std::string& targetFileName, std::string& finalFileName,
                           std::string& errorMessage);
// A free path for the name in the bulk data folder's "Tarvon3GDrive" (on a
// disk: the runtime folder is a small RAM file system).
std::string GoogleDriveUniqueTempPath(const std::string& baseName);

// The router's face of the operations above. Its copies name the item to
// create on either side: a Drive target is the folder path + "/" + the new
// item's name.
std::shared_ptr<ILocationScheme> MakeGoogleDriveLocationScheme();

}  // namespace tarvon::t3
