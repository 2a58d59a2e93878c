#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvon {

// How long the AI services of Tarvon3 and Pagelume may stay silent before
// their request is given up.
constexpr int AIServiceIdleTimeoutSeconds = 60;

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
  // The largest answer body taken, in bytes; 0 takes any size. A larger one
  // is cut off while it arrives and the request fails with EError("The
  // answer was larger than <n> MB, the most that is accepted; it was not read.").
  long long MaxBodyBytes = 0;
  // Asked (on the calling thread) at least every 100 ms while the request
  // runs; true stops it and the request fails with EError("The request was cancelled.").
  std::function<bool()> Cancelled;
  // When set, the body is streamed from this file instead of Body.
  std::string UploadFile;
  // "http://" addresses too (a store the person configured with one);
  // otherwise only "https://" is allowed.
  bool AllowPlainHttp = false;
};

struct THttpsResponse {
  int StatusCode = 0;
  std::string StatusText;  // the reason phrase, one short line (ServiceMessageText); empty over HTTP/2
  std::vector<std::pair<std::string, std::string>> Headers;  // of the final answer after redirects
  std::string Body;
  // The first header of that name (any letter case), trimmed; "" when absent.
  std::string HeaderValue(const std::string& name) const;
};

// One POST over HTTPS with curl, following redirects over HTTPS only. The
// path goes out exactly as written: "." and ".." segments are not resolved
// (an object key may hold them, and a signature covers the path as written).
// Every status counts as an answer; a failure to reach the server, a refused
// certificate, a request that stalls longer than its idle time-out or a
// plain-HTTP address throws EError with the reason in plain words (never
// curl's numbered message). Header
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
