/*
 * Runs an S3-compatible server as a child process and lets a test steer and inspect it. Control
 * goes through files in the server's folder: fault rules, forged listings and the release of a
 * held transfer are each written whole, and the request log is read back from there. Listing and
 * storing objects instead go over HTTP as signed curl calls, so they appear in that log too. The
 * environment class ties one server to the test program's life and must be registered before the
 * tests run.
 */
#include "S3TestServer.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace tarvon::test {

namespace {

// The alphabet has exactly 64 characters, so the remainder picks each one equally often and never
// reaches the closing zero. None of them is a quote or a backslash, so the secret can stand
// unescaped in the quoted line SignedCurl gives curl.
std::string RandomSecret() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 40; ++i) secret += alphabet[device() % 64];
  return secret;
}

// Hands the path back so that a checked value can be used in place. An empty path, as well as an
// unreadable one, throws before any process is started.
std::string Required(const std::string& path, const std::string& what) {
  if (path.empty() || ::access(path.c_str(), R_OK) != 0)
    throw std::runtime_error("S3 test server could not start: " + what + " is missing (" + path +
                             "); run scripts/test-servers.sh");
  return path;
}

}  // namespace

TS3TestServer::TS3TestServer(const std::vector<std::string>& buckets, int pageSize) : FSecretKey(RandomSecret()) {
  const std::string node = Required(FindExecutableOnPath("node"), "node");
  const std::string s3rver =
      Required(std::string(TARVON_TEST_SERVERS_DIR) + "/node_modules/s3rver/bin/s3rver.js", "s3rver");
  ForceDirectories(FFolder / "store");
  nlohmann::json config = {{"root", FFolder / "store"},
                           {"s3rver", s3rver},
                           {"node", node},
                           {"access_key", FAccessKey},
                           {"secret_key", FSecretKey},
                           {"region", FRegion},
                           {"buckets", buckets},
                           {"page_size", pageSize}};
  FEndpoint = "http://127.0.0.1:" + StartPythonTestServer(FProcess, "S3 test server", "s3_test_server.py", config,
                                                          FFolder.Path());
}

// The body runs before the members are destroyed, so the process is stopped while FFolder, which
// holds its store and log, still exists.
TS3TestServer::~TS3TestServer() { FProcess.Stop(); }

void TS3TestServer::InjectFailures(const std::string& method, const std::string& pathPart, int status, int count) {
  InjectFailures({TFault{method, pathPart, status, count}});
}

// The whole rule file is written anew on each call, which is why earlier rules vanish; an empty
// vector writes an empty array and so leaves no rules.
void TS3TestServer::InjectFailures(const std::vector<TFault>& faults) {
  nlohmann::json rules = nlohmann::json::array();
  for (const TFault& fault : faults)
    rules.push_back({{"method", fault.Method}, {"contains", fault.PathPart}, {"status", fault.Status}, {"count", fault.Count}});
  WriteFileAtomic(FFolder / "faults.json", rules.dump(), 0600);
}

void TS3TestServer::ReleaseHeldTransfer() const { WriteFileAtomic(FFolder / "release", "", 0600); }

// The nested braces make an object with the prefix as its one name: prefix "a/" with the key "A/x"
// is written as {"a/":["A/x"]}.
void TS3TestServer::ForgeListing(const std::string& prefix, const std::vector<std::string>& keys) {
  WriteFileAtomic(FFolder / "listings.json", nlohmann::json{{prefix, keys}}.dump(), 0600);
}

namespace {

// The text of an XML element: entities by name and ASCII character references.
std::string XmlText(const std::string& text) {
  static const std::vector<std::pair<std::string, char>> named = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  // One pass, and what was decoded is not looked at again: "&amp;lt;" becomes "&lt;", not "<". An
  // ampersand with no semicolon after it is copied as it stands.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
    if (end == std::string::npos) {
      out += text[i++];
      continue;
    }
    const std::string entity = text.substr(i, end - i + 1);
    bool done = false;
    for (const auto& [name, c] : named)
      if (entity == name) {
        out += c;
        done = true;
      }
    // "&#x2F;" is read as hexadecimal 2F and "&#47;" as decimal 47, both giving "/"; the number
    // ends at the semicolon. The size test makes sure something follows the "#". An unknown entity
    // is kept unchanged.
    if (!done && entity.size() > 3 && entity[1] == '#')
      out += static_cast<char>(entity[2] == 'x' ? std::stoi(entity.substr(3), nullptr, 16) : std::stoi(entity.substr(2)));
    else if (!done)
      out += entity;
    i = end + 1;
  }
  return out;
}

}  // namespace

// Keys stay off the command line here too: the test looks for them in /proc.
static TProcessResult SignedCurl(const TS3TestServer& server, const std::vector<std::string>& extra,
                                 const std::string& url) {
  TProcessOptions options;
  options.StdIn = "user = \"" + server.AccessKey() + ":" + server.SecretKey() + "\"\n";
  // -q has to come first for curl to skip the user's own configuration file. --fail turns an HTTP
  // error status into a non-zero exit, which becomes the exception below, and --globoff keeps
  // brackets and braces in a URL literal.
  std::vector<std::string> arguments{"-q", "--config", "-", "--silent", "--show-error", "--fail", "--globoff",
                                     "--aws-sigv4", "aws:amz:" + server.Region() + ":s3"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(url);
  TProcessResult result = RunProcess(FindExecutableOnPath("curl"), arguments, options);
  if (result.ExitCode != 0) throw std::runtime_error("curl " + url + " failed: " + result.StdErr);
  return result;
}

std::vector<std::string> TS3TestServer::ListKeys(const std::string& bucket, const std::string& prefix) const {
  const std::string body =
      SignedCurl(*this,
                 {"--header", "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                 FEndpoint + "/" + UriEncode(bucket, false) + "?list-type=2&max-keys=1000&prefix=" + UriEncode(prefix, false))
          .StdOut;
  // Only one request is made and no continuation is followed, so a truncated answer throws rather
  // than passing off a part of the keys as all of them.
  if (body.find("<IsTruncated>true</IsTruncated>") != std::string::npos)
    throw std::runtime_error("ListKeys: more than 1000 keys under " + prefix);
  std::vector<std::string> keys;
  // For "<Key>a/b</Key>" at position 0 the end is found at 8, so 3 characters are taken from
  // position 5, just past the tag.
  for (std::size_t at = body.find("<Key>"); at != std::string::npos; at = body.find("<Key>", at)) {
    const std::size_t end = body.find("</Key>", at);
    keys.push_back(XmlText(body.substr(at + 5, end - at - 5)));
    at = end;
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void TS3TestServer::PutObject(const std::string& bucket, const std::string& key, const std::string& data) const {
  // Each call overwrites this same file; curl has finished with it once SignedCurl returns.
  const std::string file = FFolder / "put-body";
  WriteFileAtomic(file, data, 0600);
  SignedCurl(*this, {"--header", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--upload-file", file, "--output", "/dev/null"},
             FEndpoint + "/" + UriEncode(bucket, false) + "/" + UriEncode(key, true));
}

std::vector<TS3TestServer::TRequest> TS3TestServer::Requests() const {
  std::vector<TRequest> requests;
  const std::string log = FFolder / "requests.log";
  // Without a log file the result is empty, not an error.
  if (!FileExists(log)) return requests;
  for (const std::string& line : Split(ReadFileBytes(log), '\n')) {
    if (line.empty()) continue;
    // A line the proxy is still writing is not complete yet.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    TRequest request;
    request.Method = entry.at("method").get<std::string>();
    request.Path = entry.at("path").get<std::string>();
    request.Status = entry.at("status").get<int>();
    // A value that is not a string, such as null, leaves PayloadHash empty.
    if (entry.at("payload_hash").is_string()) request.PayloadHash = entry.at("payload_hash").get<std::string>();
    requests.push_back(std::move(request));
  }
  return requests;
}

namespace {

// Prints the log as each failed case ends, while the server is still up. Running() is asked first
// because Server() throws when there is none, and a throw here would hide the failure being
// reported.
class TLogOnFailure : public ::testing::EmptyTestEventListener {
public:
  explicit TLogOnFailure(const TS3TestEnvironment* environment) : FEnvironment(environment) {}
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Failed() && FEnvironment->Running())
      std::fprintf(stderr, "S3 test server log:\n%s\n", FEnvironment->Server().Log().c_str());
  }

private:
  const TS3TestEnvironment* FEnvironment;
};

}  // namespace

TS3TestEnvironment::TS3TestEnvironment(std::vector<std::string> buckets, int pageSize)
    : FBuckets(std::move(buckets)), FPageSize(pageSize) {}

// The order matters: the variables must point to the new folder before the server starts, so that
// it and later curl calls inherit them. If the server's constructor throws, FServer stays null and
// Running() is false.
void TS3TestEnvironment::SetUp() {
  FHome = std::make_unique<TTempDir>();
  FEnvironment = std::make_unique<TScopedEnvironment>(
      std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", FHome->Path()}, {"TMPDIR", FHome->Path()}});
  FServer = std::make_unique<TS3TestServer>(FBuckets, FPageSize);
}

TS3TestServer& TS3TestEnvironment::Server() const {
  if (!FServer) throw std::runtime_error("the S3 test server did not start");
  return *FServer;
}

// Undoes SetUp in reverse: the server stops first, then the old variables return, and only then
// does the folder they named go.
void TS3TestEnvironment::TearDown() {
  FServer.reset();
  FEnvironment.reset();
  FHome.reset();
}

// GoogleTest takes ownership of the listener as well as the environment, so neither is deleted
// here.
TS3TestEnvironment* AddS3TestEnvironment(TS3TestEnvironment* environment) {
  ::testing::AddGlobalTestEnvironment(environment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TLogOnFailure(environment));
  return environment;
}

}  // namespace tarvon::test
