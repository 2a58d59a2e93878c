#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/ItemIdentity.h"
#include "base/PartFile.h"

#include "tarvon3/workspace/TarvonAppSettings.h"

// The signed requests to an S3-compatible store: ListObjectsV2 (one level or
// flat), GET, PUT, DELETE and server-side copy of single objects. Each call
// runs curl once in the calling thread and keeps nothing afterwards, so any
// thread may call it. Object bodies stream between curl and the files, so a
// transfer of any size holds one block in memory. Object keys passed in are
// full keys (base prefix included); listings hand back logical keys (base
// prefix removed).
//
// A request that cannot be sent or is answered with a status outside the
// accepted set throws EError: "Could not list S3 location: ", "Could not
// download S3 object: ", "Could not upload "NAME" to S3: ", "Could not delete
// S3 object: " or "Could not copy S3 object: ", then the reason. An answer
// that is not well-formed XML throws the XML reader's message.
namespace tarvon::t3 {

struct TS3LocationResolved {
  TS3LocationEntry Location;
  std::string BasePrefix;  // empty or ending with "/"
};

struct TS3ObjectInfo {
  std::string LogicalKey;
  std::string DisplayName;  // the last "/" segment of LogicalKey
  std::int64_t Size = -1;   // -1 when the listing has no number
  std::string ModifiedAt;   // as the server sent it
  std::string ETag;         // as the server sent it, quotes kept; empty when it sent none
};
using TS3ObjectInfoArray = std::vector<TS3ObjectInfo>;

// The object as a listing shows it: size, time and ETag.
TItemIdentity ObjectIdentity(const TS3ObjectInfo& object);

// Trimmed, "\" as "/", leading "/" and doubled "/" removed, a final "/" added
// unless empty. For text a person typed (a key prefix, a new folder's name),
// never for a key a listing gave.
std::string NormalizeLogicalPrefix(const std::string& prefix);
// The same without adding the final "/".
std::string NormalizeLogicalKey(const std::string& key);
// A folder's prefix from a listing or a path, which is a key as the store
// listed it ("a\b/", "a//"): only a missing final "/" is added.
std::string ExactFolderPrefix(const std::string& prefix);

// One level under the logical prefix, every page: folder prefixes (logical,
// without duplicates) and objects (without the folder's marker
// and keys ending with "/").
void ListObjectsPage(const TS3LocationResolved& resolved, const std::string& prefix, std::vector<std::string>& folders,
                     TS3ObjectInfoArray& objects);
// Every object under the logical prefix, every page, folder markers included.
TS3ObjectInfoArray ListObjectsFlat(const TS3LocationResolved& resolved, const std::string& prefix);
// Every object whose logical key starts with start exactly (no "/" added).
TS3ObjectInfoArray ListObjectsStartingWith(const TS3LocationResolved& resolved, const std::string& start);

// Writes the object beside targetFile (base/PartFile) and gives it that name
// only when the whole body has arrived, and only while the name is free or,
// with mayReplace, still holds what stood there when the transfer began;
// throws ETargetExists or EOverwriteTargetChanged when another program took
// or changed it meanwhile. A failed or broken transfer leaves no file under
// either name. Creates missing folders.
void DownloadObjectToFile(const TS3LocationResolved& resolved, const std::string& objectKey,
                          const std::string& targetFile, bool mayReplace = true);
// The same into a part its caller made (base/DownloadFolders.h), which says
// what it may replace.
void DownloadObjectToPart(const TS3LocationResolved& resolved, const std::string& objectKey, TPartFile& part);
// Puts the file's content under the key (status 200 required). Without a
// condition it replaces whatever the key holds. onlyIfFree: the put is
// conditional (If-None-Match: *), so a store that honours it refuses to
// replace an object that took the key meanwhile; that refusal throws
// ETargetExists naming the key. etagAsRead, when given: the put is
// conditional on the key still holding the object with that ETag
// (If-Match), so a store that honours it refuses (412, or 404 for a key that
// holds nothing now) to replace an object rewritten or deleted since it was
// read: false then, nothing written. A store that ignores the conditions
// writes all the same.
bool UploadFileToObject(const TS3LocationResolved& resolved, const std::string& localFile,
                        const std::string& objectKey, bool onlyIfFree = false, const std::string& etagAsRead = "");
// 200, 204 and 404 succeed, so a missing object is deleted. etagAsRead,
// when given: the delete is conditional on the object still holding that
// ETag (If-Match), so a store that honours it refuses (412) to delete an
// object rewritten since it was read: false then, nothing deleted. A store
// that ignores the condition deletes whatever the key holds.
bool DeleteObject(const TS3LocationResolved& resolved, const std::string& objectKey,
                  const std::string& etagAsRead = "");
// A server-side copy. onlyIfFree: conditional (If-None-Match: *), as an
// upload's; sourceETag, when given: conditional on the source still holding
// that ETag (x-amz-copy-source-if-match). False when a store that honours
// them refused (412): the caller looks which did not hold. A store that
// ignores them copies.
bool CopyObjectToObject(const TS3LocationResolved& resolved, const std::string& sourceKey,
                        const std::string& targetKey, bool onlyIfFree = false, const std::string& sourceETag = "");

}  // namespace tarvon::t3
