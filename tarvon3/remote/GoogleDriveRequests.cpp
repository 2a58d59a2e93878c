/*
 * Sends the Drive API requests and reads the answers into metadata, revision ids and times.
 * DriveRequest checks the settings, gets the account's token, sends and judges the status;
 * DriveGetJson adds the demand for a JSON object, and the metadata and revision readers build on
 * that. Failures come back as false with a reason, except in KeepRevisionsSupersededSince, which
 * throws. That function belongs after a write: it needs the metadata read before the write and the
 * head revision the write made.
 */
#include "GoogleDriveRequests.h"

#include "GoogleDriveAccounts.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/HttpsClient.h"
#include "base/ServiceText.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <cctype>

namespace tarvon::t3 {

namespace {

// The reason of an answer outside the accepted set, with the service's own
// message when it gave one (never a header, so never a token).
std::string StatusMessage(const THttpsResponse& response, const std::string& body) {
  std::string message = "HTTP " + std::to_string(response.StatusCode);
  if (!response.StatusText.empty()) message += " " + response.StatusText;
  const Json answer = ParseJsonObjectOrNull(body);
  std::string detail;
  // Two shapes are read: an error object with a message inside, and an error that is a plain
  // string, where error_description beside it is preferred and the string itself is the fallback.
  if (answer.contains("error")) {
    const Json& error = answer["error"];
    if (error.is_object()) detail = JsonText(error, "message");
    else if (error.is_string()) detail = JsonText(answer, "error_description", error.get<std::string>());
  }
  detail = ServiceMessageText(detail);
  if (!detail.empty()) message += ": " + detail;
  // A 404 with a service message reads like "HTTP 404 Not Found: File not found"; without one it
  // ends after the status text.
  return message;
}

// Drive's JSON carries the size as a decimal string, but a number is taken too. Anything missing
// or unreadable gives -1, which keeps an unknown size apart from an empty file's 0.
std::int64_t DriveSizeOf(const Json& item) {
  if (!item.contains("size")) return -1;
  const Json& size = item["size"];
  if (size.is_number_integer()) return size.get<std::int64_t>();
  if (!size.is_string()) return -1;
  const std::string text = Trim(size.get<std::string>());
  if (text.empty()) return -1;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    // stoll stops at the first character that is no digit, so "12x" would pass as 12; comparing
    // the used length turns it into -1. A value out of range throws and gives -1 as well.
    return used == text.size() ? value : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

// One Drive API request with the account's bearer token. False with the
// reason in errorMessage (the checks of an authorized client first).
bool DriveRequest(const std::string& accountKey, const TDriveCall& call, THttpsResponse& response,
                  std::string& errorMessage) {
  errorMessage.clear();
  // One local copy serves the whole call, so the index found below stays right for the account
  // list it is used on.
  const TTarvonAppSettings settings = GoogleDriveSettings();
  if (Trim(settings.GoogleDriveClientId).empty() || Trim(settings.GoogleDriveClientSecret).empty()) {
    errorMessage = "Google Drive is not configured yet.";
    return false;
  }
  const int index = IndexOfAccount(settings, accountKey);
  // The index test has to come first, since -1 must not reach the array.
  if (index < 0 || Trim(settings.GoogleDriveAccounts[index].RefreshToken).empty()) {
    errorMessage = "Google Drive is not connected yet.";
    return false;
  }
  std::string token;
  // This may go to the token endpoint before the real request, so the reason in errorMessage can
  // come from there.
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
  // Only the listed statuses succeed, and the default list holds 200 alone: a call that expects
  // another 2xx must name it in Accepted. On a refused status response stays filled, so the caller
  // can still look at the code.
  for (int status : call.Accepted)
    if (response.StatusCode == status) return true;
  std::string body = response.Body;
  if (!call.OutputFile.empty()) {
    // An error answer went to the download's file: only a body of an error
    // document's size is looked into.
    try {
      // If the file cannot be read, body keeps what the response itself held and the message may
      // be no more than the status.
      body = ReadFileIfAtMost(call.OutputFile, kServiceErrorBodyMaxBytes).Bytes;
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

std::optional<std::int64_t> DriveModifiedNs(const std::string& modifiedTime) {
  const std::string text = Trim(modifiedTime);
  const std::optional<TUtcSeconds> seconds = ParseIso8601Utc(text);
  if (!seconds) return std::nullopt;
  // The fraction after the seconds ("...:15.123Z"), to the nanosecond.
  std::int64_t fraction = 0;
  // The search starts at the T, so only a dot in the time part counts; without a T nothing is
  // found and the fraction stays 0.
  const std::size_t dot = text.find('.', text.find('T'));
  if (dot != std::string::npos) {
    std::size_t digits = 0;
    // Digits after the ninth are passed over, which cuts the fraction and does not round it.
    for (std::size_t i = dot + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      if (digits < 9) {
        fraction = fraction * 10 + (text[i] - '0');
        ++digits;
      }
    // Scales a short fraction up to nine digits: ".123" is 123 after the loop and is multiplied by
    // ten six times, giving 123000000.
    for (; digits < 9; ++digits) fraction *= 10;
  }
  return *seconds * 1000000000 + fraction;
}

TGoogleDriveMetadata MetadataFromJson(const Json& item, const std::string& requestedId) {
  TGoogleDriveMetadata metadata;
  metadata.Id = Trim(JsonText(item, "id"));
  // An item of a listing passes "" as requestedId, so there the id can stay empty; MetadataFor
  // passes the id it asked for.
  if (metadata.Id.empty()) metadata.Id = requestedId;
  // The name is not trimmed, unlike the id, because blanks at its ends are part of a Drive name.
  metadata.Name = JsonText(item, "name");
  metadata.MimeType = JsonText(item, "mimeType");
  metadata.Size = DriveSizeOf(item);
  metadata.ModifiedTime = JsonText(item, "modifiedTime");
  metadata.Version = JsonText(item, "version");
  metadata.HeadRevisionId = JsonText(item, "headRevisionId");
  metadata.Md5Checksum = JsonText(item, "md5Checksum");
  // Only the first parent is kept; the tests run in this order so that the element is looked at
  // only when the array has one.
  if (item.contains("parents") && item["parents"].is_array() && !item["parents"].empty() &&
      item["parents"][0].is_string())
    metadata.ParentId = item["parents"][0].get<std::string>();
  return metadata;
}

bool MetadataFor(const std::string& accountKey, const std::string& fileId, TGoogleDriveMetadata& metadata,
                 std::string& errorMessage) {
  Json answer;
  // Asks for more than the listing does: version, headRevisionId and md5Checksum are filled only
  // in metadata read here, and KeepRevisionsSupersededSince does nothing without the head
  // revision.
  if (!DriveGetJson(accountKey,
                    "/drive/v3/files/" + UrlEncode(fileId) +
                        "?fields=id,name,mimeType,size,modifiedTime,parents,version,headRevisionId,md5Checksum"
                        "&supportsAllDrives=true",
                    answer, errorMessage))
    return false;
  metadata = MetadataFromJson(answer, fileId);
  return true;
}

bool DriveRevisionIds(const std::string& account, const std::string& fileId, std::vector<std::string>& ids,
                      std::string& error) {
  // The ids are appended page after page in the order of the answers, which
  // KeepRevisionsSupersededSince relies on to tell earlier from later. After a false return the
  // list may be cut short.
  ids.clear();
  std::string pageToken;
  do {
    std::string query = "/drive/v3/files/" + UrlEncode(fileId) + "/revisions?fields=" +
                        UrlEncode("nextPageToken,revisions(id)") + "&pageSize=1000";
    if (!pageToken.empty()) query += "&pageToken=" + UrlEncode(pageToken);
    Json answer;
    if (!DriveGetJson(account, query, answer, error)) return false;
    if (answer.contains("revisions") && answer["revisions"].is_array())
      for (const Json& revision : answer["revisions"]) ids.push_back(JsonText(revision, "id"));
    pageToken = Trim(JsonText(answer, "nextPageToken"));
  } while (!pageToken.empty());
  return true;
}

void KeepRevisionsSupersededSince(const std::string& account, const TGoogleDriveMetadata& read,
                                  const std::string& written) {
  if (read.HeadRevisionId.empty() || written.empty()) return;
  std::vector<std::string> ids;
  std::string error;
  // The content is already written at this point, so the message says so before it names the
  // failed look.
  if (!DriveRevisionIds(account, read.Id, ids, error))
    throw EError("\"" + read.Name + "\" was written to Google Drive, but its earlier revisions could not be looked at: " +
                 error);
  const auto from = std::find(ids.begin(), ids.end(), read.HeadRevisionId);
  const auto to = std::find(ids.begin(), ids.end(), written);
  // With the revisions r1, r2, r3, r4, r2 read and r4 written, only r3 lies between. Adjacent ids
  // mean that nobody wrote in the meantime; an id that is not in the list, or a pair in the wrong
  // order, leaves nothing to compare, and the function returns without a word.
  if (from == ids.end() || to == ids.end() || from >= to || from + 1 == to) return;
  // Each revision is marked by a request of its own; the first failure throws, and those marked
  // before it stay marked.
  for (auto revision = from + 1; revision != to; ++revision) {
    TDriveCall call;
    call.Method = "PATCH";
    call.PathAndQuery = "/drive/v3/files/" + UrlEncode(read.Id) + "/revisions/" + UrlEncode(*revision);
    call.Headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    call.Body = "{\"keepForever\":true}";
    THttpsResponse response;
    if (!DriveRequest(account, call, response, error))
      throw EError("\"" + read.Name + "\" was written to Google Drive, but another writer had saved a revision of it "
                   "in the moment before, which could not be kept for good: " + error);
  }
  // The distance from r2 to r4 is 2, which leaves 1 in between; the return above makes sure the
  // count is at least 1.
  const std::size_t count = static_cast<std::size_t>(to - from - 1);
  // This throw also ends the case where every revision was kept. The write stands, so a caller
  // must not take the exception as a reason to write again.
  throw EError("\"" + read.Name + "\" was written to Google Drive, but another writer had saved " +
               (count == 1 ? std::string("a revision") : std::to_string(count) + " revisions") +
               " of it in the moment before; Google Drive keeps " + (count == 1 ? "it" : "them") +
               " for good among the file's earlier revisions.");
}

// An id alone does not tell its account, so the request uses the current one; resolve the item's
// path first when there are several accounts.
bool GoogleDriveMetadataForId(const std::string& fileId, TGoogleDriveMetadata& metadata, std::string& errorMessage) {
  return MetadataFor(CurrentOrFirstAccountKey(), fileId, metadata, errorMessage);
}

}  // namespace tarvon::t3
