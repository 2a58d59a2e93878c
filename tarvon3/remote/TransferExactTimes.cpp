#include "TransferExactTimes.h"

#include "PsftpProtocolLog.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// Files asked for in one curl run: one sign-in for many, a command line far
// below the system's limit.
constexpr std::size_t kFilesPerRun = 200;

bool IsPlainFile(const TTransferListingEntry& entry) { return !entry.IsDirectory && !entry.IsLink; }

// With the curl route runs of many files: the run's own question below, on
// its own.
void AddViaCurl(const TTransferLocationEntry& location, const TListingEntriesAt& files) {
  for (std::size_t first = 0; first < files.size(); first += kFilesPerRun) {
    const std::size_t last = std::min(files.size(), first + kFilesPerRun);
    const TCurlExactTimesAsk ask(location, TListingEntriesAt(files.begin() + first, files.begin() + last));
    std::string output, error;
    RunCurlOperationsOnLocation(location, {ask.Operation()}, output, error, REMOTE_LIST_TIMEOUT_MS);
    ask.Read(output);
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

// "Tue, 15 Dec 2026 20:01:07 GMT", curl's form of an FTP server's MDTM, as
// seconds; none for any other text, and none for the first second of 1970:
// curl tells the last second of 1969 so (and no time before).
std::optional<TUtcSeconds> ParseHeaderTime(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> fields;
  for (const std::string& field : Split(Trim(text), ' '))
    if (!field.empty()) fields.push_back(field);
  if (fields.size() != 6 || fields[5] != "GMT" || fields[1].size() > 2) return std::nullopt;
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), fields[2]);
  if (month == std::end(kMonths)) return std::nullopt;
  const std::string day = (fields[1].size() == 1 ? "0" : "") + fields[1];
  const int number = static_cast<int>(month - std::begin(kMonths)) + 1;
  const std::optional<TUtcSeconds> time = ParseIso8601Utc(fields[3] + "-" + (number < 10 ? "0" : "") +
                                                          std::to_string(number) + "-" + day + "T" + fields[4] + "Z");
  if (time == TUtcSeconds{0}) return std::nullopt;
  return time;
}

// curl's --head asks an FTP server for MDTM, and prints the answer on its
// standard output ("Last-Modified: ..."), each file's headers followed by its
// own exit code (--write-out). On SFTP --head reads the file's attributes,
// and --remote-time gives the empty output file that time; the file's own
// exit code tells whether the answer came. A file gone since its listing, or
// a server without MDTM, gives none.
TCurlExactTimesAsk::TCurlExactTimesAsk(const TTransferLocationEntry& location, TListingEntriesAt files)
    : FFtp(location.Protocol == TTransferLocationProtocol::tlpFTP), FFiles(std::move(files)) {
  FOperation = {"--head", "--write-out", "%{exitcode}\\n"};
  if (!FFtp) {
    FStage.emplace();
    FOperation.push_back("--remote-time");
  }
  for (std::size_t i = 0; i < FFiles.size(); ++i) {
    if (!FFtp) FOperation.insert(FOperation.end(), {"--output", FStage->Path() + "/" + std::to_string(i)});
    FOperation.push_back(RemoteUrl(location, FFiles[i].first, false));
  }
}

void TCurlExactTimesAsk::Read(const std::string& printed) const {
  std::size_t index = 0;
  std::optional<TUtcSeconds> time;
  for (const std::string& raw : Split(ReplaceAll(printed, "\r", ""), '\n')) {
    if (index >= FFiles.size()) break;
    const std::string line = Trim(raw);
    if (FFtp && StartsWithIgnoreCase(line, "Last-Modified:")) time = ParseHeaderTime(line.substr(14));
    if (!AllDigits(line)) continue;
    if (line == "0") {
      struct stat info {};
      if (FFtp && time) FFiles[index].second->ExactTime = FormatUtcTimestamp(*time);
      if (!FFtp && ::stat((FStage->Path() + "/" + std::to_string(index)).c_str(), &info) == 0 && info.st_mtime > 0)
        FFiles[index].second->ExactTime = FormatUtcTimestamp(info.st_mtime);
    }
    time.reset();
    ++index;
  }
}

void AddExactTimes(const TTransferLocationEntry& location, const TListingEntriesAt& files) {
  TListingEntriesAt wanted;
  // An entry that holds its time to the second already (psftp's listing
  // reads it from its log) is not asked for again.
  for (const auto& file : files)
    if (file.second && IsPlainFile(*file.second) && file.second->ExactTime.empty()) wanted.push_back(file);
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
