/*
 * Drives a fake Google service that runs in a Python script and keeps the state. The constructor
 * starts it through FService and learns its three ports from the ready text. From then on the
 * methods that change or query it go through Control, which posts a JSON command to the control
 * port and returns the parsed answer; file contents and request bodies travel as Base64 inside
 * that JSON. Nothing is cached here, so Items, Children, KeptRevisions, Requests and
 * AuthorizeRequests each fetch the current state anew.
 */
#include "FakeGoogleService.h"

#include "base/Base64.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdlib>

namespace tarvon::test {

std::string TFakeGoogleService::TRecordedRequest::Header(const std::string& name) const {
  return HeaderValue(Headers, name);
}

// The static local is built on the first call and once only, so the tests of a program share one
// service and its state; Reset gives a test a fresh start.
TFakeGoogleService& TFakeGoogleService::Shared() {
  static TFakeGoogleService service;
  return service;
}

TFakeGoogleService::TFakeGoogleService()
    : FService("The fake Google service", "fake_google_service.py", "fake-google") {
  // The ready text is a JSON object with the three ports; at() throws when one is missing, so
  // construction fails rather than leaving a port at 0.
  const Json ports = ParseJson(FService.ReadyText());
  FPort = ports.at("port").get<int>();
  FOtherPort = ports.at("otherPort").get<int>();
  FControlPort = ports.at("controlPort").get<int>();
}

TFakeGoogleService::~TFakeGoogleService() = default;

std::string TFakeGoogleService::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(FPort); }
std::string TFakeGoogleService::OtherBaseUrl() const { return "https://127.0.0.1:" + std::to_string(FOtherPort); }
std::string TFakeGoogleService::CertificateFile() const { return FService.CertificateFile(); }

// Const although commands such as reset change the service: no field of this object changes. Any
// status but 200 becomes an EError that carries the service's answer.
Json TFakeGoogleService::Control(const std::string& command, const Json& body) const {
  const TLoopbackAnswer response = PostToLoopback(FControlPort, "/_control/" + command, DumpCompactJson(body));
  if (response.Status != 200)
    throw EError("The fake Google service refused " + command + ": " + response.Body);
  return ParseJson(response.Body);
}

void TFakeGoogleService::Reset(const std::string& clientId, const std::string& clientSecret,
                               const std::vector<std::pair<std::string, std::string>>& refreshTokens,
                               int tokenLifetimeSeconds) {
  Json tokens = Json::object();
  // A token given twice keeps the e-mail of its last pair.
  for (const auto& [token, email] : refreshTokens) tokens[token] = email;
  Control("reset", Json{{"clientId", clientId},
                        {"clientSecret", clientSecret},
                        {"refreshTokens", tokens},
                        {"tokenLifetime", tokenLifetimeSeconds}});
}

std::string TFakeGoogleService::AddFile(const std::string& parentId, const std::string& name,
                                        const std::string& content, const std::string& mimeType,
                                        const std::string& id) {
  Json body{{"parent", parentId}, {"name", name}, {"mimeType", mimeType}, {"contentBase64", Base64Encode(content)}};
  if (!id.empty()) body["id"] = id;
  return Control("add-file", body).at("id").get<std::string>();
}

std::string TFakeGoogleService::AddFolder(const std::string& parentId, const std::string& name) {
  return AddFile(parentId, name, "", "application/vnd.google-apps.folder");
}

void TFakeGoogleService::AddManyFiles(const std::string& parentId, const std::string& namePattern, int count) {
  // The same command as in AddFile, but with count and without content or type; the new ids are
  // not returned.
  Control("add-file", Json{{"parent", parentId}, {"name", namePattern}, {"count", count}});
}

std::vector<TFakeGoogleService::TDriveItem> TFakeGoogleService::Items() const {
  std::vector<TDriveItem> items;
  const Json answer = Control("files", Json::object());
  for (const Json& f : answer.at("files")) {
    TDriveItem item;
    item.Id = f.value("id", "");
    item.Name = f.value("name", "");
    item.MimeType = f.value("mimeType", "");
    // Only the first parent is kept; an item without parents has an empty ParentId.
    if (f.contains("parents") && !f["parents"].empty()) item.ParentId = f["parents"][0].get<std::string>();
    item.Content = Base64Decode(f.value("contentBase64", ""));
    item.Trashed = f.value("trashed", false);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<TFakeGoogleService::TDriveItem> TFakeGoogleService::Children(const std::string& parentId) const {
  std::vector<TDriveItem> children;
  // Items() returns a temporary that lives until the loop ends, so its elements can be moved out.
  // Trashed children are included.
  for (TDriveItem& item : Items())
    if (item.ParentId == parentId) children.push_back(std::move(item));
  // Names compare byte by byte, so "B" comes before "a".
  std::sort(children.begin(), children.end(), [](const TDriveItem& a, const TDriveItem& b) { return a.Name < b.Name; });
  return children;
}

void TFakeGoogleService::Set(const Json& options) { Control("set", options); }

std::string TFakeGoogleService::SaveRevision(const std::string& id, const std::string& content) {
  return Control("revise", Json{{"id", id}, {"contentBase64", Base64Encode(content)}}).value("headRevisionId", "");
}

std::vector<std::string> TFakeGoogleService::KeptRevisions(const std::string& id) const {
  std::vector<std::string> kept;
  const Json answer = Control("files", Json::object());
  // An unknown id, or a file without keptForever, gives an empty list.
  for (const Json& f : answer.at("files"))
    if (f.value("id", "") == id && f.contains("keptForever"))
      for (const Json& revision : f["keptForever"]) kept.push_back(revision.get<std::string>());
  return kept;
}

void TFakeGoogleService::ExpireAccessTokens() { Control("expire-access-tokens", Json::object()); }

std::vector<TFakeGoogleService::TRecordedRequest> TFakeGoogleService::Requests() const {
  std::vector<TRecordedRequest> list;
  const Json answer = Control("requests", Json::object());
  for (const Json& record : answer.at("requests")) {
    TRecordedRequest request;
    request.Method = record.at("method").get<std::string>();
    request.Path = record.at("path").get<std::string>();
    request.Port = record.at("port").get<int>();
    for (const Json& pair : record.at("headers")) request.Headers.emplace_back(pair[0], pair[1]);
    request.Body = Base64Decode(record.at("bodyBase64").get<std::string>());
    list.push_back(std::move(request));
  }
  return list;
}

std::vector<Json> TFakeGoogleService::AuthorizeRequests() const {
  std::vector<Json> list;
  const Json answer = Control("requests", Json::object());
  // The requests command answers with both lists; this method reads only the authorize queries.
  for (const Json& query : answer.at("authorizeRequests")) list.push_back(query);
  return list;
}

void TFakeGoogleService::ClearRequests() { Control("clear-requests", Json::object()); }

}  // namespace tarvon::test
