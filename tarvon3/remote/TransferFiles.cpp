#include "TransferFiles.h"

#include "TransferRuns.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/PartFile.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <exception>

namespace tarvon::t3 {

namespace {

// Less room than this left where a failed download wrote: the disk is full.
constexpr std::uint64_t kFullDiskBytes = 256 * 1024;

}  // namespace

bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile, const TDownloadPartFor& partFor) {
  DownloadRemoteFiles(location, {{remoteFile, localFile}}, partFor);
  return true;
}

void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files,
                         const TDownloadPartFor& partFor) {
  const auto part = [&](const std::string& local) {
    if (partFor) return partFor(local);
    ForceDirectories(ExtractFileDir(local));
    return std::make_unique<TPartFile>(local);
  };
  std::exception_ptr refused;
  for (std::size_t first = 0; first < files.size(); first += TRANSFER_FILES_PER_RUN) {
    const std::size_t last = std::min(files.size(), first + TRANSFER_FILES_PER_RUN);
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
      ok = RunCurlOnLocation(location, args, url, output, error, 0);
    } else {
      std::vector<std::string> commands = {"cd " + PsftpQuoted(RemoteWorkingFolder(location))};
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
                   (UsesCurlRoute(location) ? TransferErrorText(error, output) : PsftpErrorText(error, output)));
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
  for (std::size_t first = 0; first < files.size(); first += TRANSFER_FILES_PER_RUN) {
    const std::size_t last = std::min(files.size(), first + TRANSFER_FILES_PER_RUN);
    std::string output, error;
    bool ok = false;
    if (UsesCurlRoute(location)) {
      // Missing folders on the way are made by curl itself.
      std::vector<std::string> args = {"--fail-early", "--ftp-create-dirs"};
      const std::vector<std::string> prompt = CurlPromptDataConnectionArguments(location);
      args.insert(args.end(), prompt.begin(), prompt.end());
      for (std::size_t i = first; i < last; ++i) {
        RequireSingleLine(files[i].second);
        args.insert(args.end(), {"--upload-file", files[i].first, RemoteUrl(location, files[i].second, false)});
      }
      const std::string url = args.back();
      args.pop_back();
      ok = RunCurlOnLocation(location, args, url, output, error, 0);
    } else {
      std::vector<std::string> commands = {"cd " + PsftpQuoted(RemoteWorkingFolder(location))};
      for (std::size_t i = first; i < last; ++i)
        commands.push_back("put " + PsftpQuoted(files[i].first) + " " +
                           PsftpQuoted(NormalizeRemotePathText(files[i].second)));
      ok = RunPsftpBatch(location, commands, output, error, false, 0);
    }
    if (!ok) {
      const std::string text = UsesCurlRoute(location) ? TransferErrorText(error, output) : PsftpErrorText(error, output);
      if (const std::string reason = NotReachedReason(text); !reason.empty())
        throw EServerNotReached("Could not upload remote file: the server " + TransferServerId(location) +
                                " could not be reached: " + reason);
      throw EError("Could not upload remote file: " + text);
    }
  }
}

}  // namespace tarvon::t3
