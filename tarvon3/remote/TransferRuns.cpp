#include "TransferRuns.h"

#include "SftpFingerprintText.h"
#include "SftpHostKeys.h"
#include "TransferKeys.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/HandedOverFile.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace tarvon::t3 {

namespace {

// The key a run pins: the trusted one, else (only where the location allows
// it) the one the server shows now; empty when neither.
std::string PinnedFingerprint(const TTransferLocationEntry& location) {
  std::string fingerprint = Trim(location.HostKeyFingerprint);
  if (fingerprint.empty() && location.AllowInsecure) {
    std::string error;
    if (!TryFetchSftpHostKeyFingerprint(location, fingerprint, error)) fingerprint.clear();
  }
  return fingerprint;
}

// The kept fingerprint that last let curl in, per server: curl pins one key
// and the server shows it one type of several.
std::mutex GCurlPinLock;
std::map<std::string, std::string> GCurlPins;

bool IsHostKeyMismatch(const std::string& error) {
  return ContainsIgnoreCase(error, "mismatch") && ContainsIgnoreCase(error, "fingerprint");
}

}  // namespace

bool IsSftpLocation(const TTransferLocationEntry& location) {
  return location.Protocol == TTransferLocationProtocol::tlpSFTP;
}

// Server paths become FTP commands and psftp batch lines: a line break in
// one would start a command of its own.
void RequireSingleLine(const std::string& path) {
  if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EError("The remote path cannot hold line breaks.");
}

void RequireNameReadableFromListing(const std::string& path, bool folder) {
  if (path.find_first_of("\r\n") == std::string::npos) return;
  throw EError(std::string("Could not download remote ") + (folder ? "folder" : "file") + ": \"" + SanitizeUtf8(path) +
               "\" could not be read safely from the server's listing (its name holds a line break), so it was "
               "left where it was and not copied.");
}

std::string TransferServerId(const TTransferLocationEntry& location) {
  return Trim(location.Host) + ":" + std::to_string(location.Port > 0 ? location.Port : DefaultPort(location.Protocol));
}

std::string RemoteWorkingFolder(const TTransferLocationEntry& location) { return NormalizeRootPath(location.RootPath); }

// psftp's ls, rm, rmdir and mv read their server path as a wildcard
// pattern, in which a backslash escapes the next character: a backslash,
// "*", "?", "[" or "]" of a name is escaped so that the pattern names that
// one item. (get and mkdir take their path as it stands.)
std::string PsftpPatternEscaped(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool UsesCurlRoute(const TTransferLocationEntry& location) {
  if (!IsSftpLocation(location)) return true;
  const std::string fingerprint = Trim(location.HostKeyFingerprint);
  // curl checks only SHA-256 and MD5 digests; other forms psftp reads.
  if (!fingerprint.empty() && CurlHostKeyArguments(fingerprint).empty()) return false;
  // An RSA key signs in only through psftp (where psftp is installed).
  if (IsRsaKeyLocation(location) && !FindExecutableOnPath("psftp").empty()) return false;
  return CurlSupportsSftp();
}

void RemoveLeftPsftpSecretFiles() { RemoveStaleTempEntries("tarvon3-psftp-", 60); }

std::string PsftpQuoted(const std::string& path) {
  RequireSingleLine(path);
  return "\"" + ReplaceAll(path, "\"", "\"\"") + "\"";
}

std::string PsftpPatternQuoted(const std::string& path) { return PsftpQuoted(PsftpPatternEscaped(path)); }

bool RunCurlOnLocation(const TTransferLocationEntry& location, const std::vector<std::string>& extra,
                       const std::string& url, std::string& output, std::string& error, std::uint32_t timeoutMs,
                       const std::vector<std::string>& second, int outputFd) {
  std::vector<std::vector<std::string>> operations = {extra};
  operations[0].push_back(url);
  if (!second.empty()) operations.push_back(second);
  return RunCurlOperationsOnLocation(location, operations, output, error, timeoutMs, outputFd);
}

bool RunCurlOperationsOnLocation(const TTransferLocationEntry& location,
                                 const std::vector<std::vector<std::string>>& operations, std::string& output,
                                 std::string& error, std::uint32_t timeoutMs, int outputFd) {
  if (outputFd >= 0 && operations.size() != 1) throw EError("A run of several operations has no one output.");
  CheckTransferEndpoint(location);
  // A key curl cannot read (PuTTY's form) is converted for this call's runs.
  const TKeyForRun key(location, TKeyReader::Curl);
  const TTransferLocationEntry keyed = key.For(location);
  const auto run = [&](const std::vector<std::string>& pin) {
    bool ok = false;
    if (operations.size() == 1) {
      std::vector<std::string> args = BuildCurlBaseArguments(keyed);
      args.insert(args.end(), pin.begin(), pin.end());
      args.insert(args.end(), operations[0].begin(), operations[0].end());
      ok = RunCurl(keyed, args, output, error, timeoutMs, key.HandedFds(), outputFd);
    } else {
      std::vector<std::vector<std::string>> pinned;
      for (const std::vector<std::string>& operation : operations) {
        pinned.push_back(pin);
        pinned.back().insert(pinned.back().end(), operation.begin(), operation.end());
      }
      ok = RunCurlOperations(keyed, pinned, output, error, timeoutMs, key.HandedFds());
    }
    // A sign-in refused where the key itself is at fault names the key.
    if (!ok && IsSftpLocation(location) && error.find("curl: (67) ") != std::string::npos)
      if (const std::string problem = CurlKeyProblem(location); !problem.empty()) error = problem;
    return ok;
  };
  if (!IsSftpLocation(location)) return run({});
  // Each kept fingerprint in turn, the one that served last first: a
  // mismatch ends at the host-key check, before anything is sent, so the
  // next one may be tried. None that fits refuses the run.
  std::vector<std::string> candidates = HostKeyFingerprints(PinnedFingerprint(location));
  const std::string server = TransferServerId(location);
  {
    std::lock_guard<std::mutex> guard(GCurlPinLock);
    const auto last = std::find(candidates.begin(), candidates.end(), GCurlPins[server]);
    if (last != candidates.end()) std::rotate(candidates.begin(), last, last + 1);
  }
  output.clear();
  error = NO_TRUSTED_HOST_KEY_TEXT;
  for (const std::string& candidate : candidates) {
    const std::vector<std::string> pin = CurlHostKeyArguments(candidate);
    if (pin.empty()) continue;
    if (run(pin)) {
      std::lock_guard<std::mutex> guard(GCurlPinLock);
      GCurlPins[server] = candidate;
      return true;
    }
    if (!IsHostKeyMismatch(error)) return false;
  }
  return false;
}

bool RunPsftpBatch(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                   std::string& output, std::string& errorOutput, bool verbose, std::uint32_t timeoutMs,
                   bool keepGoing, std::string* protocolLog) {
  output.clear();
  errorOutput.clear();
  CheckTransferEndpoint(location);
  const std::string fingerprint = PinnedFingerprint(location);
  if (fingerprint.empty()) {
    errorOutput = NO_TRUSTED_HOST_KEY_TEXT;
    return false;
  }
  // The batch, the password and a converted key reach psftp as files without
  // a name: nothing of them outlives the run, however it ends.
  std::string script;
  for (const std::string& command : commands) script += command + "\n";
  const THandedOverFile batch("tarvon3-psftp", script);
  std::vector<int> handed = {batch.Fd()};
  std::vector<std::string> args = {"-batch"};
  if (verbose) args.push_back("-v");
  if (keepGoing) args.push_back("-be");
  const int port = location.Port > 0 ? location.Port : DefaultPort(location.Protocol);
  args.insert(args.end(), {"-P", std::to_string(port), "-l", Trim(location.UserName)});
  // psftp accepts any of the keys named: each type the server may show it.
  for (const std::string& one : HostKeyFingerprints(fingerprint)) args.insert(args.end(), {"-hostkey", one});
  std::optional<THandedOverFile> password;
  if (!location.Password.empty()) {
    password.emplace("tarvon3-psftp-pass", location.Password + "\n");
    args.insert(args.end(), {"-pwfile", password->Path()});
    handed.push_back(password->Fd());
  }
  // psftp reads only PuTTY's own keys, and none protected by a passphrase
  // in batch mode: another is converted for this run.
  const TKeyForRun key(location, TKeyReader::Psftp);
  if (!key.None()) {
    args.insert(args.end(), {"-i", key.Path()});
    for (const int fd : key.HandedFds()) handed.push_back(fd);
  }
  // The log blanks the password psftp sends, and lives only in this run's
  // memory like the rest.
  std::optional<THandedOverFile> log;
  if (protocolLog) {
    log.emplace("tarvon3-psftp-log");
    args.insert(args.end(), {"-sshlog", log->Path(), "-logoverwrite"});
    handed.push_back(log->Fd());
  }
  args.insert(args.end(), {"-b", batch.Path(), TransferToolHost(location.Host)});
  const bool ok = RunProcessCapture(PsftpExecutablePath(), args, output, errorOutput, timeoutMs, "",
                                    "The SFTP connection timed out after %d seconds.", handed);
  if (log) *protocolLog = log->ReadAll();
  return ok;
}

}  // namespace tarvon::t3
