#include "TransferExactTimes.h"

#include "PsftpProtocolLog.h"
#include "TransferCommands.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// Files asked for in one curl run: one sign-in for many, a command line far
// below the system's limit.
constexpr std::size_t kFilesPerRun = 200;

bool IsPlainFile(const TTransferListingEntry& entry) { return !entry.IsDirectory && !entry.IsLink; }

// curl's --head asks an FTP server for MDTM (and prints it as
// "Last-Modified:") and an SFTP server for the file's attributes; with
// --remote-time it gives the empty output file that time. Each file's own
// exit code (--write-out) tells which answers came: a file gone since its
// listing has none, and keeps no exact time.
void AddViaCurl(const TTransferLocationEntry& location, const TListingEntriesAt& files) {
  const bool ftp = location.Protocol == TTransferLocationProtocol::tlpFTP;
  for (std::size_t first = 0; first < files.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(files.size(), first + kFilesPerRun);
    const TRemoteStage stage;
    std::vector<std::string> args = {"--head", "--remote-time", "--write-out", "%{exitcode}\\n"};
    std::vector<std::string> stamps;
    for (std::size_t i = first; i < last; ++i) {
      stamps.push_back(stage.Path() + "/" + std::to_string(i - first));
      args.insert(args.end(), {"--output", stamps.back(), RemoteUrl(location, files[i].first, false)});
    }
    const std::string url = args.back();
    args.pop_back();
    std::string output, error;
    RunCurlOnLocation(location, args, url, output, error, REMOTE_LIST_TIMEOUT_MS);
    const std::vector<std::string> codes = Split(ReplaceAll(output, "\r", ""), '\n');
    for (std::size_t k = 0; k < stamps.size(); ++k) {
      struct stat info {};
      if (k >= codes.size() || Trim(codes[k]) != "0" || ::stat(stamps[k].c_str(), &info) != 0 || info.st_mtime <= 0)
        continue;
      // An FTP server without MDTM gives no time, and the output then keeps
      // the time it was written.
      if (ftp && ReadFileBytes(stamps[k]).find("Last-Modified:") == std::string::npos) continue;
      files[first + k].second->ExactTime = FormatUtcTimestamp(info.st_mtime);
    }
  }
}

// psftp lists each folder once; its log holds every name's attributes.
void AddViaPsftp(const TTransferLocationEntry& location, const TListingEntriesAt& files) {
  std::map<std::string, std::vector<std::pair<std::string, TTransferListingEntry*>>> byFolder;
  for (const auto& [path, entry] : files) {
    const auto [folder, name] = SplitServerPath(path);
    byFolder[folder.empty() ? "/" : folder].emplace_back(name, entry);
  }
  for (const auto& [folder, names] : byFolder) {
    std::string output, error, log;
    if (!RunPsftpBatch(location, {"ls " + PsftpPatternQuoted(NormalizeRemotePathText(folder))}, output, error, false,
                       REMOTE_LIST_TIMEOUT_MS, false, &log))
      throw EError("Could not list SFTP location: " + (Trim(error).empty() ? Trim(output) : Trim(error)));
    std::map<std::string, std::int64_t> times;
    for (const TSftpLoggedListing& listing : SftpListingsFromPsftpLog(log))
      if (listing.Complete)
        for (const TSftpLoggedName& name : listing.Names)
          if (name.ModifiedTime) times[name.FileName] = *name.ModifiedTime;
    for (const auto& [name, entry] : names)
      if (const auto found = times.find(name); found != times.end()) entry->ExactTime = FormatUtcTimestamp(found->second);
  }
}

}  // namespace

void AddExactTimes(const TTransferLocationEntry& location, const TListingEntriesAt& files) {
  TListingEntriesAt wanted;
  for (const auto& file : files)
    if (file.second && IsPlainFile(*file.second)) wanted.push_back(file);
  if (wanted.empty()) return;
  if (UsesCurlRoute(location)) AddViaCurl(location, wanted);
  else AddViaPsftp(location, wanted);
}

void AddExactTimes(const TTransferLocationEntry& location, const std::string& folder,
                   TTransferListingEntryArray& entries) {
  TListingEntriesAt files;
  for (TTransferListingEntry& entry : entries) files.emplace_back(RemoteChildPath(folder, entry.Name), &entry);
  AddExactTimes(location, files);
}

bool StatRemoteEntryExactly(const TTransferLocationEntry& location, const std::string& path,
                            TTransferListingEntry& entry) {
  if (!StatRemoteEntry(location, path, entry)) return false;
  AddExactTimes(location, {{path, &entry}});
  return true;
}

}  // namespace tarvon::t3
