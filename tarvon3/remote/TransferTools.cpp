#include "TransferTools.h"

#include "SftpFingerprintText.h"
#include "TransferServerPaths.h"
#include "base/Errors.h"
#include "base/HandedOverFile.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

std::atomic<int> GSftpViaCurlAvailable{-1};

std::string ProgramPath(const char* name) {
  const std::string found = FindExecutableOnPath(name);
  return found.empty() ? std::string(name) : found;
}

// curl says of a connection it could not make only "Couldn't connect to
// server"; the system's reason (refused, unreachable, timed out) is what a
// person can act on. The connection is tried once more for it (5 s at most);
// empty where it succeeds now or the name does not resolve.
std::string ConnectFailureReason(const TTransferLocationEntry& location) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int port = location.Port > 0 ? location.Port : DefaultPort(location.Protocol);
  if (::getaddrinfo(TransferToolHost(location.Host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
    return "";
  std::string reason;
  for (addrinfo* at = found; at && reason.empty(); at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        socklen_t size = sizeof error;
        if (::poll(&wait, 1, 5000) <= 0) error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    ::close(fd);
    if (error != 0) reason = std::strerror(error);
  }
  ::freeaddrinfo(found);
  return reason;
}

// A failed connection's line of curl's ("curl: (7) ...") with its reason.
void AddConnectFailureReason(const TTransferLocationEntry& location, std::string& errorOutput) {
  const std::size_t at = errorOutput.find("curl: (7) ");
  if (at == std::string::npos) return;
  const std::string reason = ConnectFailureReason(location);
  if (reason.empty()) return;
  std::size_t end = errorOutput.find_first_of("\r\n", at);
  if (end == std::string::npos) end = errorOutput.size();
  errorOutput.insert(end, " (" + reason + ")");
}

std::string FormatSeconds(const std::string& pattern, std::uint32_t timeoutMs) {
  return ReplaceAll(pattern, "%d", std::to_string(timeoutMs / 1000));
}

// Whether an address is a loopback one or one of this machine's own.
bool IsOwnAddress(const sockaddr* address, const ifaddrs* own) {
  if (address->sa_family == AF_INET) {
    const in_addr ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    if ((ntohl(ip.s_addr) >> 24) == 127) return true;
    for (const ifaddrs* at = own; at; at = at->ifa_next)
      if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET &&
          reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr == ip.s_addr)
        return true;
    return false;
  }
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&ip)) return true;
  for (const ifaddrs* at = own; at; at = at->ifa_next)
    if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET6 &&
        std::memcmp(&reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)->sin6_addr, &ip, sizeof ip) == 0)
      return true;
  return false;
}

// Whether every address the host name has is this machine's. Asked once per
// name in a process: it only chooses how fast a run may go.
bool HostIsThisMachine(const std::string& host) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (const auto found = known.find(host); found != known.end()) return found->second;
  }
  bool own = false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ifaddrs* interfaces = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    if (::getifaddrs(&interfaces) != 0) interfaces = nullptr;
    own = found != nullptr;
    for (const addrinfo* at = found; at && own; at = at->ai_next) own = IsOwnAddress(at->ai_addr, interfaces);
    if (interfaces) ::freeifaddrs(interfaces);
    ::freeaddrinfo(found);
  }
  std::lock_guard<std::mutex> guard(lock);
  known[host] = own;
  return own;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string CurlExecutablePath() { return ProgramPath("curl"); }
std::string PsftpExecutablePath() { return ProgramPath("psftp"); }
std::string PuttygenExecutablePath() { return ProgramPath("puttygen"); }
std::string SshKeyscanExecutablePath() { return ProgramPath("ssh-keyscan"); }
std::string SshKeygenExecutablePath() { return ProgramPath("ssh-keygen"); }
std::string SshExecutablePath() { return ProgramPath("ssh"); }

namespace {

constexpr std::uint32_t kDefaultStallLimitMs = 60000;
constexpr std::uint32_t kDefaultPutBackLimitMs = 15000;
std::atomic<std::uint32_t> GStallLimitMs{kDefaultStallLimitMs};
std::atomic<std::uint32_t> GPutBackLimitMs{kDefaultPutBackLimitMs};

// The bytes a program has read and written so far, through any descriptor
// (/proc/<pid>/io); 0 where that cannot be read.
std::uint64_t ChildIoBytes(pid_t child) {
  std::string text;
  const int fd = ::open(("/proc/" + std::to_string(child) + "/io").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  std::uint64_t bytes = 0;
  for (const std::string& line : Split(text, '\n')) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key != "rchar" && key != "wchar") continue;
    try {
      bytes += std::stoull(Trim(line.substr(colon + 1)));
    } catch (const std::exception&) {
    }
  }
  return bytes;
}

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The bounds living on this thread, the oldest first.
struct TRunBoundsAccess {
  static std::vector<const TRunBounds*>& Living() {
    thread_local std::vector<const TRunBounds*> living;
    return living;
  }
  static std::uint64_t Deadline(const TRunBounds& b) { return b.FDeadline; }
  static std::uint32_t DeadlineMs(const TRunBounds& b) { return b.FDeadlineMs; }
  static const std::string& DeadlineMessage(const TRunBounds& b) { return b.FDeadlineMessage; }
  static const std::function<std::uint64_t()>& Progress(const TRunBounds& b) { return b.FProgress; }
  static bool Watched(const TRunBounds& b) { return b.FWatched; }
  static const std::string& StallMessage(const TRunBounds& b) { return b.FStallMessage; }
  static std::uint32_t SilenceMs(const TRunBounds& b) { return b.FSilenceMs; }
  static bool& Silenced(const TRunBounds& b) { return b.FSilenced; }
  // What a watch of the bounds ends a run with, and after how long: the
  // stall limit (read anew each time), or the bounds' own silence.
  static std::uint32_t WatchMs(const TRunBounds& b) { return b.FWatched ? TransferStallLimitMs() : b.FSilenceMs; }
  static std::string WatchMessage(const TRunBounds& b) {
    return b.FWatched ? FormatSeconds(b.FStallMessage, TransferStallLimitMs())
                      : FormatSeconds(b.FDeadlineMessage, b.FSilenceMs);
  }
};

TRunBounds::TRunBounds(std::uint32_t deadlineMs, std::string deadlineMessage, std::uint32_t silenceMs)
    : FDeadlineMs(deadlineMs), FDeadline(SteadyMs() + deadlineMs), FDeadlineMessage(std::move(deadlineMessage)),
      FSilenceMs(silenceMs) {
  TRunBoundsAccess::Living().push_back(this);
}

TRunBounds::TRunBounds(std::string stallMessage, std::function<std::uint64_t()> progress)
    : FWatched(true), FProgress(std::move(progress)), FStallMessage(std::move(stallMessage)) {
  TRunBoundsAccess::Living().push_back(this);
}

TRunBounds::~TRunBounds() {
  std::vector<const TRunBounds*>& living = TRunBoundsAccess::Living();
  living.erase(std::remove(living.begin(), living.end(), this), living.end());
}

std::string StallWatchMessage() {
  const std::vector<const TRunBounds*>& living = TRunBoundsAccess::Living();
  for (auto it = living.rbegin(); it != living.rend(); ++it)
    if (TRunBoundsAccess::Watched(**it)) return TRunBoundsAccess::StallMessage(**it);
  return "";
}

std::uint32_t TransferStallLimitMs() { return GStallLimitMs.load(); }
void SetTransferStallLimitMs(std::uint32_t ms) { GStallLimitMs = ms > 0 ? ms : kDefaultStallLimitMs; }
std::uint32_t PutBackLimitMs(std::size_t files) {
  return GPutBackLimitMs.load() + static_cast<std::uint32_t>(std::min<std::size_t>(files, 100000) * 100);
}
void SetPutBackLimitMs(std::uint32_t ms) { GPutBackLimitMs = ms > 0 ? ms : kDefaultPutBackLimitMs; }

bool RunProcessCapture(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                       std::string& errorOutput, std::uint32_t timeoutMs, const std::string& input,
                       const std::string& timeoutMessage, const std::vector<int>& inheritFds, int outputFd) {
  output.clear();
  errorOutput.clear();
  TProcessOptions options;
  options.StdIn = input;
  options.StdOutFd = outputFd;
  options.TimeoutMs = timeoutMs > 0 ? static_cast<int>(timeoutMs) : -1;
  options.InheritFds = inheritFds;
  // The bounds of this thread: the earliest deadline, and each stall watch
  // or bound on silence. Under bounds that found the server silent already,
  // nothing more is asked.
  const TRunBounds* deadline = nullptr;
  std::vector<const TRunBounds*> watches;
  for (const TRunBounds* bounds : TRunBoundsAccess::Living()) {
    if (TRunBoundsAccess::Deadline(*bounds) != 0 &&
        (!deadline || TRunBoundsAccess::Deadline(*bounds) < TRunBoundsAccess::Deadline(*deadline)))
      deadline = bounds;
    if (TRunBoundsAccess::Silenced(*bounds)) {
      errorOutput = TRunBoundsAccess::WatchMessage(*bounds);
      return false;
    }
    if (TRunBoundsAccess::Watched(*bounds) || TRunBoundsAccess::SilenceMs(*bounds) > 0) watches.push_back(bounds);
  }
  const std::uint64_t started = SteadyMs();
  if (deadline) {
    const std::uint64_t at = TRunBoundsAccess::Deadline(*deadline);
    if (at <= started) {
      errorOutput = FormatSeconds(TRunBoundsAccess::DeadlineMessage(*deadline), TRunBoundsAccess::DeadlineMs(*deadline));
      return false;
    }
    const std::uint64_t left = at - started;
    if (options.TimeoutMs < 0 || left < static_cast<std::uint64_t>(options.TimeoutMs))
      options.TimeoutMs = static_cast<int>(left);
  }
  const TRunBounds* stalled = nullptr;
  // The last progress of each watch and when it came: a byte on an output,
  // a byte the program read or wrote anywhere (its connection, its files),
  // or a change of what the watch's own progress counts (asked about once a
  // second, as are the program's counters).
  struct TSeen {
    std::uint64_t Value = 0;
    std::uint64_t At = 0;
  };
  std::vector<TSeen> seen(watches.size(), TSeen{0, started});
  std::uint64_t lastAsked = 0;
  if (!watches.empty()) {
    options.Watch = [&, started](pid_t child, std::size_t captured) {
      const std::uint64_t now = SteadyMs();
      if (now >= lastAsked + 1000) {
        lastAsked = now;
        const std::uint64_t moved = captured + ChildIoBytes(child);
        for (std::size_t i = 0; i < watches.size(); ++i) {
          const auto& progress = TRunBoundsAccess::Progress(*watches[i]);
          const std::uint64_t value = moved + (progress ? progress() : 0);
          if (value != seen[i].Value) seen[i] = {value, now};
        }
      }
      for (std::size_t i = 0; i < watches.size(); ++i)
        if (now - seen[i].At >= TRunBoundsAccess::WatchMs(*watches[i])) {
          stalled = watches[i];
          return true;
        }
      return false;
    };
  }
  const TProcessResult result = RunProcess(program, arguments, options);
  output = result.StdOut;
  errorOutput = result.StdErr;
  if (stalled) {
    errorOutput = TRunBoundsAccess::WatchMessage(*stalled);
    if (!TRunBoundsAccess::Watched(*stalled)) TRunBoundsAccess::Silenced(*stalled) = true;
    return false;
  }
  if (result.TimedOut) {
    if (deadline && SteadyMs() >= TRunBoundsAccess::Deadline(*deadline))
      errorOutput = FormatSeconds(TRunBoundsAccess::DeadlineMessage(*deadline), TRunBoundsAccess::DeadlineMs(*deadline));
    else if (Trim(errorOutput).empty())
      errorOutput = FormatSeconds(timeoutMessage, timeoutMs);
    return false;
  }
  return result.ExitCode == 0;
}

namespace {
// The address part of a bare IPv6 host (its zone id aside) reads as one.
bool IsIpv6Address(const std::string& bare) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, bare.substr(0, bare.find('%')).c_str(), &address) == 1;
}
}  // namespace

std::string TransferToolHost(const std::string& host) {
  std::string bare = Trim(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bare.find(':') == std::string::npos) return Trim(host);
  const std::size_t zone = bare.find("%25");
  if (zone != std::string::npos) bare.replace(zone, 3, "%");
  return bare;
}

std::string TransferUrlHost(const std::string& host) {
  std::string bare = TransferToolHost(host);
  if (bare.find(':') == std::string::npos) return bare;
  const std::size_t zone = bare.find('%');
  if (zone != std::string::npos) bare.replace(zone, 1, "%25");
  return "[" + bare + "]";
}

void CheckTransferEndpoint(const TTransferLocationEntry& location) {
  const std::string host = Trim(location.Host);
  const std::string user = Trim(location.UserName);
  if (StartsWith(host, "-")) throw EError("The host name cannot begin with \"-\".");
  if (StartsWith(user, "-")) throw EError("The user name cannot begin with \"-\".");
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '"')
      throw EError("The host name \"" + host + "\" contains characters a host name cannot hold.");
  // "h:2222" or "[h]" would make another URL and another server's name for
  // ssh; an IPv6 address is written with or without its brackets.
  const std::string bare = TransferToolHost(host);
  if (host.find_first_of(":[]") != std::string::npos && !IsIpv6Address(bare))
    throw EError("The host name \"" + host + "\" is neither a host name nor an IPv6 address: a port goes into the "
                 "Port field.");
  for (char c : user)
    if (c == '\n' || c == '\r' || c == '\0') throw EError("The user name cannot hold line breaks.");
}

bool CurlSupportsSftp() {
  const int known = GSftpViaCurlAvailable.load();
  if (known >= 0) return known == 1;
  std::string output, error;
  if (!RunProcessCapture(CurlExecutablePath(), {"--version"}, output, error, 0)) {
    GSftpViaCurlAvailable = 0;
    return false;
  }
  const bool sftp = ContainsIgnoreCase(output, " sftp ") || ContainsIgnoreCase(output, "Protocols: sftp ") ||
                    (ContainsIgnoreCase(output, "Protocols:") && ContainsIgnoreCase(output, " sftp"));
  GSftpViaCurlAvailable = sftp ? 1 : 0;
  return sftp;
}

void OverrideCurlSftpSupport(int value) { GSftpViaCurlAvailable = value; }

namespace {
// "-q" first: a ~/.curlrc must not add options to these runs.
const std::vector<std::string> kCurlRunArguments = {"-q", "--silent", "--show-error"};
}  // namespace

std::vector<std::string> BuildCurlBaseArguments(const TTransferLocationEntry& location) {
  std::vector<std::string> args = kCurlRunArguments;
  if (!CurlCredentialConfig(location).empty()) args.insert(args.end(), {"--config", "-"});
  const std::vector<std::string> operation = CurlOperationArguments(location);
  args.insert(args.end(), operation.begin(), operation.end());
  return args;
}

std::vector<std::string> CurlOperationArguments(const TTransferLocationEntry& location) {
  // Each operation of a run: a local name given to --upload-file may hold
  // "{a,b}" or "[1-2]", which curl would otherwise expand into other files'
  // names (URLs are percent-encoded and hold no such characters).
  std::vector<std::string> args = {"--globoff"};
  const bool sftp = location.Protocol == TTransferLocationProtocol::tlpSFTP;
  if (sftp && !Trim(location.PrivateKeyPath).empty()) args.insert(args.end(), {"--key", Trim(location.PrivateKeyPath)});
  // PASV before EPSV (curl still uses EPSV on IPv6, where PASV cannot work).
  // Either may keep curl waiting a second before the data connection where
  // the server answers at once: see CurlPromptDataConnectionArguments.
  if (!sftp && location.PassiveMode) args.insert(args.end(), {"--ftp-pasv", "--disable-epsv"});
  if (location.AllowInsecure) args.push_back("--insecure");
  return args;
}

std::vector<std::string> CurlPromptDataConnectionArguments(const TTransferLocationEntry& location) {
  if (location.Protocol != TTransferLocationProtocol::tlpFTP || !HostIsThisMachine(TransferToolHost(location.Host)))
    return {};
  return {"--quote", "NOOP"};
}

std::string CurlCredentialConfig(const TTransferLocationEntry& location) {
  std::string config;
  const std::string user = Trim(location.UserName);
  if (!user.empty()) config += "user = " + CurlConfigQuoted(user + ":" + location.Password) + "\n";
  if (location.Protocol == TTransferLocationProtocol::tlpSFTP && !Trim(location.PrivateKeyPath).empty() &&
      !location.PrivateKeyPassphrase.empty())
    config += "pass = " + CurlConfigQuoted(location.PrivateKeyPassphrase) + "\n";
  return config;
}

std::vector<std::string> CurlHostKeyArguments(const std::string& fingerprint) {
  const std::string sha = ParseSha256Fingerprint(fingerprint);
  if (!sha.empty()) return {"--hostpubsha256", sha.substr(7)};
  // An MD5 fingerprint: sixteen bytes in hexadecimal, with or without colons.
  std::string text = Trim(fingerprint);
  if (StartsWithIgnoreCase(text, "MD5:")) text = text.substr(4);
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!IsHexDigit(c)) return {};
    hex += c;
  }
  if (hex.size() == 32) return {"--hostpubmd5", ToLowerAscii(hex)};
  return {};
}

bool RunCurl(const TTransferLocationEntry& location, const std::vector<std::string>& arguments, std::string& output,
             std::string& errorOutput, std::uint32_t timeoutMs, const std::vector<int>& handedFds, int outputFd) {
  if (RunProcessCapture(CurlExecutablePath(), arguments, output, errorOutput, timeoutMs,
                        CurlCredentialConfig(location), "The remote connection timed out after %d seconds.", handedFds,
                        outputFd))
    return true;
  AddConnectFailureReason(location, errorOutput);
  return false;
}

bool RunCurlOperations(const TTransferLocationEntry& location, const std::vector<std::vector<std::string>>& operations,
                       std::string& output, std::string& errorOutput, std::uint32_t timeoutMs,
                       const std::vector<int>& handedFds) {
  const std::vector<std::string> operation = CurlOperationArguments(location);
  const std::string credentials = CurlCredentialConfig(location);
  // The configuration is read where each "--config" stands between two
  // operations: its "next" line ends the one before there, so the
  // credentials before it belong to that one and those after it, with the
  // arguments that follow on the command line, to the next. curl opens the
  // file anew each time, from its start.
  const THandedOverFile config("tarvon3-curl-config", credentials + "next\n" + credentials);
  std::vector<std::string> args = kCurlRunArguments;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (i > 0) args.insert(args.end(), {"--config", config.Path()});
    args.insert(args.end(), operation.begin(), operation.end());
    args.insert(args.end(), operations[i].begin(), operations[i].end());
  }
  // A single operation takes its credentials on standard input.
  const bool single = operations.size() < 2;
  if (single && !credentials.empty()) args.insert(args.begin() + kCurlRunArguments.size(), {"--config", "-"});
  std::vector<int> handed = handedFds;
  if (!single) handed.push_back(config.Fd());
  if (RunProcessCapture(CurlExecutablePath(), args, output, errorOutput, timeoutMs, single ? credentials : "",
                        "The remote connection timed out after %d seconds.", handed))
    return true;
  AddConnectFailureReason(location, errorOutput);
  return false;
}

std::string RemoteUrl(const TTransferLocationEntry& location, const std::string& remotePath, bool directoryHint) {
  std::string url = ProtocolScheme(location.Protocol) + "://" + TransferUrlHost(location.Host);
  if (location.Port > 0) url += ":" + std::to_string(location.Port);
  std::string path = NormalizeRemotePathText(remotePath);
  if (path.empty() || path[0] != '/') path = "/" + path;
  url += PercentEncode(path, true);
  if (directoryHint && !EndsWith(url, "/")) url += "/";
  return url;
}

}  // namespace tarvon::t3
