#include "HttpsClient.h"

#include "Errors.h"
#include "FileIo.h"
#include "Process.h"
#include "ServiceText.h"
#include "Strings.h"
#include "TempFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

// A file of the request's own for curl to read or write: it has no name, so
// it goes with this process however the process ends (a person's file sent to
// a service, or the service's answer, never stays behind in the temporary
// folder), and curl reaches it through the descriptor it inherits.
class TUnnamedFile {
public:
  TUnnamedFile() : FFd(OpenUnnamedTempFile(PrivateTempDir())) {}
  ~TUnnamedFile() { ::close(FFd); }
  TUnnamedFile(const TUnnamedFile&) = delete;
  TUnnamedFile& operator=(const TUnnamedFile&) = delete;
  int Fd() const { return FFd; }
  // The name curl opens it by (a fresh opening, from its start).
  std::string Path() const { return "/dev/fd/" + std::to_string(FFd); }
  std::int64_t Size() const {
    struct stat st {};
    return ::fstat(FFd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }
  std::string ReadAll(const std::string& what) const {
    std::string bytes(static_cast<std::size_t>(Size()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(FFd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EError("Cannot read " + what + ": " + Reason());
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  }

private:
  int FFd;
};

// What went wrong, in plain words, for curl's exit codes that a person meets;
// curl's own text (without its "curl: (n)" prefix) for the rest.
std::string CurlFailureText(int exitCode, std::string reason, const THttpsRequest& request) {
  switch (exitCode) {
    case 6: return "The server's address could not be found. Check the address and the network connection.";
    case 7: return "The server could not be reached. Check the address and the network connection.";
    case 28:
      return "The server did not answer for " + std::to_string(request.IdleTimeoutSeconds) +
             (request.IdleTimeoutSeconds == 1 ? " second" : " seconds") + "; the request was stopped.";
    case 35: return "A secure connection to the server could not be set up.";
    case 47: return "The server redirected the request too many times.";
    case 51:
    case 60: return "The server's certificate was not accepted; the connection is not safe.";
    case 52: return "The server closed the connection without answering.";
    case 55:
    case 56: return "The connection to the server broke during the request.";
    default: break;
  }
  if (StartsWith(reason, "curl: ")) reason = reason.substr(6);
  if (StartsWith(reason, "(")) {
    const std::size_t close = reason.find(") ");
    if (close != std::string::npos) reason = reason.substr(close + 2);
  }
  // curl repeats what the server said (a reason, a header), which may be of any length.
  return reason.empty() ? "The HTTPS request failed (curl exit code " + std::to_string(exitCode) + ")."
                        : ServiceMessageText(reason);
}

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
      response.StatusText = second == std::string::npos ? "" : ServiceMessageText(rest.substr(second + 1));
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
  const bool plain = request.AllowPlainHttp && StartsWithIgnoreCase(request.Url, "http://");
  if (!StartsWithIgnoreCase(request.Url, "https://") && !plain)
    throw EError("Only HTTPS addresses are allowed: " + request.Url);
  const std::string curl = FindExecutableOnPath("curl");
  if (curl.empty()) throw EError("curl was not found on PATH; it is needed for HTTPS requests.");
  const TUnnamedFile body, headers, output;
  const std::string bodyPath = body.Path();
  const std::string headerPath = headers.Path();
  const std::string outputPath = request.OutputFile.empty() ? output.Path() : request.OutputFile;
  const std::string method = ToUpperAscii(Trim(request.Method));
  // curl's upload names the object after the local file when the URL ends
  // in "/" (an S3 folder marker); such a body goes as data instead.
  const std::string urlPath = request.Url.substr(0, request.Url.find('?'));
  const bool streamsUpload = !request.UploadFile.empty() && !EndsWith(urlPath, "/");
  const bool sendsBody = !streamsUpload && method != "GET" && method != "DELETE" && method != "HEAD";
  if (sendsBody && request.UploadFile.empty()) WriteAll(body.Fd(), request.Body, "the request");

  std::string config;
  // Paths go as their bytes (CurlConfigQuoted escapes a line break; a
  // header value never spans lines, so CurlQuoted drops one).
  config += "url = " + CurlConfigQuoted(request.Url) + "\n";
  if (method != "GET") config += "request = " + CurlQuoted(method) + "\n";
  if (sendsBody)
    config += "data-binary = " + CurlConfigQuoted("@" + (request.UploadFile.empty() ? bodyPath : request.UploadFile)) + "\n";
  if (streamsUpload) config += "upload-file = " + CurlConfigQuoted(request.UploadFile) + "\n";
  for (const auto& [name, value] : request.Headers) config += "header = " + CurlQuoted(name + ": " + value) + "\n";
  // globoff: "{a,b}" and "[1-2]" in a local file's name are part of it, not a pattern.
  config += "silent\nshow-error\nlocation\npath-as-is\ngloboff\n";
  config += plain ? "proto = \"=http,https\"\nproto-redir = \"=http,https\"\n" : "proto = \"=https\"\nproto-redir = \"=https\"\n";
  config += "dump-header = " + CurlConfigQuoted(headerPath) + "\n";
  config += "output = " + CurlConfigQuoted(outputPath) + "\n";
  if (request.IdleTimeoutSeconds > 0) {
    const std::string seconds = std::to_string(request.IdleTimeoutSeconds);
    config += "connect-timeout = " + seconds + "\nspeed-limit = 1\nspeed-time = " + seconds + "\n";
  }
  // curl refuses an answer whose announced length is too large; one sent
  // without a length is watched as it grows and cut off.
  if (request.MaxBodyBytes > 0) config += "max-filesize = " + std::to_string(request.MaxBodyBytes) + "\n";
  auto outputTooLarge = [&] {
    struct stat st {};
    if (request.MaxBodyBytes <= 0) return false;
    if (request.OutputFile.empty()) return output.Size() > request.MaxBodyBytes;
    return ::stat(outputPath.c_str(), &st) == 0 && st.st_size > request.MaxBodyBytes;
  };
  bool tooLarge = false;
  TProcessOptions options;
  options.StdIn = config;
  options.InheritFds = {body.Fd(), headers.Fd(), output.Fd()};
  options.Abort = [&] {
    if (request.Cancelled && request.Cancelled()) return true;
    tooLarge = outputTooLarge();
    return tooLarge;
  };
  // "-q" first: a person's ~/.curlrc must not change where secrets go.
  const TProcessResult run = RunProcess(curl, {"-q", "-K", "-"}, options);
  if (run.Aborted && !tooLarge) throw EError("The request was cancelled.");
  // A fast answer may be complete before it is next looked at.
  tooLarge = tooLarge || outputTooLarge();
  if (tooLarge || run.ExitCode == 63)
    throw EError("The answer was larger than " + std::to_string(request.MaxBodyBytes / 1048576) +
                 " MB, the most that is accepted; it was not read.");
  if (run.ExitCode != 0) throw EError(CurlFailureText(run.ExitCode, Trim(run.StdErr), request));
  THttpsResponse response;
  ParseHttpHeaderDump(headers.ReadAll("the answer's headers"), response);
  if (request.OutputFile.empty()) response.Body = output.ReadAll("the answer");
  return response;
}

}  // namespace tarvon
