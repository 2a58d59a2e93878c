#include "TransferRuns.h"

#include "SftpFingerprintText.h"
#include "SftpHostKeys.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/HandedOverFile.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <fstream>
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

bool IsPuttyKeyFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head(20, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  return StartsWith(head, "PuTTY-User-Key-File-");
}

// psftp reads only PuTTY's own key files. Another key (an OpenSSH one) is
// converted by puttygen for one run, with no passphrase, since psftp cannot
// be given one in batch mode: the unprotected copy, and the passphrase that
// opens the original, live only in files without a name (HandedOverFile.h),
// so a kill at any point leaves neither on a disk.
THandedOverFile PuttyKeyForRun(const TTransferLocationEntry& location) {
  const std::string key = Trim(location.PrivateKeyPath);
  THandedOverFile converted("tarvon3-psftp-key");
  // An empty new passphrase leaves the copy unencrypted, so batch mode can use it.
  std::vector<std::string> args = {key, "-O", "private", "-o", converted.Path(), "--new-passphrase", "/dev/null"};
  std::vector<int> handed = {converted.Fd()};
  std::optional<THandedOverFile> passphrase;
  if (!location.PrivateKeyPassphrase.empty()) {
    passphrase.emplace("tarvon3-psftp-phrase", location.PrivateKeyPassphrase + "\n");
    args.insert(args.end(), {"--old-passphrase", passphrase->Path()});
    handed.push_back(passphrase->Fd());
  }
  std::string output, error;
  if (!RunProcessCapture(PuttygenExecutablePath(), args, output, error, 60000, "",
                         "The key conversion timed out after %d seconds.", handed))
    throw EError("psftp needs a PuTTY private key (.ppk), and puttygen could not convert the key \"" + key +
                 "\": " + TransferErrorText(error, output));
  return converted;
}

}  // namespace

bool IsSftpLocation(const TTransferLocationEntry& location) {
  return location.Protocol == TTransferLocationProtocol::tlpSFTP;
}

// curl adds advice about TLS certificates below its one-line message.
std::string TransferErrorText(const std::string& error, const std::string& output) {
  std::string text = Trim(error);
  if (StartsWith(text, "curl: (")) text = Trim(text.substr(0, text.find_first_of("\r\n")));
  return text.empty() ? Trim(output) : text;
}

// curl names only the number of an FTP server's refusal ("QUOT command
// failed with 550"); the server's own words are in curl's account of the
// session (--verbose), which holds the sign-in too, so only the server's last
// refusing reply is taken from it, and curl's own line where there is none.
std::string FtpCommandFailureText(const std::string& verbose) {
  std::string curlLine, reply;
  for (const std::string& raw : Split(ReplaceAll(verbose, "\r", ""), '\n')) {
    if (StartsWith(raw, "curl: (")) curlLine = Trim(raw);
    else if (raw.size() > 5 && StartsWith(raw, "< ") && (raw[2] == '4' || raw[2] == '5')) reply = raw.substr(2);
  }
  if (curlLine.find("QUOT command failed") == std::string::npos || reply.empty())
    return curlLine.empty() ? "Unknown FTP error." : curlLine;
  std::string text;
  for (const char c : reply)
    if (static_cast<unsigned char>(c) >= ' ' && c != 0x7f) text += c;
  return SanitizeUtf8(Trim(text.substr(0, 300)));
}

// psftp writes only its sign-in line ("Using username ...") to its error
// stream when a command fails; the command's own reason is the last line of
// its output, since a batch stops at the first failure.
std::string PsftpErrorText(const std::string& error, const std::string& output) {
  std::string own;
  for (const std::string& line : Split(ReplaceAll(error, "\r", ""), '\n')) {
    const std::string text = Trim(line);
    if (text.empty() || StartsWith(text, "Using username ")) continue;
    own += (own.empty() ? "" : " ") + text;
  }
  if (!own.empty()) return own;
  const std::vector<std::string> lines = Split(ReplaceAll(output, "\r", ""), '\n');
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (!Trim(*line).empty()) return Trim(*line);
  return TransferErrorText(error, output);
}

// Server paths become FTP commands and psftp batch lines: a line break in
// one would start a command of its own.
void RequireSingleLine(const std::string& path) {
  if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EError("The remote path cannot hold line breaks.");
}

std::string TransferServerId(const TTransferLocationEntry& location) {
  return Trim(location.Host) + ":" + std::to_string(location.Port > 0 ? location.Port : DefaultPort(location.Protocol));
}

std::string NotReachedReason(const std::string& text) {
  if (StartsWith(text, "curl: (7) ")) {
    // AddConnectFailureReason put the system's own reason in brackets last.
    const std::size_t open = text.rfind(" (");
    if (EndsWith(text, ")") && open != std::string::npos) return text.substr(open + 2, text.size() - open - 3);
    return text.substr(10);
  }
  if (StartsWith(text, "curl: (6) ")) return text.substr(10);
  if (!StartsWith(text, "FATAL ERROR: ")) return "";
  const std::string own = StartsWith(text, "FATAL ERROR: Network error: ") ? text.substr(28) : text.substr(13);
  for (const char* reason :
       {"Connection refused", "Connection timed out", "No route to host", "Network is unreachable", "Host does not exist"})
    if (text.find(reason) != std::string::npos) return own;
  return "";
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
                       const std::vector<std::string>& second) {
  std::vector<std::vector<std::string>> operations = {extra};
  operations[0].push_back(url);
  if (!second.empty()) operations.push_back(second);
  return RunCurlOperationsOnLocation(location, operations, output, error, timeoutMs);
}

bool RunCurlOperationsOnLocation(const TTransferLocationEntry& location,
                                 const std::vector<std::vector<std::string>>& operations, std::string& output,
                                 std::string& error, std::uint32_t timeoutMs) {
  CheckTransferEndpoint(location);
  const auto run = [&](const std::vector<std::string>& pin) {
    if (operations.size() == 1) {
      std::vector<std::string> args = BuildCurlBaseArguments(location);
      args.insert(args.end(), pin.begin(), pin.end());
      args.insert(args.end(), operations[0].begin(), operations[0].end());
      return RunCurl(location, args, output, error, timeoutMs);
    }
    std::vector<std::vector<std::string>> pinned;
    for (const std::vector<std::string>& operation : operations) {
      pinned.push_back(pin);
      pinned.back().insert(pinned.back().end(), operation.begin(), operation.end());
    }
    return RunCurlOperations(location, pinned, output, error, timeoutMs);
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
  std::optional<THandedOverFile> convertedKey;
  if (!Trim(location.PrivateKeyPath).empty()) {
    std::string key = Trim(location.PrivateKeyPath);
    if (!IsPuttyKeyFile(key)) {
      convertedKey.emplace(PuttyKeyForRun(location));
      key = convertedKey->Path();
      handed.push_back(convertedKey->Fd());
    }
    args.insert(args.end(), {"-i", key});
  }
  // The log blanks the password psftp sends, and lives only in this run's
  // memory like the rest.
  std::optional<THandedOverFile> log;
  if (protocolLog) {
    log.emplace("tarvon3-psftp-log");
    args.insert(args.end(), {"-sshlog", log->Path(), "-logoverwrite"});
    handed.push_back(log->Fd());
  }
  args.insert(args.end(), {"-b", batch.Path(), Trim(location.Host)});
  const bool ok = RunProcessCapture(PsftpExecutablePath(), args, output, errorOutput, timeoutMs, "",
                                    "The SFTP connection timed out after %d seconds.", handed);
  if (log) *protocolLog = log->ReadAll();
  return ok;
}

}  // namespace tarvon::t3
