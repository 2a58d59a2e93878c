/*
 * Runs a fake HTTPS service in a Python script and talks to it through files in FService's folder.
 * SetReply enters the answer for a path in replies.json; Requests reads the recorded requests, one
 * JSON file each, from the requests folder, and ClearRequests deletes them. The service's ready
 * text gives the port for BaseUrl.
 */
#include "FakeHttpsService.h"

#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace tarvon::test {

namespace {

// readdir gives names in no set order, so they are sorted to make the list stable. A folder that
// cannot be opened gives an empty list, and names starting with a dot are skipped.
std::vector<std::string> RecordFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (EndsWith(name, ".json") && name[0] != '.') names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string TFakeHttpsService::TRecordedRequest::Header(const std::string& name) const {
  return HeaderValue(Headers, name);
}

TFakeHttpsService& TFakeHttpsService::Shared() {
  static TFakeHttpsService service;
  return service;
}

// The ready text is the bare port number, so FService has to be up before FPort is set.
TFakeHttpsService::TFakeHttpsService()
    : FService("The fake HTTPS service", "fake_https_service.py", "fake-https"),
      FPort(std::atoi(FService.ReadyText().c_str())) {}

TFakeHttpsService::~TFakeHttpsService() = default;

std::string TFakeHttpsService::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(FPort); }

std::string TFakeHttpsService::CertificateFile() const { return FService.CertificateFile(); }

void TFakeHttpsService::SetReply(const std::string& path, int status, const std::string& body,
                                 const THeaders& headers, TReplyTiming timing) {
  const std::string file = FService.Folder() + "/replies.json";
  // The file is read back and rewritten whole, so replies for other paths stay and a second reply
  // for the same path replaces the first.
  Json replies = FileExists(file) ? ReadJsonFile(file) : Json::object();
  // An array of pairs, since an object could not hold the same header name twice.
  Json headerList = Json::array();
  for (const auto& [name, value] : headers) headerList.push_back(Json::array({name, value}));
  replies[path] = Json {{"status", status},
                        {"headers", headerList},
                        {"bodyBase64", Base64Encode(body)},
                        {"delaySeconds", timing.DelaySeconds},
                        {"chunked", timing.Chunked}};
  WriteJsonFile(file, replies);
}

std::vector<TFakeHttpsService::TRecordedRequest> TFakeHttpsService::Requests() const {
  std::vector<TRecordedRequest> list;
  const std::string folder = FService.Folder() + "/requests";
  for (const std::string& name : RecordFiles(folder)) {
    const Json record = ReadJsonFile(folder + "/" + name);
    TRecordedRequest request;
    request.Path = record.at("path").get<std::string>();
    for (const Json& pair : record.at("headers")) request.Headers.emplace_back(pair[0], pair[1]);
    request.Body = Base64Decode(record.at("bodyBase64").get<std::string>());
    list.push_back(std::move(request));
  }
  return list;
}

void TFakeHttpsService::ClearRequests() {
  const std::string folder = FService.Folder() + "/requests";
  for (const std::string& name : RecordFiles(folder)) ::unlink((folder + "/" + name).c_str());
}

}  // namespace tarvon::test
