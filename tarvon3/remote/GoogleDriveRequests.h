#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TarvonGoogleDrive.h"
#include "base/HttpsClient.h"
#include "base/Json.h"

// The Drive API requests of the unit, each with its account's bearer token
// (fetched through the token cache). They block the calling thread.
namespace tarvon::t3 {

struct TDriveCall {
  std::string Method = "GET";
  std::string PathAndQuery;  // below the Drive API base address
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string OutputFile;  // stream the answer there
  std::vector<int> Accepted {200};
};

// One Drive API request. False with the reason in errorMessage: the checks of
// an authorized client first, then the transport's reason, then the status
// with the service's own message (never a header, so never a token).
bool DriveRequest(const std::string& accountKey, const TDriveCall& call, THttpsResponse& response,
                  std::string& errorMessage);
// A GET whose answer must be a JSON object; false with the reason otherwise.
bool DriveGetJson(const std::string& accountKey, const std::string& pathAndQuery, Json& answer,
                  std::string& errorMessage);
// The fields of one item of an answer; requestedId when the item names no id.
TGoogleDriveMetadata MetadataFromJson(const Json& item, const std::string& requestedId);
// An item's modifiedTime ("2026-12-16T02:30:15.123Z") in nanoseconds since
// the epoch; none when it cannot be read.
std::optional<std::int64_t> DriveModifiedNs(const std::string& modifiedTime);
// The item's fields from the service. False with the reason in errorMessage.
bool MetadataFor(const std::string& accountKey, const std::string& fileId, TGoogleDriveMetadata& metadata,
                 std::string& errorMessage);
// The names of the items a folder holds that are not in Drive's trash on
// their own: in a trashed folder, those that went there with it. False with
// the reason.
bool DriveChildNamesBesideTrashed(const std::string& accountKey, const std::string& folderId,
                                  std::vector<std::string>& names, std::string& errorMessage);

// The ids of a file's revisions, oldest first. False with the reason.
bool DriveRevisionIds(const std::string& accountKey, const std::string& fileId, std::vector<std::string>& ids,
                      std::string& errorMessage);
// After a write of a file's content: Drive takes no update on condition,
// and keeps a replaced revision only for a while (it prunes them after some
// 30 days). A revision another writer saved between the write's last look
// (read, the item as looked at) and the write (written, the head revision
// the write made) is asked to be kept forever, and named (throws EError):
// the person's content is the file's now, that writer's among its earlier
// revisions. Nothing to compare when either revision is not known.
void KeepRevisionsSupersededSince(const std::string& accountKey, const TGoogleDriveMetadata& read,
                                  const std::string& written);

}  // namespace tarvon::t3
