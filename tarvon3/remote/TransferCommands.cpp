#include "TransferCommands.h"

#include "SftpHostKeys.h"
#include "TarvonFtpLocations.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>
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

// Server paths become FTP commands and psftp batch lines: a line break in
// one would start a command of its own.
void RequireSingleLine(const std::string& path) {
  if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EError("The remote path cannot hold line breaks.");
}

bool CurlRun(const TTransferLocationEntry& location, const std::vector<std::string>& extra, const std::string& url,
             std::string& output, std::string& error, std::uint32_t timeoutMs) {
  CheckTransferEndpoint(location);
  std::vector<std::string> args = BuildCurlBaseArguments(location);
  if (IsSftp(location)) {
    const std::string fingerprint = PinnedFingerprint(location);
    const std::vector<std::string> pin = CurlHostKeyArguments(fingerprint);
    if (pin.empty()) {
      output.clear();
      error = kNoTrustedHostKey;
      return false;
    }
    args.insert(args.end(), pin.begin(), pin.end());
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  return RunCurl(location, args, output, error, timeoutMs);
}

std::string WorkingFolder(const TTransferLocationEntry& location) { return NormalizeRootPath(location.RootPath); }

std::string ChildPath(const std::string& folder, const std::string& name) {
  std::string parent = NormalizeRemotePathText(folder);
  if (!parent.empty() && !EndsWith(parent, "/")) parent += "/";
  return parent + name;
}

// SFTP server commands take their paths in double quotes; curl reads a
// backslash escape inside them, psftp a doubled quote.
std::string SftpQuoted(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  if (!UsesCurlRoute(location)) return PsftpQuoted(path);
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

TTransferListingEntryArray ListViaPsftp(TTransferLocationEntry copy, const std::string& folder) {
  TrustHostKeyForListing(copy);
  const std::vector<std::string> commands = {"cd " + PsftpQuoted(WorkingFolder(copy)),
                                             "ls " + PsftpQuoted(NormalizeRemotePathText(folder))};
  std::string output, error;
  bool ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS);
  if (ok) return ParseListing(output);
  if (Trim(copy.HostKeyFingerprint).empty()) {
    std::string fingerprint;
    if (AskToTrustAndStoreSftpHostKey(copy, fingerprint)) {
      copy.HostKeyFingerprint = fingerprint;
      ok = RunPsftpBatch(copy, commands, output, error, false, REMOTE_LIST_TIMEOUT_MS);
      if (ok) return ParseListing(output);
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

// The download lands in a fresh sibling and is renamed over the target at the
// end: an existing link at the target is replaced, never written through, and
// a failed transfer leaves the old file.
class TPartFile {
public:
  explicit TPartFile(const std::string& target) {
    const QFileInfo info(QString::fromStdString(target));
    std::string tmpl = info.absolutePath().toStdString() + "/.tarvon-part-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw EError("Could not download remote file: " + target + ": " + std::strerror(errno));
    // mkstemp makes the file private; the download gets the mode a new file
    // of the target would have, or the mode of the file it replaces.
    struct stat existing {};
    ::fchmod(fd, ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask()));
    ::close(fd);
    FPath = tmpl;
  }
  ~TPartFile() {
    if (!FPath.empty()) std::remove(FPath.c_str());
  }
  const std::string& Path() const { return FPath; }
  void CommitTo(const std::string& target) {
    if (std::rename(FPath.c_str(), target.c_str()) != 0)
      throw EError("Could not download remote file: " + target + ": " + std::strerror(errno));
    FPath.clear();
  }

private:
  std::string FPath;
};

}  // namespace

bool UsesCurlRoute(const TTransferLocationEntry& location) {
  if (!IsSftp(location)) return true;
  const std::string fingerprint = Trim(location.HostKeyFingerprint);
  // curl checks only SHA-256 and MD5 digests; other forms psftp reads.
  if (!fingerprint.empty() && CurlHostKeyArguments(fingerprint).empty()) return false;
  return CurlSupportsSftp();
}

std::string PsftpQuoted(const std::string& path) {
  RequireSingleLine(path);
  return "\"" + ReplaceAll(path, "\"", "\"\"") + "\"";
}

std::string CheckedLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw EError("The remote name \"" + name + "\" cannot be saved to a local folder safely.");
  return name;
}

bool RunPsftpBatch(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                   std::string& output, std::string& errorOutput, bool verbose, std::uint32_t timeoutMs) {
  output.clear();
  errorOutput.clear();
  CheckTransferEndpoint(location);
  const std::string fingerprint = PinnedFingerprint(location);
  if (fingerprint.empty()) {
    errorOutput = kNoTrustedHostKey;
    return false;
  }
  TTempPath batch(CreateTempFile("tarvon3-psftp-", ".txt"));
  std::string script;
  for (const std::string& command : commands) script += command + "\n";
  WriteFileAtomic(batch.Path(), script, 0600);
  std::vector<std::string> args = {"-batch"};
  if (verbose) args.push_back("-v");
  const int port = location.Port > 0 ? location.Port : DefaultPort(location.Protocol);
  args.insert(args.end(), {"-P", std::to_string(port), "-l", Trim(location.UserName), "-hostkey", fingerprint});
  TTempPath passwordFile;
  if (!location.Password.empty()) {
    passwordFile = TTempPath(CreateTempFile("tarvon3-psftp-pass-", ".txt"));
    WriteFileAtomic(passwordFile.Path(), location.Password + "\n", 0600);
    args.insert(args.end(), {"-pwfile", passwordFile.Path()});
  }
  if (!Trim(location.PrivateKeyPath).empty()) args.insert(args.end(), {"-i", Trim(location.PrivateKeyPath)});
  args.insert(args.end(), {"-b", batch.Path(), Trim(location.Host)});
  return RunProcessCapture(PsftpExecutablePath(), args, output, errorOutput, timeoutMs, "",
                           "The SFTP connection timed out after %d seconds.");
}

TTransferListingEntryArray ListRemoteDirectory(const TTransferLocationEntry& location, const std::string& folder) {
  RequireSingleLine(folder);
  if (!UsesCurlRoute(location)) return ListViaPsftp(location, folder);
  TTransferLocationEntry copy = location;
  if (IsSftp(copy)) TrustHostKeyForListing(copy);
  std::string output, error;
  if (!CurlRun(copy, {}, RemoteUrl(copy, folder, true), output, error, REMOTE_LIST_TIMEOUT_MS))
    throw EError("Could not list " + ProtocolLabel(copy.Protocol) + " location: " + ErrorText(error, ""));
  return ParseListing(output);
}

bool RemoteExistsAsDirectory(const TTransferLocationEntry& location, const std::string& folder) {
  RequireSingleLine(folder);
  std::string output, error;
  if (UsesCurlRoute(location)) return CurlRun(location, {}, RemoteUrl(location, folder, true), output, error, 0);
  return RunPsftpBatch(location,
                       {"cd " + PsftpQuoted(WorkingFolder(location)), "ls " + PsftpQuoted(NormalizeRemotePathText(folder))},
                       output, error, false, 0);
}

bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile) {
  DownloadRemoteFiles(location, {{remoteFile, localFile}});
  return true;
}

void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files) {
  for (std::size_t first = 0; first < files.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(files.size(), first + kFilesPerRun);
    std::vector<std::unique_ptr<TPartFile>> parts;
    std::string output, error;
    bool ok = false;
    if (UsesCurlRoute(location)) {
      std::vector<std::string> args = {"--fail-early"};
      for (std::size_t i = first; i < last; ++i) {
        RequireSingleLine(files[i].first);
        ForceDirectories(QFileInfo(QString::fromStdString(files[i].second)).absolutePath().toStdString());
        parts.push_back(std::make_unique<TPartFile>(files[i].second));
        args.insert(args.end(), {"--output", parts.back()->Path(), RemoteUrl(location, files[i].first, false)});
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
        const std::string folder =
            slash == std::string::npos ? std::string() : localFile.substr(0, slash == 0 ? 1 : slash);
        if (folder.empty() || slash + 1 >= localFile.size())
          throw EError("Could not download remote file: invalid local target path.");
        ForceDirectories(folder);
        parts.push_back(std::make_unique<TPartFile>(localFile));
        if (folder != currentFolder) commands.push_back("lcd " + PsftpQuoted(folder));
        currentFolder = folder;
        const std::string partName = parts.back()->Path().substr(parts.back()->Path().rfind('/') + 1);
        commands.push_back("get " + PsftpQuoted(NormalizeRemotePathText(files[i].first)) + " " + PsftpQuoted(partName));
      }
      ok = RunPsftpBatch(location, commands, output, error, false, 0);
    }
    if (!ok) throw EError("Could not download remote file: " + ErrorText(error, output));
    for (std::size_t i = first; i < last; ++i) parts[i - first]->CommitTo(files[i].second);
  }
}

bool UploadLocalFile(const TTransferLocationEntry& location, const std::string& localFile,
                     const std::string& remoteFile) {
  UploadLocalFiles(location, {{localFile, remoteFile}});
  return true;
}

void UploadLocalFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files) {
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
    if (!ok) throw EError("Could not upload remote file: " + ErrorText(error, output));
  }
}

bool RunRemoteCommand(const TTransferLocationEntry& location, const std::string& first, const std::string& second) {
  RequireSingleLine(first);
  RequireSingleLine(second);
  std::string output, error;
  bool ok = false;
  if (UsesCurlRoute(location)) {
    std::vector<std::string> quotes = {"--quote", first};
    if (!second.empty()) quotes.insert(quotes.end(), {"--quote", second});
    ok = CurlRun(location, quotes, RemoteUrl(location, WorkingFolder(location), true), output, error, 0);
  } else {
    std::vector<std::string> commands = {first};
    if (!second.empty()) commands.push_back(second);
    ok = RunPsftpBatch(location, commands, output, error, false, 0);
  }
  if (!ok) throw EError("Remote command failed: " + ErrorText(error, output));
  return true;
}

bool DeleteRemoteFile(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  return RunRemoteCommand(location, IsSftp(location) ? "rm " + SftpQuoted(location, path) : "DELE " + path, "");
}

bool DeleteRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  return RunRemoteCommand(location, IsSftp(location) ? "rmdir " + SftpQuoted(location, path) : "RMD " + path, "");
}

bool CreateRemoteDirectory(const TTransferLocationEntry& location, const std::string& path) {
  RequireSingleLine(path);
  return RunRemoteCommand(location, IsSftp(location) ? "mkdir " + SftpQuoted(location, path) : "MKD " + path, "");
}

bool RenameRemotePath(const TTransferLocationEntry& location, const std::string& oldPath, const std::string& newPath) {
  RequireSingleLine(oldPath);
  RequireSingleLine(newPath);
  if (IsSftp(location))
    return RunRemoteCommand(location, "rename " + SftpQuoted(location, oldPath) + " " + SftpQuoted(location, newPath),
                            "");
  return RunRemoteCommand(location, "RNFR " + oldPath, "RNTO " + newPath);
}

namespace {

// Several folders listed in one curl run (one sign-in), in the order given.
std::vector<TTransferListingEntryArray> ListRemoteDirectories(const TTransferLocationEntry& location,
                                                              const std::vector<std::string>& folders) {
  std::vector<TTransferListingEntryArray> listings;
  for (std::size_t first = 0; first < folders.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(folders.size(), first + kFilesPerRun);
    std::vector<TTempPath> outputs;
    std::vector<std::string> args = {"--fail-early"};
    for (std::size_t i = first; i < last; ++i) {
      RequireSingleLine(folders[i]);
      outputs.emplace_back(CreateTempFile("tarvon3-listing-", ".txt"));
      args.insert(args.end(), {"--output", outputs.back().Path(), RemoteUrl(location, folders[i], true)});
    }
    const std::string url = args.back();
    args.pop_back();
    std::string output, error;
    if (!CurlRun(location, args, url, output, error, 0))
      throw EError("Could not list " + ProtocolLabel(location.Protocol) + " location: " + ErrorText(error, ""));
    for (const TTempPath& listing : outputs) listings.push_back(ParseListing(ReadFileBytes(listing.Path())));
  }
  return listings;
}

// A tree level by level: each level's folders are listed in one run and its
// files fetched in another, so a run's sign-in serves many folders and files.
// psftp runs list one folder each.
bool DownloadTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& localFolder) {
  std::vector<std::pair<std::string, std::string>> level = {{folder, localFolder}};
  bool top = true;
  while (!level.empty()) {
    std::vector<TTransferListingEntryArray> listings;
    if (top || !UsesCurlRoute(location)) {
      for (const auto& item : level) listings.push_back(ListRemoteDirectory(location, item.first));
    } else {
      std::vector<std::string> folders;
      for (const auto& item : level) folders.push_back(item.first);
      listings = ListRemoteDirectories(location, folders);
    }
    top = false;
    TTransferFilePairs files;
    std::vector<std::pair<std::string, std::string>> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (!ForceDirectories(level[i].second)) return false;
      for (const TTransferListingEntry& entry : listings[i]) {
        const std::string localChild = level[i].second + "/" + CheckedLocalName(entry.Name);
        const std::string remoteChild = ChildPath(level[i].first, entry.Name);
        if (entry.IsDirectory) next.emplace_back(remoteChild, localChild);
        else files.emplace_back(remoteChild, localChild);
      }
    }
    DownloadRemoteFiles(location, files);
    level = std::move(next);
  }
  return true;
}

struct TUploadPlan {
  TTransferFilePairs Files;
  std::vector<std::pair<std::string, bool>> Folders;  // server path, holds files; parents first
};

// visited: the real paths of the folders on the walk, so a linked folder
// that leads back up is not entered again.
void PlanUpload(const QFileInfo& folder, const std::string& remotePath, std::vector<QString>& visited,
                TUploadPlan& plan) {
  const QString real = folder.canonicalFilePath();
  for (const QString& seen : visited)
    if (seen == real) return;
  visited.push_back(real);
  const QFileInfoList items = QDir(folder.filePath()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                    QDir::NoDotAndDotDot, QDir::Name);
  const std::size_t index = plan.Folders.size();
  plan.Folders.emplace_back(remotePath, false);
  // FIFOs, sockets and devices have no bytes to send.
  for (const QFileInfo& item : items)
    if (item.isFile()) {
      plan.Files.emplace_back(item.filePath().toStdString(), ChildPath(remotePath, item.fileName().toStdString()));
      plan.Folders[index].second = true;
    }
  for (const QFileInfo& item : items)
    if (item.isDir()) PlanUpload(item, ChildPath(remotePath, item.fileName().toStdString()), visited, plan);
  visited.pop_back();
}

}  // namespace

bool DownloadRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder,
                             const std::string& localFolder) {
  return DownloadTree(location, folder, localFolder);
}

void UploadLocalRecursive(const TTransferLocationEntry& location, const std::string& localPath,
                          const std::string& remotePath) {
  const QFileInfo info(QString::fromStdString(localPath));
  if (!info.isDir()) {
    UploadLocalFile(location, localPath, remotePath);
    return;
  }
  std::vector<QString> visited;
  TUploadPlan plan;
  PlanUpload(info, remotePath, visited, plan);
  // A folder is made only where it cannot be listed. On the curl route a
  // folder that holds files comes into being with its first file
  // (--ftp-create-dirs), so only the others cost a run of their own.
  const bool curl = UsesCurlRoute(location);
  const auto ensure = [&](const std::string& folder) {
    if (!RemoteExistsAsDirectory(location, folder)) CreateRemoteDirectory(location, folder);
  };
  ensure(remotePath);
  if (curl) UploadLocalFiles(location, plan.Files);
  for (const auto& [folder, holdsFiles] : plan.Folders)
    if (folder != remotePath && (!curl || !holdsFiles)) ensure(folder);
  if (!curl) UploadLocalFiles(location, plan.Files);
}

void DeleteRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder) {
  for (const TTransferListingEntry& entry : ListRemoteDirectory(location, folder)) {
    const std::string child = ChildPath(folder, entry.Name);
    if (entry.IsDirectory) DeleteRemoteRecursive(location, child);
    else DeleteRemoteFile(location, child);
  }
  DeleteRemoteDirectory(location, folder);
}

}  // namespace tarvon::t3
