#include "TransferCommands.h"

#include "PsftpProtocolLog.h"
#include "SftpHostKeys.h"
#include "TransferExactTimes.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/HandedOverFile.h"
#include "base/LocalNames.h"
#include "base/DownloadFolders.h"
#include "base/PartFile.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

// Files per run of a batch: enough to spread one sign-in over many files,
// few enough to keep a command line far below the system's limit.
constexpr std::size_t kFilesPerRun = 200;

const char* const kNoTrustedHostKey =
    "no trusted host key is configured. Enter the server host key fingerprint in the SFTP configuration, or enable "
    "\"Allow insecure or unverified remote connections\" so Tarvon can fetch it automatically.";

bool IsSftp(const TTransferLocationEntry& location) {
  return location.Protocol == TTransferLocationProtocol::tlpSFTP;
}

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

// curl adds advice about TLS certificates below its one-line message.
std::string ErrorText(const std::string& error, const std::string& output) {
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
  return ErrorText(error, output);
}

// The system's reason why a failed run never connected to the server, from
// its error: curl's failure to resolve the host or to connect (which a run
// that lost its connection later does not give: curl keeps the one it
// made), psftp's network error before its session began. "" for any other
// failure.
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

// Server paths become FTP commands and psftp batch lines: a line break in
// one would start a command of its own.
void RequireSingleLine(const std::string& path) {
  if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EError("The remote path cannot hold line breaks.");
}

// The kept fingerprint that last let curl in, per server: curl pins one key
// and the server shows it one type of several.
std::mutex GCurlPinLock;
std::map<std::string, std::string> GCurlPins;

std::string ServerId(const TTransferLocationEntry& location) {
  return Trim(location.Host) + ":" + std::to_string(location.Port > 0 ? location.Port : DefaultPort(location.Protocol));
}

bool IsHostKeyMismatch(const std::string& error) {
  return ContainsIgnoreCase(error, "mismatch") && ContainsIgnoreCase(error, "fingerprint");
}

// One curl run of the operation extra + url, and of second after it when
// that is not empty (its own options and URLs).
bool CurlRun(const TTransferLocationEntry& location, const std::vector<std::string>& extra, const std::string& url,
             std::string& output, std::string& error, std::uint32_t timeoutMs,
             const std::vector<std::string>& second = {}) {
  CheckTransferEndpoint(location);
  const auto run = [&](const std::vector<std::string>& pin) {
    std::vector<std::string> first = extra;
    first.insert(first.end(), pin.begin(), pin.end());
    first.push_back(url);
    if (second.empty()) {
      std::vector<std::string> args = BuildCurlBaseArguments(location);
      args.insert(args.end(), first.begin(), first.end());
      return RunCurl(location, args, output, error, timeoutMs);
    }
    std::vector<std::string> next = pin;
    next.insert(next.end(), second.begin(), second.end());
    return RunCurlPair(location, first, next, output, error, timeoutMs);
  };
  if (!IsSftp(location)) return run({});
  // Each kept fingerprint in turn, the one that served last first: a
  // mismatch ends at the host-key check, before anything is sent, so the
  // next one may be tried. None that fits refuses the run.
  std::vector<std::string> candidates = HostKeyFingerprints(PinnedFingerprint(location));
  const std::string server = ServerId(location);
  {
    std::lock_guard<std::mutex> guard(GCurlPinLock);
    const auto last = std::find(candidates.begin(), candidates.end(), GCurlPins[server]);
    if (last != candidates.end()) std::rotate(candidates.begin(), last, last + 1);
  }
  output.clear();
  error = kNoTrustedHostKey;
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

std::string WorkingFolder(const TTransferLocationEntry& location) { return NormalizeRootPath(location.RootPath); }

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


// SFTP server commands take their paths in double quotes; curl reads a
// backslash escape inside them, psftp a doubled quote (and, in a pattern,
// the escapes above).
std::string SftpQuoted(const TTransferLocationEntry& location, const std::string& path, bool pattern = false) {
  RequireSingleLine(path);
  if (!UsesCurlRoute(location)) return pattern ? PsftpPatternQuoted(path) : PsftpQuoted(path);
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A listing without a trusted key asks the person first; an approved key is
// stored and used for this listing.
void TrustHostKeyForListing(TTransferLocationEntry& copy) {
  if (!Trim(copy.HostKeyFingerprint).empty()) return;
  std::string fingerprint;
  if (AskToTrustAndStoreSftpHostKey(copy, fingerprint)) {
    copy.HostKeyFingerprint = fingerprint;
    return;
  }
  if (!copy.AllowInsecure) throw EError(std::string("Could not list SFTP location: ") + kNoTrustedHostKey);
}

// extra: batch lines run after the listing, in the same session.
std::string ListViaPsftp(TTransferLocationEntry copy, const std::string& folder,
                         const std::vector<std::string>& extra = {}, std::string* protocolLog = nullptr) {
  TrustHostKeyForListing(copy);
  std::vector<std::string> commands = {"cd " + PsftpQuoted(WorkingFolder(copy)),
                                       "ls " + PsftpPatternQuoted(NormalizeRemotePathText(folder))};
  commands.insert(commands.end(), extra.begin(), extra.end());
  std::string output, error;
  bool ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS, false, protocolLog);
  if (ok) return output;
  if (Trim(copy.HostKeyFingerprint).empty()) {
    std::string fingerprint;
    if (AskToTrustAndStoreSftpHostKey(copy, fingerprint)) {
      copy.HostKeyFingerprint = fingerprint;
      ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS, false, protocolLog);
      if (ok) return output;
    }
  }
  std::string text = ErrorText(error, output);
  const std::string user = Trim(copy.UserName);
  if (text.empty() || EqualsIgnoreCase(text, "Using username \"" + user + "\".")) {
    std::string verboseOutput, verboseError;
    if (!RunPsftpBatch(copy, commands, verboseOutput, verboseError, true, REMOTE_LIST_TIMEOUT_MS)) {
      const std::string verboseText = ErrorText(verboseError, verboseOutput);
      if (!verboseText.empty()) text = verboseText;
    }
  }
  if (text.empty()) text = "Unknown SFTP error.";
  if (text.find("Using username") != std::string::npos && !ContainsIgnoreCase(text, "host key") &&
      !ContainsIgnoreCase(text, "access denied") && !ContainsIgnoreCase(text, "authentication")) {
    if (!Trim(copy.HostKeyFingerprint).empty())
      text += "\r\nCheck the configured host key fingerprint and credentials.";
    else if (copy.AllowInsecure)
      text += "\r\nTarvon attempted to fetch the host key automatically. If this still fails, enter the server host "
              "key fingerprint explicitly in the SFTP configuration.";
    else
      text += "\r\nEnter the server host key fingerprint in the SFTP configuration, or enable \"Allow insecure or "
              "unverified remote connections\" so Tarvon can fetch it automatically.";
  }
  throw EError("Could not list SFTP location: " + text);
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
                 "\": " + ErrorText(error, output));
  return converted;
}

}  // namespace

bool UsesCurlRoute(const TTransferLocationEntry& location) {
  if (!IsSftp(location)) return true;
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
                       const std::string& url, std::string& output, std::string& error, std::uint32_t timeoutMs) {
  return CurlRun(location, extra, url, output, error, timeoutMs);
}

bool RunPsftpBatch(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                   std::string& output, std::string& errorOutput, bool verbose, std::uint32_t timeoutMs,
                   bool keepGoing, std::string* protocolLog) {
  output.clear();
  errorOutput.clear();
  CheckTransferEndpoint(location);
  const std::string fingerprint = PinnedFingerprint(location);
  if (fingerprint.empty()) {
    errorOutput = kNoTrustedHostKey;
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

// Names-only listings come beside the long ones in the same curl run: one
// operation lists each folder long, the next by names only (one sign-in).
std::vector<TCheckedListing> ListFoldersViaCurl(const TTransferLocationEntry& location,
                                                const std::vector<std::string>& folders, std::uint32_t timeoutMs,
                                                const std::vector<bool>& withNames) {
  std::vector<TTempPath> longFiles, nameFiles;
  std::vector<std::string> longArgs = {"--fail-early"}, nameArgs = {"--list-only"};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    RequireSingleLine(folders[i]);
    longFiles.emplace_back(CreateTempFile("tarvon3-listing-", ".txt"));
    nameFiles.emplace_back(CreateTempFile("tarvon3-names-", ".txt"));
    const std::string url = RemoteUrl(location, folders[i], true);
    longArgs.insert(longArgs.end(), {"--output", longFiles.back().Path(), url});
    if (withNames.empty() || withNames[i]) nameArgs.insert(nameArgs.end(), {"--output", nameFiles.back().Path(), url});
  }
  const std::string url = longArgs.back();
  longArgs.pop_back();
  std::string output, error;
  if (!CurlRun(location, longArgs, url, output, error, timeoutMs, nameArgs))
    throw EError("Could not list " + ProtocolLabel(location.Protocol) + " location: " + ErrorText(error, ""));
  std::vector<TCheckedListing> listings;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string names = ReadFileBytes(nameFiles[i].Path());
    const bool named = withNames.empty() || withNames[i];
    listings.push_back(CheckListing(ReadFileBytes(longFiles[i].Path()), named ? &names : nullptr));
  }
  return listings;
}

namespace {

// psftp matches a pattern given to ls against the names the server lists in
// the current folder and prints each match's own line: with its last
// character as a class, the pattern of a name matches that one item, a link
// shown as a link (its other commands resolve links first). (The folder part
// of a pattern path is taken as it stands, and may hold no wildcard: the
// folder is entered with cd instead.)
std::string PsftpExactNamePattern(const std::string& name) {
  std::string last(1, name.back());
  if (last == "\\" || last == "]" || last == "[" || last == "^" || last == "-" || last == "!") last = "\\" + last;
  return PsftpQuoted(PsftpPatternEscaped(name.substr(0, name.size() - 1)) + "[" + last + "]");
}

}  // namespace

namespace {
TCheckedListing ListPsftpFolder(const TTransferLocationEntry& location, const std::string& folder);
}  // namespace

TTransferListingEntryArray ListRemoteDirectory(const TTransferLocationEntry& location, const std::string& folder,
                                               std::size_t* leftOut) {
  RequireSingleLine(folder);
  TCheckedListing checked;
  if (!UsesCurlRoute(location)) {
    checked = ListPsftpFolder(location, folder);
  } else {
    TTransferLocationEntry copy = location;
    if (IsSftp(copy)) TrustHostKeyForListing(copy);
    checked = std::move(ListFoldersViaCurl(copy, {folder}, REMOTE_LIST_TIMEOUT_MS).front());
  }
  if (leftOut) *leftOut += checked.LeftOut;
  return std::move(checked.Entries);
}

bool StatRemoteEntry(const TTransferLocationEntry& location, const std::string& path, TTransferListingEntry& entry) {
  RequireSingleLine(path);
  const auto [folder, name] = SplitServerPath(path);
  if (name.empty() || name == "/") return false;
  TTransferListingEntryArray listed;
  if (UsesCurlRoute(location)) {
    listed = ListRemoteDirectory(location, folder.empty() ? "/" : folder);
  } else {
    std::string output, error;
    const std::vector<std::string> commands = {"cd " + PsftpQuoted(folder.empty() ? WorkingFolder(location) : folder),
                                               "ls " + PsftpExactNamePattern(name)};
    if (!RunPsftpBatch(location, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS))
      throw EError("Could not list SFTP location: " + PsftpErrorText(error, output));
    // The pattern matches that one name, so it is the whole names-only
    // listing: a link's line is read by it.
    const std::string names = name + "\n";
    listed = CheckListing(output, &names).Entries;
    // psftp lists a name that is not UTF-8 with those bytes dropped (see
    // kPsftpFilteredNames); the pattern matched the name's own bytes, so
    // the one line it printed is that item.
    const TTransferListingEntryArray lines = ParseListing(output);
    if (listed.empty() && lines.size() == 1) {
      listed = lines;
      listed.front().Name = name;
      listed.front().LinkText.clear();
    }
  }
  for (const TTransferListingEntry& item : listed)
    if (item.Name == name) {
      entry = item;
      return true;
    }
  return false;
}

bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile, const TDownloadPartFor& partFor) {
  DownloadRemoteFiles(location, {{remoteFile, localFile}}, partFor);
  return true;
}

// Less room than this left where a failed download wrote: the disk is full.
constexpr std::uint64_t kFullDiskBytes = 256 * 1024;

void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files,
                         const TDownloadPartFor& partFor) {
  const auto part = [&](const std::string& local) {
    if (partFor) return partFor(local);
    ForceDirectories(ExtractFileDir(local));
    return std::make_unique<TPartFile>(local);
  };
  std::exception_ptr refused;
  for (std::size_t first = 0; first < files.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(files.size(), first + kFilesPerRun);
    std::vector<std::unique_ptr<TPartFile>> parts;
    std::string output, error;
    bool ok = false;
    if (UsesCurlRoute(location)) {
      // A downloaded file keeps the server's modification time, as a copy does.
      std::vector<std::string> args = {"--fail-early", "--remote-time"};
      for (std::size_t i = first; i < last; ++i) {
        RequireSingleLine(files[i].first);
        parts.push_back(part(files[i].second));
        // Through the held folder: a link swapped in for it since is not followed.
        args.insert(args.end(), {"--output", parts.back()->PathToWrite(), RemoteUrl(location, files[i].first, false)});
      }
      const std::string url = args.back();
      args.pop_back();
      ok = CurlRun(location, args, url, output, error, 0);
    } else {
      std::vector<std::string> commands = {"cd " + PsftpQuoted(WorkingFolder(location))};
      std::string currentFolder;
      for (std::size_t i = first; i < last; ++i) {
        const std::string& localFile = files[i].second;
        const auto slash = localFile.rfind('/');
        if (slash == std::string::npos || slash + 1 >= localFile.size())
          throw EError("Could not download remote file: invalid local target path.");
        parts.push_back(part(localFile));
        // The folder the part was made in, whatever its path leads to by now.
        const std::string folder = parts.back()->FolderOpened();
        if (folder != currentFolder) commands.push_back("lcd " + PsftpQuoted(folder));
        currentFolder = folder;
        const std::string partName = parts.back()->Path().substr(parts.back()->Path().rfind('/') + 1);
        commands.push_back("get " + PsftpQuoted(NormalizeRemotePathText(files[i].first)) + " " +
                           PsftpQuoted(partName));
      }
      ok = RunPsftpBatch(location, commands, output, error, false, 0);
    }
    if (!ok) {
      // curl and psftp say only that they could not write ("(23) Failure
      // writing output"): a full disk is named as such, with its folder.
      for (std::size_t i = first; i < last; ++i) {
        const std::string folder = ExtractFileDir(files[i].second);
        const auto free = FreeSpaceBytes(folder);
        if (free && *free < kFullDiskBytes)
          throw ENoSpace("Could not download remote file into " + folder + ": " + Reason(ENOSPC), folder);
      }
      throw EError("Could not download remote file: " +
                   (UsesCurlRoute(location) ? ErrorText(error, output) : PsftpErrorText(error, output)));
    }
    for (std::size_t i = first; i < last; ++i) {
      try {
        parts[i - first]->Commit();
      } catch (const ETargetExists&) {
        if (!refused) refused = std::current_exception();
      } catch (const EOverwriteTargetChanged&) {
        if (!refused) refused = std::current_exception();
      }
    }
  }
  if (refused) std::rethrow_exception(refused);
}

void SendLocalFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files) {
  for (std::size_t first = 0; first < files.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(files.size(), first + kFilesPerRun);
    std::string output, error;
    bool ok = false;
    if (UsesCurlRoute(location)) {
      // Missing folders on the way are made by curl itself.
      std::vector<std::string> args = {"--fail-early", "--ftp-create-dirs"};
      for (std::size_t i = first; i < last; ++i) {
        RequireSingleLine(files[i].second);
        args.insert(args.end(), {"--upload-file", files[i].first, RemoteUrl(location, files[i].second, false)});
      }
      const std::string url = args.back();
      args.pop_back();
      ok = CurlRun(location, args, url, output, error, 0);
    } else {
      std::vector<std::string> commands = {"cd " + PsftpQuoted(WorkingFolder(location))};
      for (std::size_t i = first; i < last; ++i)
        commands.push_back("put " + PsftpQuoted(files[i].first) + " " +
                           PsftpQuoted(NormalizeRemotePathText(files[i].second)));
      ok = RunPsftpBatch(location, commands, output, error, false, 0);
    }
    if (!ok) {
      const std::string text = UsesCurlRoute(location) ? ErrorText(error, output) : PsftpErrorText(error, output);
      if (const std::string reason = NotReachedReason(text); !reason.empty())
        throw EServerNotReached("Could not upload remote file: the server " + ServerId(location) +
                                " could not be reached: " + reason);
      throw EError("Could not upload remote file: " + text);
    }
  }
}

bool RunRemoteCommand(const TTransferLocationEntry& location, const std::string& first, const std::string& second) {
  std::vector<std::string> commands = {first};
  if (!second.empty()) commands.push_back(second);
  RunRemoteCommands(location, commands);
  return true;
}

std::string RunRemoteCommands(const TTransferLocationEntry& location, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) RequireSingleLine(command);
  std::string output, error;
  if (UsesCurlRoute(location)) {
    for (std::size_t first = 0; first < commands.size(); first += kFilesPerRun) {
      std::vector<std::string> quotes;
      if (!IsSftp(location)) quotes.push_back("--verbose");
      for (std::size_t i = first; i < std::min(commands.size(), first + kFilesPerRun); ++i)
        quotes.insert(quotes.end(), {"--quote", commands[i]});
      if (!CurlRun(location, quotes, RemoteUrl(location, WorkingFolder(location), true), output, error, 0))
        throw EError("Remote command failed: " +
                     (IsSftp(location) ? ErrorText(error, output) : FtpCommandFailureText(error)));
    }
    return output;
  }
  if (!RunPsftpBatch(location, commands, output, error, false, 0))
    throw EError("Remote command failed: " + PsftpErrorText(error, output));
  return output;
}

std::string RemoteRemovalCommand(const TTransferLocationEntry& location, const std::string& path, bool folder) {
  if (IsSftp(location)) return (folder ? "rmdir " : "rm ") + SftpQuoted(location, path, true);
  return (folder ? "RMD " : "DELE ") + path;
}

EError PsftpLinkRefusal(const char* what, const std::string& path) {
  return EError(std::string("Could not ") + what + " the link \"" + path +
                "\": over this SFTP connection (psftp) it would act on what the link points to.");
}

namespace {

// On the psftp route the item is looked at first.
void RequirePsftpCanActOn(const TTransferLocationEntry& location, const std::string& path, const char* what) {
  if (UsesCurlRoute(location)) return;
  TTransferListingEntry entry;
  if (!StatRemoteEntry(location, path, entry))
    throw EError(std::string("Could not ") + what + " \"" + path + "\": the server lists no such item.");
  if (entry.IsLink) throw PsftpLinkRefusal(what, path);
}

}  // namespace

bool DeleteRemoteFile(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  RequirePsftpCanActOn(location, path, "delete");
  return RunRemoteCommand(location, RemoteRemovalCommand(location, path, false), "");
}

bool DeleteRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  RequirePsftpCanActOn(location, path, "delete");
  return RunRemoteCommand(location, RemoteRemovalCommand(location, path, true), "");
}

bool CreateRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  return RunRemoteCommand(location, IsSftp(location) ? "mkdir " + SftpQuoted(location, path) : "MKD " + path, "");
}

bool RenameRemotePath(const TTransferLocationEntry& location, const std::string& oldPath, const std::string& newPath) {
  RequireSingleLine(oldPath);
  RequireSingleLine(newPath);
  RequirePsftpCanActOn(location, oldPath, "rename");
  try {
    RunRemoteCommands(location, RemoteRenameCommands(location, oldPath, newPath));
  } catch (const EError& e) {
    // Another writer's item at the new name says so; any other refusal
    // gives the server's reason.
    TTransferListingEntry there;
    bool taken = false;
    try {
      taken = StatRemoteEntry(location, newPath, there);
    } catch (const EError&) {
    }
    const std::string name = "\"" + SanitizeUtf8(ExtractRemoteName(oldPath)) + "\"";
    if (taken)
      throw EError("An item named \"" + SanitizeUtf8(ExtractRemoteName(newPath)) +
                   "\" appeared in that folder just before the rename, so " + name + " was not renamed.");
    throw EError("The server refused to rename " + name + ": " + RemoteRefusalReason(location, e.what()));
  }
  return true;
}

std::string RemoteRefusalReason(const TTransferLocationEntry& location, const std::string& message) {
  std::string text = message;
  if (StartsWith(text, "Remote command failed: ")) text.erase(0, std::strlen("Remote command failed: "));
  // psftp names a refusal as "<command> <paths>: <status>".
  if (!UsesCurlRoute(location)) return text.rfind(": ") == std::string::npos ? text : text.substr(text.rfind(": ") + 2);
  if (StartsWith(text, "curl: (") && text.find(") ") != std::string::npos) text.erase(0, text.find(") ") + 2);
  // curl names an SFTP status as "rename command failed: <status>".
  const std::string said = " command failed: ";
  return text.find(said) == std::string::npos ? text : text.substr(text.find(said) + said.size());
}

std::vector<std::string> RemoteRenameCommands(const TTransferLocationEntry& location, const std::string& oldPath,
                                              const std::string& newPath) {
  RequireSingleLine(oldPath);
  RequireSingleLine(newPath);
  if (IsSftp(location)) return {"rename " + SftpQuoted(location, oldPath, true) + " " + SftpQuoted(location, newPath)};
  return {"RNFR " + oldPath, "RNTO " + newPath};
}

namespace {

// Several folders listed in one curl run (one sign-in), in the order given;
// leftOut grows by the names their listings left out.
std::vector<TTransferListingEntryArray> ListRemoteDirectories(const TTransferLocationEntry& location,
                                                              const std::vector<std::string>& folders,
                                                              std::size_t& leftOut) {
  std::vector<TTransferListingEntryArray> listings;
  for (std::size_t first = 0; first < folders.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(folders.size(), first + kFilesPerRun);
    for (TCheckedListing& checked :
         ListFoldersViaCurl(location, std::vector<std::string>(folders.begin() + first, folders.begin() + last), 0)) {
      leftOut += checked.LeftOut;
      listings.push_back(std::move(checked.Entries));
    }
  }
  return listings;
}

// psftp prints every name it lists through a filter that drops the bytes
// that are not UTF-8 and the control characters: "caf\xe9.txt" is listed as
// "caf.txt", which names no file; and it prints a line break of a name as it
// stands, so that "line\nbreak" shows as an item "line". Its wildcards match
// names as bytes, so the listing's session also lists every name that holds
// a byte other than printable ASCII (this pattern, which needs no such byte
// itself), and whatever those names print as is left out and counted. This
// serves only where psftp's protocol log holds no listing: a listing reads
// every name from that log (CheckedListingFromPsftpLog).
const char* const kPsftpFilteredNames = "*[^ -~]*";

// The lines of a psftp output from the last heading "Listing directory ..."
// on (none when it has none), and the text before it in before.
std::string AfterLastListingHeading(const std::string& output, std::string& before) {
  const std::string heading = "Listing directory ";
  std::size_t at = output.rfind("\n" + heading);
  if (at == std::string::npos) {
    before = output;
    return "";
  }
  before = output.substr(0, at + 1);
  const std::size_t end = output.find('\n', at + 1);
  return end == std::string::npos ? "" : output.substr(end + 1);
}

// The folder's listing as psftp gives it, its names checked, with psftp's
// listing of the names it shows other than they are (see
// kPsftpFilteredNames) in filtered. The folder is entered first: the folder
// part of a pattern path would be taken as it stands.
TCheckedListing ListPsftpFolderChecked(const TTransferLocationEntry& location, const std::string& folder,
                                       std::string& filtered) {
  const std::string server = NormalizeRemotePathText(folder);
  std::string listing;
  filtered = AfterLastListingHeading(
      ListViaPsftp(location, folder, {"cd " + PsftpQuoted(server), "ls " + PsftpQuoted(kPsftpFilteredNames)}),
      listing);
  return CheckListing(listing, nullptr);
}

// The folder as psftp lists it, its names checked, and those psftp shows
// other than they are (see kPsftpFilteredNames) left out and counted.
TCheckedListing ListPsftpFolderShown(const TTransferLocationEntry& location, const std::string& folder) {
  std::string filtered;
  TCheckedListing checked = ListPsftpFolderChecked(location, folder, filtered);
  // A name psftp shows with bytes dropped names no file, or another one: it
  // is left out and counted. (Where it shows as the name of an item that is
  // there too, the check left both out and counted them already.)
  for (const TTransferListingEntry& entry : ParseListing(filtered)) {
    const auto shown = std::find_if(checked.Entries.begin(), checked.Entries.end(),
                                    [&](const TTransferListingEntry& e) { return e.Name == entry.Name; });
    if (shown == checked.Entries.end() || entry.Name == "." || entry.Name == "..") continue;
    checked.Entries.erase(shown);
    ++checked.LeftOut;
  }
  return checked;
}

// The folder's names by their own bytes, from psftp's log of the listing's
// packets; where psftp's settings keep the session's data out of its log,
// the printed listing serves, without the names it prints other than they
// are (never a guess).
TCheckedListing ListPsftpFolder(const TTransferLocationEntry& location, const std::string& folder) {
  std::string log;
  ListViaPsftp(location, folder, {}, &log);
  if (std::optional<TCheckedListing> exact = CheckedListingFromPsftpLog(log)) return std::move(*exact);
  return ListPsftpFolderShown(location, folder);
}

// A tree level by level: each level's folders are listed in one run and its
// files fetched in another, so a run's sign-in serves many folders and files.
// psftp runs list one folder each. Items whose names could not be read
// safely are not copied, and the copy then says so.
bool DownloadTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& localFolder,
                  TRemoteItemsAsRead* read, TTreeCopyResult* tally, const TCopyTargetRules& rules) {
  // The local folders are held as the local copy's walk holds them: a link
  // (or anything but a folder) where one goes is never entered, and what it
  // was to hold is left out; a folder this download makes takes its files
  // only at free names.
  TDownloadFolders local(localFolder, rules.Replace || rules.KeepEarlierCopies);
  std::vector<std::pair<std::string, std::string>> level = {{folder, localFolder}};
  bool top = true;
  std::size_t leftOut = 0;
  // A file refused its name (another program's took it) keeps neither the
  // level's other files nor the levels below from arriving.
  std::exception_ptr refused;
  while (!level.empty()) {
    std::vector<TTransferListingEntryArray> listings;
    if (!UsesCurlRoute(location) || top) {
      for (const auto& item : level) listings.push_back(ListRemoteDirectory(location, item.first, &leftOut));
    } else {
      std::vector<std::string> folders;
      for (const auto& item : level) folders.push_back(item.first);
      listings = ListRemoteDirectories(location, folders, leftOut);
    }
    top = false;
    // What a move reads of each file carries its time to the second (psftp's
    // log gave it with the listing).
    if (read && UsesCurlRoute(location)) {
      TListingEntriesAt exact;
      for (std::size_t i = 0; i < level.size(); ++i)
        for (TTransferListingEntry& entry : listings[i]) exact.emplace_back(RemoteChildPath(level[i].first, entry.Name), &entry);
      AddExactTimes(location, exact);
    }
    TTransferFilePairs files;
    std::vector<std::pair<std::string, std::string>> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (!local.Folder(level[i].second)) continue;
      for (const TTransferListingEntry& entry : listings[i]) {
        // curl refuses an FTP path that holds a control character, and that
        // refusal would end the whole run: such an item is left out, counted.
        if (!IsSftp(location) && std::any_of(entry.Name.begin(), entry.Name.end(),
                                             [](char c) { return c > 0 && c < ' '; })) {
          ++leftOut;
          continue;
        }
        const std::string localChild = LocalChildPath(level[i].second, entry.Name);
        const std::string remoteChild = RemoteChildPath(level[i].first, entry.Name);
        if (entry.IsLink) {
          if (tally) tally->LeaveOutLink(remoteChild);
          if (read) (*read)[remoteChild] = LinkLeftOutIdentity();
          continue;
        }
        if (entry.IsDirectory) {
          // Made (or entered) before anything is read below it on the server.
          if (!local.Folder(localChild)) continue;
          next.emplace_back(remoteChild, localChild);
        } else {
          files.emplace_back(remoteChild, localChild);
        }
        if (read) (*read)[remoteChild] = ListingIdentity(entry);
      }
    }
    try {
      DownloadRemoteFiles(location, files, [&](const std::string& file) { return local.Part(file); });
      if (read)
        for (const auto& [remote, file] : files) (*read)[remote].Tag = DownloadedContentTag(file);
    } catch (const ETargetExists&) {
      if (!refused) refused = std::current_exception();
    } catch (const EOverwriteTargetChanged&) {
      if (!refused) refused = std::current_exception();
    }
    level = std::move(next);
  }
  if (refused) std::rethrow_exception(refused);
  local.ThrowRefusals();
  if (leftOut > 0)
    throw EError("Could not copy all of \"" + folder + "\": " + std::to_string(leftOut) +
                 (leftOut == 1 ? " name" : " names") +
                 " in it could not be read safely from the server's listing, and those items were not copied.");
  return true;
}

}  // namespace

std::string DownloadedContentTag(const std::string& localFile) { return "sha256:" + Sha256HexOfFile(localFile); }

TItemIdentity ListedPartOf(TItemIdentity identity) {
  if (StartsWith(identity.Tag, "sha256:")) identity.Tag.clear();
  return identity;
}

std::vector<bool> ServerContentsStillAsRead(const TTransferLocationEntry& location,
                                            const std::vector<std::pair<std::string, TItemIdentity>>& files) {
  std::vector<bool> same(files.size(), true);
  const TRemoteStage stage;
  TTransferFilePairs fetch;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!StartsWith(files[i].second.Tag, "sha256:")) continue;
    fetch.emplace_back(files[i].first, stage.Path() + "/" + std::to_string(i));
    which.push_back(i);
  }
  DownloadRemoteFiles(location, fetch);
  for (std::size_t k = 0; k < which.size(); ++k)
    same[which[k]] = DownloadedContentTag(fetch[k].second) == files[which[k]].second.Tag;
  return same;
}

TItemIdentity LinkLeftOutIdentity() { return ListedItemIdentity(false, true, -1, "", "link left out"); }

bool DownloadRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder,
                             const std::string& localFolder, TRemoteItemsAsRead* read, TTreeCopyResult* tally,
                             const TCopyTargetRules& rules) {
  return DownloadTree(location, folder, localFolder, read, tally, rules);
}

}  // namespace tarvon::t3
