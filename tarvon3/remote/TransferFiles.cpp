#include "TransferFiles.h"

#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/PartFile.h"
#include "base/RunSteps.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TemporarySibling.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// Less room than this left where a failed download wrote: the disk is full.
constexpr std::uint64_t kFullDiskBytes = 256 * 1024;

// A file curl fetched whose server time lies before 1970 takes it
// (TDownloadExtras::ListedBefore, Before1970; answered: the FTP server's
// answer to MDTM, where read). A disk that lets this process write but not
// set times keeps the time of the writing, as curl leaves it.
void KeepTimeBefore1970(const TDownloadExtras& extras, std::size_t i, const std::string& part,
                        std::optional<TUtcSeconds> answered) {
  std::optional<time_t> time;
  if (i < extras.ListedBefore.size() && extras.ListedBefore[i].second && *extras.ListedBefore[i].second < 0)
    time = static_cast<time_t>(*extras.ListedBefore[i].second);
  else if (answered && *answered < 0)
    time = static_cast<time_t>(*answered);
  constexpr time_t kWrapped = time_t{1} << 32;
  struct stat written {};
  if (!time && i < extras.Before1970.size() && extras.Before1970[i] && ::lstat(part.c_str(), &written) == 0 &&
      written.st_mtime >= kWrapped / 2 && written.st_mtime < kWrapped)
    time = written.st_mtime - kWrapped;
  if (!time) return;
  const timespec times[2] = {{*time, 0}, {*time, 0}};
  (void)::utimensat(AT_FDCWD, part.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile, const TDownloadPartFor& partFor, std::string* arrivedTag,
                        bool listedBefore1970) {
  TDownloadExtras extras;
  extras.PassOverGone = false;
  if (arrivedTag) extras.SumArriving = {true};
  extras.Before1970 = {listedBefore1970};
  DownloadRemoteFiles(location, {{remoteFile, localFile}}, partFor, nullptr, nullptr, 0, &extras);
  if (arrivedTag) *arrivedTag = extras.Tags.empty() ? "" : extras.Tags.front();
  return true;
}

namespace {

// The files of one run that arrived whole, in the run's order, when the run
// stopped early: curl says how each transfer ended (--write-out), and psftp,
// whose batch stops at its first failure, announces each file it begins
// once it has opened it on the server (one it could not open there, gone
// say, it never announces).
std::size_t ArrivedBeforeTheFailure(bool curl, const std::string& output, const std::string& error) {
  std::size_t count = 0;
  for (const std::string& line : Split(ReplaceAll(output, "\r", ""), '\n')) {
    if (curl && StartsWith(line, "arrived 0 ")) ++count;
    if (!curl && StartsWith(line, "remote:") && line.find(" => local:") != std::string::npos) ++count;
  }
  if (curl || count == 0 || (output + error).find(": open for read: ") != std::string::npos) return count;
  return count - 1;
}

// curl's account of a run (--verbose), which it prints on its standard
// output with its own lines (--stderr -: in blocks, not a write a line),
// each transfer's part of it ended by the line of mark and what --write-out
// made of the transfer. That line stays in output, as a run without the
// account prints it; the server's answer to the transfer's MDTM, where it
// told a time, goes to answered (by the transfer's place in the run); curl's
// own lines go to error; and the rest is dropped: the account holds the
// password curl signed in with.
void ReadCurlAccount(const std::string& mark, std::string& output, std::string& error,
                     std::vector<std::optional<TUtcSeconds>>& answered) {
  std::string transfers;
  std::optional<TUtcSeconds> time;
  bool asked = false;  // the last command sent was MDTM
  for (const std::string& line : Split(ReplaceAll(output, "\r", ""), '\n')) {
    if (StartsWith(line, mark + " ")) {
      transfers += line.substr(mark.size() + 1) + "\n";
      answered.push_back(time);
      time.reset();
    } else if (StartsWith(line, "> ")) {
      asked = StartsWith(line, "> MDTM ");
    } else if (StartsWith(line, "< ")) {
      if (asked && StartsWith(line, "< 213 ")) time = ParseFtpTimeValue(Trim(line.substr(6)));
      asked = false;
    } else if (!line.empty() && !StartsWith(line, "* ") && !StartsWith(line, "{ ") && !StartsWith(line, "} ")) {
      error += line + "\n";
    }
  }
  output = transfers;
}

}  // namespace

void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files,
                         const TDownloadPartFor& partFor, std::vector<std::size_t>* notArrived,
                         std::vector<std::int64_t>* sizes, std::size_t perRun, TDownloadExtras* extras) {
  if (sizes) sizes->assign(UsesCurlRoute(location) ? files.size() : 0, -1);
  if (extras && extras->KeepParts) {
    extras->Parts.clear();
    extras->Parts.resize(files.size());
  }
  if (extras) extras->Tags.assign(extras->SumArriving.empty() ? 0 : files.size(), "");
  if (perRun == 0 || !UsesCurlRoute(location)) perRun = TRANSFER_FILES_PER_RUN;
  const auto part = [&](const std::string& local) {
    if (partFor) return partFor(local);
    ForceDirectories(ExtractFileDir(local));
    return std::make_unique<TPartFile>(local);
  };
  std::exception_ptr refused, full;
  const bool curl = UsesCurlRoute(location);
  // A large FTP file whose listed time the copy is to keep goes alone,
  // straight into its open part (TDownloadExtras::ListedBefore).
  const auto alone = [&](std::size_t i) {
    return curl && !IsSftpLocation(location) && extras && i < extras->ListedBefore.size() &&
           extras->ListedBefore[i].first >= kFetchedAloneFrom && extras->ListedBefore[i].second.has_value();
  };
  // An FTP file that may be older than 1970 whose time is known here by no
  // look: its run reads the server's answer to MDTM (TDownloadExtras::Before1970).
  const auto timeAnswered = [&](std::size_t i) {
    return curl && !IsSftpLocation(location) && extras && i < extras->Before1970.size() && extras->Before1970[i] &&
           !(i < extras->ListedBefore.size() && extras->ListedBefore[i].second);
  };
  for (std::size_t first = 0; first < files.size();) {
    std::size_t last = std::min(files.size(), first + std::min<std::size_t>(perRun, 1000));
    const bool single = alone(first);
    if (single) last = first + 1;
    for (std::size_t i = first + 1; i < last; ++i)
      if (alone(i)) last = i;
    std::vector<std::unique_ptr<TPartFile>> parts;
    std::string output, error;
    bool ok = false;
    // The run's answers to MDTM, read where a file of it may be older than
    // 1970 (mark: what ends each transfer's part of curl's account).
    std::string mark;
    std::vector<std::optional<TUtcSeconds>> answered;
    // A server that stops answering ends the run once it has sent nothing
    // for the stall limit: no byte of output, none into the files.
    const TRunBounds watch("the server " + TransferServerId(location) +
                           " sent nothing for %d seconds, so the transfer was ended.");
    // The run's files to sum as they arrive, behind the program that writes
    // them (started once their parts are made, before the run).
    std::optional<TArrivingDigests> sums;
    const auto startSums = [&] {
      if (!extras || extras->SumArriving.empty()) return;
      std::vector<std::string> written;
      std::vector<bool> which;
      for (std::size_t i = first; i < last; ++i) {
        written.push_back(parts[i - first]->PathToWrite());
        which.push_back(i < extras->SumArriving.size() && extras->SumArriving[i]);
      }
      if (std::find(which.begin(), which.end(), true) != which.end()) sums.emplace(written, which);
    };
    if (curl && single) {
      RequireSingleLine(files[first].first);
      parts.push_back(part(files[first].second));
      const staged::TFd into(parts.back()->OpenForWriting());
      startSums();
      ok = RunCurlOnLocation(location, {"--fail-early"}, RemoteUrl(location, files[first].first, false), output, error,
                             0, {}, into.Fd);
      // What arrived, and the time the server listed it with, as a copy keeps
      // it. A disk that lets this process write but not set times (one of
      // another owner, as FAT and exFAT disks mounted for all are) keeps the
      // time of the writing instead, as curl's --remote-time leaves it.
      if (ok) {
        struct stat written {};
        if (::fstat(into.Fd, &written) != 0)
          throw EError("Cannot write file " + parts.back()->Path() + ": " + Reason());
        const auto time = static_cast<time_t>(*extras->ListedBefore[first].second);
        const timespec times[2] = {{time, 0}, {time, 0}};
        (void)::futimens(into.Fd, times);
        if (sizes) (*sizes)[first] = written.st_size;
      }
    } else if (curl) {
      // A downloaded file keeps the server's modification time, as a copy does.
      // A run that reads answers to MDTM prints curl's account, each
      // transfer's line after its part (ReadCurlAccount).
      for (std::size_t i = first; i < last && mark.empty(); ++i)
        if (timeAnswered(i)) mark = "tarvon3-" + RandomNameLetters(16);
      std::vector<std::string> args = {"--fail-early", "--remote-time", "--write-out",
                                       (mark.empty() ? "" : mark + " ") + "arrived %{exitcode} %{size_download}\\n"};
      if (!mark.empty()) args.insert(args.end(), {"--verbose", "--stderr", "-"});
      for (std::size_t i = first; i < last; ++i) {
        RequireSingleLine(files[i].first);
        parts.push_back(part(files[i].second));
        // Through the held folder: a link swapped in for it since is not followed.
        args.insert(args.end(), {"--output", parts.back()->PathToWrite(), RemoteUrl(location, files[i].first, false)});
      }
      const std::string url = args.back();
      args.pop_back();
      startSums();
      ok = RunCurlOnLocation(location, args, url, output, error, 0);
      if (!mark.empty()) ReadCurlAccount(mark, output, error, answered);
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
      startSums();
      ok = RunPsftpBatch(location, commands, output, error, false, 0);
    }
    // The files that arrived whole take their names, also before a failure.
    const std::size_t arrived = ok ? last - first : std::min(last - first, ArrivedBeforeTheFailure(curl, output, error));
    // Fetched, the times curl could not give not yet given: the parts have
    // not taken their names.
    RunStep("download: arrived");
    if (curl && !single && extras)
      for (std::size_t i = first; i < first + arrived; ++i)
        KeepTimeBefore1970(*extras, i, parts[i - first]->PathToWrite(),
                           i - first < answered.size() ? answered[i - first] : std::nullopt);
    if (sums) {
      const std::vector<std::string> digests = sums->Finish();
      for (std::size_t i = first; i < first + arrived; ++i)
        if (!digests[i - first].empty()) extras->Tags[i] = "sha256:" + digests[i - first];
    }
    if (sizes && curl) {
      std::size_t at = first;
      for (const std::string& line : Split(ReplaceAll(output, "\r", ""), '\n')) {
        const std::vector<std::string> fields = Split(line, ' ');
        if (fields.size() != 3 || fields[0] != "arrived" || at >= last) continue;
        if (fields[1] == "0" && !fields[2].empty() &&
            std::all_of(fields[2].begin(), fields[2].end(), [](char c) { return c >= '0' && c <= '9'; }))
          (*sizes)[at] = std::stoll(fields[2]);
        ++at;
      }
    }
    for (std::size_t i = first; i < first + arrived; ++i) {
      if (extras && extras->KeepParts) {
        extras->Parts[i] = std::move(parts[i - first]);
        continue;
      }
      try {
        parts[i - first]->Commit();
        continue;
      } catch (const ETargetExists&) {
        if (!refused) refused = std::current_exception();
      } catch (const EOverwriteTargetChanged&) {
        if (!refused) refused = std::current_exception();
      }
      if (notArrived) notArrived->push_back(i);
    }
    if (ok) {
      first = last;
      continue;
    }
    // curl and psftp say only that they could not write ("(23) Failure
    // writing output"): a full disk is named as such, with its folder. Where
    // the caller goes on past a file that did not fit, the part is dropped
    // (its room is free again) and the run after it begins with the next.
    // Only a failure to write the local file is the disk's (curl's "(23)",
    // psftp's "error while writing local file"): a server that refuses is
    // not tried again file by file.
    const std::size_t failed = first + arrived;
    const std::string folder = ExtractFileDir(files[failed].second);
    const bool writing = curl ? error.find("curl: (23)") != std::string::npos
                              : ContainsIgnoreCase(output + error, "writing local file");
    const auto free = writing ? FreeSpaceBytes(folder) : std::nullopt;
    if (free && *free < kFullDiskBytes) {
      const ENoSpace noRoom("Could not download remote file into " + folder + ": " + Reason(ENOSPC), folder);
      if (!notArrived) throw noRoom;
      if (!full) full = std::make_exception_ptr(noRoom);
      notArrived->push_back(failed);
      parts.clear();
      first = failed + 1;
      continue;
    }
    const std::string text = curl ? TransferErrorText(error, output) : PsftpErrorText(error, output);
    // A file another program removed from the server since it was listed
    // fails its transfer alone: the rest of the run's files go on. (A run
    // the stall limit ended is no such failure.)
    if (extras && extras->PassOverGone && !writing &&
        !StartsWith(text, "the server " + TransferServerId(location) + " sent nothing")) {
      TTransferListingEntry entry;
      bool listed = true;
      try {
        listed = StatRemoteEntry(location, files[failed].first, entry);
      } catch (const EError&) {
      }
      if (!listed || entry.IsDirectory || entry.IsLink) {
        (listed ? extras->NoLongerFiles : extras->Vanished).push_back(failed);
        parts.clear();
        first = failed + 1;
        continue;
      }
    }
    throw EError("Could not download remote file: " + text);
  }
  if (full) std::rethrow_exception(full);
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
