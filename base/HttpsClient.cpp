#include "HttpsClient.h"

#include "Errors.h"
#include "FileIo.h"
#include "Process.h"
#include "SafeFileOps.h"
#include "Strings.h"
#include "TempFiles.h"

#include <cstdlib>

namespace tarvon {

namespace {

// A value inside double quotes of a curl config file.
std::string CurlQuoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n' || c == '\r') continue;  // a header value never spans lines
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

class TTempFolder {
public:
  TTempFolder() : FPath(CreateTempDir("tarvon-https-")) {}
  ~TTempFolder() {
    try {
      SafeRemoveTree(FPath);
    } catch (...) {
    }
  }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

}  // namespace

std::string THttpsResponse::HeaderValue(const std::string& name) const {
  for (const auto& [key, value] : Headers)
    if (EqualsIgnoreCase(key, name)) return Trim(value);
  return {};
}

void ParseHttpHeaderDump(const std::string& dump, THttpsResponse& response) {
  response.Headers.clear();
  for (std::string line : Split(dump, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "HTTP/")) {
      // A new answer begins (after a redirect or a 100 Continue).
      response.Headers.clear();
      const std::size_t first = line.find(' ');
      const std::string rest = first == std::string::npos ? "" : line.substr(first + 1);
      const std::size_t second = rest.find(' ');
      response.StatusCode = std::atoi(rest.substr(0, second).c_str());
      response.StatusText = second == std::string::npos ? "" : Trim(rest.substr(second + 1));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    response.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
}

std::string JoinUrl(const std::string& base, const std::string& path) {
  std::string url = Trim(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + path;
}

THttpsResponse PostHttps(const THttpsRequest& request) {
  THttpsRequest post = request;
  post.Method = "POST";
  return SendHttps(post);
}

THttpsResponse SendHttps(const THttpsRequest& request) {
  if (!StartsWithIgnoreCase(request.Url, "https://"))
    throw EError("Only HTTPS addresses are allowed: " + request.Url);
  const std::string curl = FindExecutableOnPath("curl");
  if (curl.empty()) throw EError("curl was not found on PATH; it is needed for HTTPS requests.");
  TTempFolder folder;
  const std::string bodyPath = JoinPath(folder.Path(), "body");
  const std::string headerPath = JoinPath(folder.Path(), "headers");
  const std::string outputPath = request.OutputFile.empty() ? JoinPath(folder.Path(), "output") : request.OutputFile;
  const std::string method = ToUpperAscii(Trim(request.Method));
  const bool sendsBody = method != "GET" && method != "DELETE" && method != "HEAD";
  if (sendsBody) WriteFileAtomic(bodyPath, request.Body);

  std::string config;
  config += "url = " + CurlQuoted(request.Url) + "\n";
  if (method != "GET") config += "request = " + CurlQuoted(method) + "\n";
  if (sendsBody) config += "data-binary = " + CurlQuoted("@" + bodyPath) + "\n";
  for (const auto& [name, value] : request.Headers) config += "header = " + CurlQuoted(name + ": " + value) + "\n";
  config += "silent\nshow-error\nlocation\n";
  config += "proto = \"=https\"\nproto-redir = \"=https\"\n";
  config += "dump-header = " + CurlQuoted(headerPath) + "\n";
  config += "output = " + CurlQuoted(outputPath) + "\n";
  if (request.IdleTimeoutSeconds > 0) {
    const std::string seconds = std::to_string(request.IdleTimeoutSeconds);
    config += "connect-timeout = " + seconds + "\nspeed-limit = 1\nspeed-time = " + seconds + "\n";
  }
  TProcessOptions options;
  options.StdIn = config;
  // "-q" first: a person's ~/.curlrc must not change where secrets go.
  const TProcessResult run = RunProcess(curl, {"-q", "-K", "-"}, options);
  if (run.ExitCode != 0) {
    std::string reason = Trim(run.StdErr);
    if (StartsWith(reason, "curl: ")) reason = reason.substr(6);
    throw EError(reason.empty() ? "The HTTPS request failed (curl exit code " + std::to_string(run.ExitCode) + ")."
                                : reason);
  }
  THttpsResponse response;
  ParseHttpHeaderDump(FileExists(headerPath) ? ReadFileBytes(headerPath) : std::string(), response);
  if (request.OutputFile.empty() && FileExists(outputPath)) response.Body = ReadFileBytes(outputPath);
  return response;
}

}  // namespace tarvon
