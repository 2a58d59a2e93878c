#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tarvon {

struct THttpsRequest {
  std::string Method = "POST";  // GET and DELETE send no body
  std::string Url;  // must start with "https://"
  std::vector<std::pair<std::string, std::string>> Headers;  // name, value; may carry secrets
  std::string Body;
  // Seconds without progress (connecting or transferring) after which the
  // request fails; 0 waits as long as the connection stays open.
  int IdleTimeoutSeconds = 0;
  // When set, the answer's body is streamed into this file (created or
  // replaced) instead of Body; the caller owns the file, whole or not.
  std::string OutputFile;
};

struct THttpsResponse {
  int StatusCode = 0;
  std::string StatusText;  // the reason phrase; empty over HTTP/2
  std::vector<std::pair<std::string, std::string>> Headers;  // of the final answer after redirects
  std::string Body;
  // The first header of that name (any letter case), trimmed; "" when absent.
  std::string HeaderValue(const std::string& name) const;
};

// One POST over HTTPS with curl, following redirects over HTTPS only. Every
// status counts as an answer; a failure to reach the server, a refused
// certificate or a plain-HTTP address throws EError with the reason. Header
// values and the body never appear on a command line: curl reads them from
// its standard input and from a private file that is gone when this returns.
// Certificates are checked against the system's store (curl honours
// CURL_CA_BUNDLE and SSL_CERT_FILE). Blocks the calling thread; safe on any thread.
THttpsResponse PostHttps(const THttpsRequest& request);
// The same for any method. curl sends the request's headers after a redirect
// only to the same host and port, so credentials never reach another host.
THttpsResponse SendHttps(const THttpsRequest& request);

// The base address (trimmed, trailing "/" dropped) followed by path.
std::string JoinUrl(const std::string& base, const std::string& path);

// Parses a header dump of one or more answers (redirects); the last one counts.
void ParseHttpHeaderDump(const std::string& dump, THttpsResponse& response);

}  // namespace tarvon
