#pragma once
#include <map>
#include <memory>
#include <string>

#include "S3LocationSettings.h"
#include "S3Requests.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// Buckets of S3-compatible stores as "s3:" locations of a pane. A path is
//   s3:/KEY/root            the location's root
//   s3:/KEY/prefix/P        a folder (P ends with "/")
//   s3:/KEY/file/K          one object
// with P and K percent-encoded ("/" as %2f). P and K are keys exactly as the
// store lists them ("\" is a character of a key); only the text of a path as
// typed has its "\" read as "/". Every operation blocks on the
// network and may run on any thread: it copies the location it needs from
// the settings installed by ConfigureS3Locations (S3LocationSettings.h, which
// comes with this header) before its first request.
// Failures with a reason throw EError with the message the person sees; the
// Boolean results report the quiet refusals (a path that does not parse, an
// unknown location where the operation allows it).
namespace tarvon::t3 {

enum class TS3PathKind : int { spkUnknown = 0, spkRoot = 1, spkPrefix = 2, spkFile = 3 };

// IsS3VirtualPath is the router's (FileSystemProvider.h).
std::string NormalizeS3Path(const std::string& path);
std::string ParentS3Path(const std::string& path);
std::string S3PathDisplayName(const std::string& path);
// The place as a person knows it: "/bucket/key on <location name>".
std::string S3PathPlaceText(const std::string& path);

bool ParseS3Path(const std::string& path, std::string& locationKey, TS3PathKind& kind, std::string& logicalPart);
// As above; extraSegments receives the non-empty segments that follow the
// path's own ("s3:/media/prefix/docs%2f/a/b" gives "a" and "b").
bool ParseS3Path(const std::string& path, std::string& locationKey, TS3PathKind& kind, std::string& logicalPart,
                 std::vector<std::string>& extraSegments);
std::string BuildS3RootPath(const std::string& locationKey);
std::string BuildS3PrefixPath(const std::string& locationKey, const std::string& logicalPrefix);
std::string BuildS3FilePath(const std::string& locationKey, const std::string& logicalKey);

// One level: folders, then objects. Items whose name is empty, "." or ".."
// are left out (namesLeftOut, when given, grows by their number). Keys are
// compared exactly: "Case/" and "case/" are two folders.
TFileEntryArray ListS3Entries(const std::string& path, std::size_t* namesLeftOut = nullptr);
// Between S3 and local paths in either direction (S3 to S3 through a staging
// copy); false when neither side is an "s3:" path.
bool CopyS3PathToLocation(const std::string& sourcePath, const std::string& targetPath);
// An object to a fresh file, a folder to a fresh folder, of the bulk data
// folder's "Tarvon3S3" (BulkTempFolder: on a disk); tempPath is set before the transfer starts.
bool DownloadS3PathToTemp(const std::string& path, std::string& tempPath);
bool CreateS3FolderAtPath(const std::string& parentPath, const std::string& folderName, std::string& createdPath);
bool DeleteS3Path(const std::string& path);
bool RenameS3Path(const std::string& path, const std::string& newName, std::string& renamedPath);

// The root path of the location at index, "s3:/root" for no such index.
std::string S3LocationRootPath(const TTarvonAppSettings& settings, int index);
// "--" below zero, else the file size text of the panes.
std::string S3FileSizeText(std::int64_t size);

// A move's source as read, and its delete as read: the object, or each object
// of the folder, keyed by its logical key with its identity as listed
// (ObjectIdentity). DeleteS3PathAsRead lists again and deletes only the
// objects still as read, each on the condition that it still holds the ETag
// read (If-Match); the others stay and are counted (an object that vanished,
// or that a store refused to delete because it was rewritten in the instant
// since that listing, counts as changed). A store that ignores the condition
// leaves that instant open. Both refuse the root (EError).
std::map<std::string, TItemIdentity> ReadS3Items(const std::string& path);
struct TS3Left {
  std::size_t NotRead = 0, Changed = 0;
  std::string FirstNotRead, FirstChanged;
};
TS3Left DeleteS3PathAsRead(const std::string& path, const std::map<std::string, TItemIdentity>& read);

// The router's face of the operations above.
std::shared_ptr<ILocationScheme> MakeS3LocationScheme();

}  // namespace tarvon::t3
