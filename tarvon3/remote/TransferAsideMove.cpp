#include "TransferAsideMove.h"

#include "TransferAsideAsk.h"
#include "TransferCommands.h"
#include "TransferDownloadTree.h"
#include "TransferListing.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/AsideFolders.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// Files a session of renames holds (two commands a file on FTP), and a run
// of their fetch, of their content fetched again and of their removals, far
// below the command line's limit.
constexpr std::size_t kFilesPerMoveSession = 1000;
// On SFTP a file's time after its transfer is one question a file of its
// own, which costs as much as fetching a file of this size again: a file no
// larger is compared by its content instead.
constexpr std::int64_t kSftpTimesAbove = 64 * 1024;
// A file no larger whose time cannot prove it has its content fetched again
// along with the look after its transfer, held in memory (a run's share of
// them at most 64 MiB); a larger one in a run of its own, through the disk.
constexpr std::int64_t kFetchedAlongAtMost = 64 * 1024;

std::atomic<std::size_t> GRefetches{0};
std::atomic<std::size_t> GRefetchedAlongBytes{0};

// What a look saw of one item: a plain file, its size, its time to the second.
struct TSeen {
  bool File = false;
  std::int64_t Size = -1;
  std::optional<TUtcSeconds> Time;
};

struct TFolderSeen {
  std::optional<TUtcSeconds> Time;      // the folder's own time (F), where asked
  std::map<std::string, TSeen> Items;   // by name
  // Where asked with the folder's time: its parent's listing after the
  // renames no longer shows it as a folder (another writer made it a link,
  // or took it away), so the renames may have acted elsewhere.
  bool Astray = false;
  // Aside names the listing lacked whose own look gave no certain answer.
  std::set<std::string> Unsure;
};

std::string ParentOf(const std::string& folder) {
  const std::string parent = SplitServerPath(folder).first;
  return parent.empty() ? "/" : parent;
}

// An MLSD answer: "fact=value;...; name" a line. Folders are kept as such
// (File false) with their time; other kinds with neither.
std::map<std::string, TSeen> ParseMlsd(const std::string& text) {
  std::map<std::string, TSeen> items;
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) continue;
    TSeen seen;
    std::string type;
    std::optional<TUtcSeconds> time;
    for (const std::string& fact : Split(line.substr(0, blank), ';')) {
      const auto equals = fact.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = ToLowerAscii(fact.substr(0, equals)), value = fact.substr(equals + 1);
      if (key == "type") type = ToLowerAscii(value);
      if (key == "size" && AllDigits(value)) seen.Size = std::stoll(value);
      if (key == "modify") time = ParseFtpTimeValue(value);
    }
    seen.File = type == "file";
    if (type == "file" || type == "dir") seen.Time = time;
    // Two lines of one name leave nothing certain of it.
    if (!items.emplace(line.substr(blank + 1), seen).second) items[line.substr(blank + 1)] = TSeen{};
  }
  return items;
}

// A file curl gave the server's time of an item (--head --remote-time): its
// time, or none where curl gave the file none of the server's.
std::optional<TUtcSeconds> StagedTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtime <= 1) return std::nullopt;
  return static_cast<TUtcSeconds>(info.st_mtime);
}

// One curl run that looks at the folders (and first sends quotes, each tried
// whatever became of those before it): each folder's items with their sizes
// and times to the second (FTP: MLSD; SFTP: the listing, and the asides'
// attributes), and with folderTimes each folder's own time, asked after the
// quotes and before the items. A folder whose look failed is listed anew on
// its own, without times. An aside the listing lacks (a server may list no
// "." names) is asked by its own path. Throws EError when a folder cannot be
// looked at.
// fetchAgain: asides whose content the same run fetches after the looks,
// straight into this process (no file written and removed again: on a busy
// disk that costs more than the transfer); contentTags receives each one's
// content tag (ContentTagOfBytes), empty where its fetch failed or what curl
// gave could not be told apart.
std::map<std::string, TFolderSeen> Look(const TTransferLocationEntry& location, const std::vector<std::string>& folders,
                                        const std::vector<std::string>& asidePaths,
                                        const std::vector<std::string>& quotes, bool folderTimes,
                                        const std::vector<std::string>& fetchAgain = {},
                                        std::vector<std::string>* contentTags = nullptr) {
  const bool ftp = !IsSftpLocation(location);
  const TRemoteStage stage;
  const std::string mark = FreshServerAsideName().substr(std::string(kServerAsidePrefix).size());
  const std::vector<std::string> prompt = CurlPromptDataConnectionArguments(location);
  struct TAsk {
    std::vector<std::string> Options;
    std::string Url, Output;
  };
  std::vector<TAsk> asks;
  std::vector<std::string> parents;
  std::size_t at = 0;
  const auto file = [&] { return stage.Path() + "/" + std::to_string(at++); };
  const std::vector<std::string> head = {"--head", "--remote-time"};
  if (folderTimes) {
    for (const std::string& folder : folders)
      if (ftp && std::find(parents.begin(), parents.end(), ParentOf(folder)) == parents.end())
        parents.push_back(ParentOf(folder));
    if (ftp)
      for (const std::string& parent : parents) asks.push_back({{"--request", "MLSD"}, RemoteUrl(location, parent, true), file()});
    else
      for (const std::string& folder : folders) asks.push_back({head, RemoteUrl(location, folder, false), file()});
  }
  // The parents' own listings after the renames: each folder must still
  // stand there as a folder, no link (a listing shows a link as one).
  std::vector<std::string> above;
  for (const std::string& folder : folders)
    if (folderTimes && std::find(above.begin(), above.end(), ParentOf(folder)) == above.end())
      above.push_back(ParentOf(folder));
  const std::size_t aboveAsks = asks.size();
  for (const std::string& parent : above) asks.push_back({{}, RemoteUrl(location, parent, true), file()});
  // On SFTP a file's time before its transfer is the one that transfer
  // itself asks for; after it, each is asked here.
  const std::size_t folderAsks = asks.size();
  const bool askTimes = !ftp && !folderTimes;
  if (askTimes)
    for (const std::string& aside : asidePaths) asks.push_back({head, RemoteUrl(location, aside, false), file()});
  const std::size_t listingAsks = asks.size();
  for (const std::string& folder : folders)
    asks.push_back({ftp ? std::vector<std::string>{"--request", "MLSD"} : std::vector<std::string>{},
                    RemoteUrl(location, folder, true), file()});
  // Their content comes on standard output, one file after another; each
  // ask's line, with the bytes it brought, on standard error.
  // Each is asked for no more than the most a file fetched along may hold
  // and one byte: a file that has grown since its look (a log, a download
  // under way) differs from the copy by then, and its bytes beyond would
  // only fill this process's memory.
  const std::size_t fetchAsks = asks.size();
  const std::vector<std::string> bounded = {"--range", "0-" + std::to_string(kFetchedAlongAtMost)};
  for (const std::string& aside : fetchAgain) {
    RequireSingleLine(aside);
    asks.push_back({bounded, RemoteUrl(location, aside, false), ""});
  }
  // Consecutive asks of the same options make one operation; the quotes go
  // with the first ask alone (curl sends them before each of its transfers).
  std::vector<std::vector<std::string>> operations;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (i == 0 || (i == 1 && !quotes.empty()) || asks[i].Options != asks[i - 1].Options ||
        asks[i].Output.empty() != asks[i - 1].Output.empty()) {
      operations.push_back(asks[i].Options);
      std::vector<std::string>& op = operations.back();
      op.insert(op.end(), {"--write-out", "%{stderr}" + mark + " %{exitcode} %{size_download}\\n"});
      op.insert(op.end(), prompt.begin(), prompt.end());
      if (i == 0)
        for (const std::string& quote : quotes) {
          RequireSingleLine(quote);
          op.insert(op.end(), {"--quote", "*" + quote});
        }
    }
    if (!asks[i].Output.empty()) operations.back().insert(operations.back().end(), {"--output", asks[i].Output});
    operations.back().push_back(asks[i].Url);
  }
  std::string output, error;
  RunCurlOperationsOnLocation(location, operations, output, error, 0);
  std::vector<bool> ok;
  std::vector<std::int64_t> brought;
  std::string errorText;
  for (const std::string& line : Split(ReplaceAll(error, "\r", ""), '\n')) {
    const std::vector<std::string> fields = Split(line, ' ');
    if (fields.size() != 3 || fields[0] != mark) {
      errorText += line + "\n";
      continue;
    }
    ok.push_back(fields[1] == "0");
    brought.push_back(AllDigits(fields[2]) ? std::stoll(fields[2]) : -1);
  }
  // A run that never reached the server sent none of its commands.
  if (!quotes.empty() && std::none_of(ok.begin(), ok.end(), [](bool one) { return one; }) &&
      !NotReachedReason(TransferErrorText(errorText, "")).empty())
    throw EServerNotReached("Could not list " + ProtocolLabel(location.Protocol) +
                            " location: " + TransferErrorText(errorText, ""));
  if (ok.size() < asks.size() && !quotes.empty() && ok.empty())
    throw EError("Could not set the files aside on the server: " + TransferErrorText(errorText, ""));
  // A run of which no ask came back failed as a whole (the server stopped
  // answering, say): no folder of it is asked again on its own.
  if (ok.empty() && !asks.empty())
    throw EError("Could not list " + ProtocolLabel(location.Protocol) + " location: " + TransferErrorText(errorText, ""));
  ok.resize(asks.size(), false);
  brought.resize(asks.size(), -1);
  if (contentTags) {
    // Each file's bytes follow the last one's: where the counts do not add
    // up to what came, no content is taken as known.
    contentTags->assign(fetchAgain.size(), "");
    std::size_t from = 0;
    bool whole = true;
    for (std::size_t k = 0; k < fetchAgain.size() && whole; ++k) {
      const std::int64_t bytes = brought[fetchAsks + k];
      whole = bytes >= 0 && static_cast<std::uint64_t>(bytes) <= output.size() - from;
      if (!whole) break;
      if (ok[fetchAsks + k]) (*contentTags)[k] = ContentTagOfBytes(std::string_view(output).substr(from, static_cast<std::size_t>(bytes)));
      from += static_cast<std::size_t>(bytes);
    }
    if (!whole || from != output.size()) contentTags->assign(fetchAgain.size(), "");
    GRefetchedAlongBytes += output.size();
  }
  std::map<std::string, TFolderSeen> seen;
  std::map<std::string, std::map<std::string, TSeen>> parentItems;
  for (std::size_t k = 0; k < parents.size(); ++k)
    if (ok[k]) parentItems[parents[k]] = ParseMlsd(ReadFileBytes(asks[k].Output));
  for (std::size_t k = 0; k < folders.size(); ++k) {
    TFolderSeen& one = seen[folders[k]];
    const std::size_t ask = listingAsks + k;
    if (ok[ask] && ftp) {
      one.Items = ParseMlsd(ReadFileBytes(asks[ask].Output));
    } else if (ok[ask]) {
      for (const TTransferListingEntry& entry : ParseListing(ReadFileBytes(asks[ask].Output)))
        one.Items[entry.Name] = {!entry.IsDirectory && !entry.IsLink, entry.SizeBytes, std::nullopt};
    } else {
      for (const TTransferListingEntry& entry : ListRemoteDirectory(location, folders[k]))
        one.Items[entry.Name] = {!entry.IsDirectory && !entry.IsLink, entry.SizeBytes, std::nullopt};
    }
    if (!folderTimes) continue;
    const std::size_t parentAsk = aboveAsks + static_cast<std::size_t>(
        std::find(above.begin(), above.end(), ParentOf(folders[k])) - above.begin());
    const TTransferListingEntryArray parentListed =
        ok[parentAsk] ? ParseListing(ReadFileBytes(asks[parentAsk].Output)) : TTransferListingEntryArray{};
    one.Astray = ListsAsFolder(parentListed, ExtractRemoteName(folders[k])) != true;
    if (ftp) {
      const auto parent = parentItems.find(ParentOf(folders[k]));
      if (parent == parentItems.end()) continue;
      const auto self = parent->second.find(ExtractRemoteName(folders[k]));
      if (self != parent->second.end() && !self->second.File) one.Time = self->second.Time;
    } else if (ok[k]) {
      one.Time = StagedTime(asks[k].Output);
    }
  }
  std::vector<std::string> unlisted;
  for (const std::string& aside : asidePaths) {
    const auto [folder, name] = SplitServerPath(aside);
    const auto there = seen.find(folder.empty() ? "/" : folder);
    if (there != seen.end() && !there->second.Items.count(name)) unlisted.push_back(aside);
  }
  const std::vector<TAsideAnswer> answers = AskAsidesByPath(location, unlisted);
  for (std::size_t i = 0; i < unlisted.size(); ++i) {
    const auto [folder, name] = SplitServerPath(unlisted[i]);
    TFolderSeen& one = seen[folder.empty() ? "/" : folder];
    if (answers[i].Kind == TAsideAnswer::TKind::Unknown) one.Unsure.insert(name);
    if (answers[i].Kind != TAsideAnswer::TKind::Found) continue;
    const TTransferListingEntry& entry = answers[i].Entry;
    std::optional<TUtcSeconds> time;
    if (!entry.ExactTime.empty()) time = ParseIso8601Utc(entry.ExactTime);
    one.Items[name] = {true, entry.SizeBytes, time};
  }
  if (askTimes)
    for (std::size_t i = 0; i < asidePaths.size(); ++i) {
      const auto [folder, name] = SplitServerPath(asidePaths[i]);
      const auto there = seen.find(folder.empty() ? "/" : folder);
      if (there == seen.end()) continue;
      const auto item = there->second.Items.find(name);
      if (item != there->second.Items.end() && ok[folderAsks + i])
        item->second.Time = StagedTime(asks[folderAsks + i].Output);
    }
  return seen;
}

// A local file's time to the second (not through a link); none where it has
// none that could be the server's.
std::optional<TUtcSeconds> LocalFileTime(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_mtime <= 1) return std::nullopt;
  return static_cast<TUtcSeconds>(info.st_mtime);
}

const TSeen* SeenAt(const std::map<std::string, TFolderSeen>& seen, const std::string& folder, const std::string& name) {
  const auto there = seen.find(folder);
  if (there == seen.end()) return nullptr;
  const auto item = there->second.Items.find(name);
  return item == there->second.Items.end() ? nullptr : &item->second;
}

// Whether a look could not tell if name stands in folder.
bool UnsureOf(const std::map<std::string, TFolderSeen>& seen, const std::string& folder, const std::string& name) {
  const auto there = seen.find(folder);
  return there != seen.end() && there->second.Unsure.count(name);
}

// One session's share of a move: see the header.
void MoveShare(const TTransferLocationEntry& location, const std::vector<TServerFileToMove>& files,
               std::map<std::string, std::set<std::string>>& taken, const TDownloadPartFor& partFor,
               std::vector<TServerMoveOutcome>& outcomes, std::exception_ptr& localRefusal) {
  const std::size_t count = files.size();
  const bool sftp = IsSftpLocation(location);
  outcomes.assign(count, {});
  std::vector<std::string> folders, asides(count), paths(count), asidePaths(count), records(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::find(folders.begin(), folders.end(), files[i].Folder) == folders.end()) folders.push_back(files[i].Folder);
    std::set<std::string>& names = taken[files[i].Folder];
    do asides[i] = FreshServerAsideName();
    while (!names.insert(asides[i]).second);
    paths[i] = RemoteChildPath(files[i].Folder, files[i].Name);
    asidePaths[i] = RemoteChildPath(files[i].Folder, asides[i]);
  }
  for (std::size_t i = 0; i < count; ++i)
    records[i] = RecordServerFileAside(location, files[i].Folder, files[i].Name, asides[i], files[i].Listed,
                                       TServerAsideBy::Move);
  RunStep("server move: listed");
  // Each aside name is made of 128 random bits just now, and none of the
  // folder's listing: no other writer can know it before the rename, so the
  // rename is sent alone, as the delete's set-aside sends it (a folder made
  // and removed at the name first, to hold it, would add two commands a file).
  std::vector<std::string> renames;
  for (std::size_t i = 0; i < count; ++i)
    for (const std::string& command : RemoteRenameCommands(location, paths[i], asidePaths[i]))
      renames.push_back(command);
  std::vector<bool> aside(count, false);
  // Files that may stand aside or under their names: the session of their
  // renames failed, or where they stood could not be looked at.
  std::vector<bool> maybe(count, false);
  // What stands aside goes back to its name in one session (one whose name
  // was taken meanwhile stays aside, and so does one the server did not
  // bring back: each recorded for the next start).
  const auto putBack = [&](bool afterFailure) {
    std::vector<std::size_t> which;
    std::vector<std::pair<std::string, std::string>> items;
    for (std::size_t i = 0; i < count; ++i)
      if (aside[i]) {
        which.push_back(i);
        items.emplace_back(asidePaths[i], paths[i]);
      }
    const std::vector<TPutBack> answers = PutServerItemsBack(location, items, afterFailure);
    for (std::size_t k = 0; k < which.size(); ++k) {
      const std::size_t i = which[k];
      if (answers[k] == TPutBack::Back) {
        DropOtherAside(records[i]);
        aside[i] = false;
        continue;
      }
      // A changed file whose name another item took stays aside as such;
      // any other names where it may stand and how it comes back. (One not
      // known to have gone aside may be that item itself.)
      const bool changed =
          !afterFailure && answers[k] == TPutBack::Taken && !outcomes[i].Why.empty() && !maybe[i];
      outcomes[i].Kind = changed ? TServerMoveOutcome::TKind::KeptAside : TServerMoveOutcome::TKind::StuckAside;
      outcomes[i].Aside = asidePaths[i];
      outcomes[i].MaybeAside = maybe[i];
    }
  };
  // A file found changed where it stands aside: the journal says so, so
  // that the next start puts it back, changed, should it not go back now.
  const auto foundChanged = [&](std::size_t i, const char* why) {
    outcomes[i].Why = why;
    RestateServerFileAside(records[i], location, files[i].Folder, files[i].Name, asides[i], ChangedAsideIdentity(),
                           TServerAsideBy::Move);
  };
  // A failure: the looks and put-backs after it are bounded (a server that
  // stopped answering must not hold the move), and every file not settled
  // is said to be left under its name (or where it may stand aside).
  const auto failed = [&] {
    const TRunBounds bound = AfterFailureBounds(location, count);
    putBack(true);
    for (TServerMoveOutcome& outcome : outcomes)
      if (outcome.Kind == TServerMoveOutcome::TKind::Changed && outcome.Why.empty())
        outcome.Kind = TServerMoveOutcome::TKind::Left;
  };
  std::map<std::string, TFolderSeen> first;
  try {
    first = Look(location, folders, asidePaths, renames, true);
  } catch (const EServerNotReached&) {
    // Nothing was sent: every file stands under its name as it was.
    for (std::size_t i = 0; i < count; ++i) DropOtherAside(records[i]);
    for (TServerMoveOutcome& outcome : outcomes) outcome.Kind = TServerMoveOutcome::TKind::Left;
    throw;
  } catch (...) {
    {
      const TRunBounds bound = AfterFailureBounds(location, count);
      try {
        const std::map<std::string, TFolderSeen> now = Look(location, folders, asidePaths, {}, false);
        for (std::size_t i = 0; i < count; ++i) {
          maybe[i] = UnsureOf(now, files[i].Folder, asides[i]);
          aside[i] = SeenAt(now, files[i].Folder, asides[i]) != nullptr || maybe[i];
        }
      } catch (const EError&) {
        // Whether the server took the renames before it stopped is unknown.
        std::fill(aside.begin(), aside.end(), true);
        std::fill(maybe.begin(), maybe.end(), true);
      }
      // Under the same bounds: a look the server did not answer leaves the
      // put-back nothing to wait for.
      failed();
    }
    throw;
  }
  std::vector<std::size_t> fetching;
  for (std::size_t i = 0; i < count; ++i) {
    const TSeen* seen = SeenAt(first, files[i].Folder, asides[i]);
    if (first[files[i].Folder].Astray) {
      // Its renames went through what stands there now: whatever went
      // aside goes back the same way, nothing of it is fetched or deleted.
      aside[i] = seen != nullptr;
      if (!aside[i]) DropOtherAside(records[i]);
      outcomes[i].Why = "a folder on its way was changed meanwhile";
      continue;
    }
    if (!seen && UnsureOf(first, files[i].Folder, asides[i])) {
      // It may stand aside: it goes back, or its record stays for the next start.
      aside[i] = maybe[i] = true;
      outcomes[i].Why = "it could not be looked at where it was set aside";
      continue;
    }
    if (!seen) {
      DropOtherAside(records[i]);
      const bool stayed = SeenAt(first, files[i].Folder, files[i].Name) != nullptr;
      outcomes[i].Kind = stayed ? TServerMoveOutcome::TKind::Refused : TServerMoveOutcome::TKind::Vanished;
      outcomes[i].Why = stayed ? "the server refused to set it aside" : "it was removed";
      continue;
    }
    aside[i] = true;
    if (!seen->File || (files[i].Listed.Size >= 0 && seen->Size >= 0 && seen->Size != files[i].Listed.Size)) {
      foundChanged(i, "it was no longer the file listed");
      continue;
    }
    fetching.push_back(i);
  }
  AfterSettingAside();
  RunStep("server move: set aside");
  TTransferFilePairs pairs;
  for (const std::size_t i : fetching) pairs.emplace_back(asidePaths[i], files[i].Local);
  std::vector<std::size_t> missed;
  std::vector<std::int64_t> sizes;
  // Each file takes its name only once it is proven the file set aside: a
  // copy of one that changed never stands under its name.
  TDownloadExtras fetched;
  fetched.KeepParts = true;
  // Whether a file's time is asked again: on SFTP a small one's costs as
  // much as its content, which is compared instead.
  const auto timeAsked = [&](std::size_t i) { return !sftp || files[i].Listed.Size > kSftpTimesAbove; };
  // The files whose content the proof compares, as the first look already
  // shows (no time of the file or of its folder, or the file's not before
  // its folder's; on SFTP, whose time before the transfer comes with the
  // transfer, a file whose time is not asked, or no folder time): each is
  // summed as its bytes arrive, so that no copy is read again.
  for (const std::size_t i : fetching) {
    const TSeen* seen = SeenAt(first, files[i].Folder, asides[i]);
    const std::optional<TUtcSeconds> folderTime = first[files[i].Folder].Time;
    fetched.SumArriving.push_back(!folderTime || (sftp ? !timeAsked(i) : !seen->Time || *seen->Time >= *folderTime));
    // The time the look shows the file with: the copy's own, once proven.
    fetched.ListedBefore.emplace_back(seen->Size, seen->Time);
    fetched.Before1970.push_back(ListedBefore1971(files[i].Listed.Time));
  }
  try {
    DownloadRemoteFiles(location, pairs, partFor, &missed, &sizes, kFilesPerMoveSession, &fetched);
  } catch (const ENoSpace&) {
    if (!localRefusal) localRefusal = std::current_exception();
  } catch (...) {
    failed();
    throw;
  }
  std::sort(missed.begin(), missed.end());
  // A transfer that failed as a folder or link stood at the aside name by
  // then: what stands there is no longer the file listed, and goes back as
  // a changed one does (the move cannot tell it from the file made a folder
  // before its rename).
  for (const std::size_t k : fetched.NoLongerFiles) foundChanged(fetching[k], "it was no longer the file listed");
  RunStep("server move: fetched");
  fetched.Parts.resize(pairs.size());
  // The part each fetched file waits in, by the file's index.
  std::map<std::size_t, TPartFile*> partOf;
  for (std::size_t k = 0; k < fetching.size(); ++k)
    if (fetched.Parts[k]) partOf[fetching[k]] = fetched.Parts[k].get();
  const auto dropCopy = [&](std::size_t i) {
    for (std::size_t k = 0; k < fetching.size(); ++k)
      if (fetching[k] == i && fetched.Parts[k]) {
        fetched.Parts[k].reset();
        outcomes[i].CopyRemoved = true;
      }
  };
  const bool sized = sizes.size() == pairs.size();
  // The time before each transfer: FTP's first look; on SFTP the one the
  // transfer itself asked for just before it read the file (curl's
  // --remote-time gave it to the local file). The local disk may keep it
  // coarser, so on SFTP a later time is only a doubt.
  const auto timeBefore = [&](std::size_t i) {
    return sftp ? LocalFileTime(partOf.at(i)->PathToWrite()) : SeenAt(first, files[i].Folder, asides[i])->Time;
  };
  // Small files whose time cannot prove them, as the facts in hand already
  // show, have their content fetched again in the run of the look again.
  std::vector<std::string> fetchedAsides, refetchAsides, refetchTags;
  std::map<std::size_t, std::size_t> refetchOf;
  for (std::size_t k = 0; k < fetching.size(); ++k) {
    const std::size_t i = fetching[k];
    if (!partOf.count(i)) continue;
    if (timeAsked(i)) fetchedAsides.push_back(asidePaths[i]);
    const std::optional<TUtcSeconds> before = timeBefore(i), folderTime = first[files[i].Folder].Time;
    const std::int64_t size = SeenAt(first, files[i].Folder, asides[i])->Size;
    if (size < 0 || size > kFetchedAlongAtMost) continue;
    if (timeAsked(i) && sized && before && folderTime && *before < *folderTime) continue;
    refetchOf[i] = refetchAsides.size();
    refetchAsides.push_back(asidePaths[i]);
  }
  std::map<std::string, TFolderSeen> again;
  try {
    GRefetches += refetchAsides.size();
    again = Look(location, folders, fetchedAsides, {}, false, refetchAsides, &refetchTags);
  } catch (...) {
    failed();
    throw;
  }
  RunStep("server move: looked again");
  // A transfer that failed as its file was no longer listed: gone only where
  // the aside name, asked by its own path, is certainly not there (a server
  // may list no "." names); any other stays aside and goes back.
  std::set<std::size_t> gone;
  try {
    std::vector<std::string> asked;
    for (const std::size_t k : fetched.Vanished) asked.push_back(asidePaths[fetching[k]]);
    const std::vector<TAsideAnswer> answers = AskAsidesByPath(location, asked);
    for (std::size_t n = 0; n < answers.size(); ++n)
      if (answers[n].Kind == TAsideAnswer::TKind::Gone) gone.insert(fetched.Vanished[n]);
  } catch (...) {
    failed();
    throw;
  }
  std::vector<std::size_t> proven, doubted, refetched, keptOnly;
  for (std::size_t k = 0; k < fetching.size(); ++k) {
    const std::size_t i = fetching[k];
    if (!outcomes[i].Why.empty()) continue;
    if (gone.count(k)) {
      // Another program took it away from its hidden name before its
      // transfer: nothing of it arrived, and nothing stands aside.
      aside[i] = false;
      DropOtherAside(records[i]);
      outcomes[i].Kind = TServerMoveOutcome::TKind::Vanished;
      outcomes[i].Why = "it was removed";
      continue;
    }
    if (!partOf.count(i)) {
      outcomes[i].Kind = TServerMoveOutcome::TKind::NotArrived;
      continue;
    }
    TSeen before = *SeenAt(first, files[i].Folder, asides[i]);
    before.Time = timeBefore(i);
    // A write after the time before shows as a later time at the look again.
    const TSeen* now = SeenAt(again, files[i].Folder, asides[i]);
    const std::optional<TUtcSeconds> folderTime = first[files[i].Folder].Time;
    const bool bytes = before.Size >= 0 && sized;
    if (!now) {
      // Another program took it away from its hidden name: what was fetched
      // of it whole is kept, as the only copy there is.
      aside[i] = false;
      DropOtherAside(records[i]);
      outcomes[i].Kind = TServerMoveOutcome::TKind::Vanished;
      outcomes[i].Why = "it was removed";
      if (bytes && sizes[k] == before.Size) keptOnly.push_back(i);
      else dropCopy(i);
      continue;
    }
    if (!now->File || now->Size != before.Size || (bytes && sizes[k] != before.Size) ||
        (!sftp && now->Time && before.Time && *now->Time != *before.Time)) {
      foundChanged(i, "it was written during its transfer");
      dropCopy(i);
      continue;
    }
    // Written before the folder's time, and with that time still: nothing
    // wrote it since the look that preceded its transfer.
    if (before.Time && now->Time && *before.Time == *now->Time && folderTime && *before.Time < *folderTime && bytes)
      proven.push_back(i);
    else if (refetchOf.count(i))
      refetched.push_back(i);
    else
      doubted.push_back(i);
  }
  std::vector<std::size_t> removing;
  // A copy another program removed from the local folder (its folder with
  // it) cannot be compared: its file stays on the server.
  const auto copyGone = [&](std::size_t i) {
    outcomes[i].Kind = TServerMoveOutcome::TKind::CopyGone;
    outcomes[i].Why = "its copy in the local folder was removed or changed by another program";
  };
  // The copy's content tag: summed as it arrived, else read from the copy
  // ("" where another program removed it meanwhile).
  std::map<std::size_t, std::string> arrivedTags;
  for (std::size_t k = 0; k < fetching.size() && k < fetched.Tags.size(); ++k)
    if (!fetched.Tags[k].empty()) arrivedTags[fetching[k]] = fetched.Tags[k];
  const auto copyTag = [&](std::size_t i) {
    if (const auto arrived = arrivedTags.find(i); arrived != arrivedTags.end()) return arrived->second;
    try {
      return DownloadedContentTag(partOf.at(i)->PathToWrite());
    } catch (const EError&) {
      if (LocalCopyStands(partOf.at(i)->PathToWrite(), -1)) throw;
      return std::string();
    }
  };
  try {
    // The content the look again fetched, against the local copy's.
    for (const std::size_t i : refetched) {
      const std::string& tag = refetchTags[refetchOf[i]];
      const std::string copy = copyTag(i);
      if (copy.empty()) {
        copyGone(i);
      } else if (!tag.empty() && tag == copy) {
        proven.push_back(i);
      } else {
        if (tag.empty()) outcomes[i].Why = "it could not be read again to compare";
        else foundChanged(i, "its content was changed");
        dropCopy(i);
      }
    }
    std::vector<std::pair<std::string, TItemIdentity>> compare;
    std::erase_if(doubted, [&](std::size_t i) {
      TItemIdentity kept = files[i].Listed;
      if (LocalCopyStands(partOf.at(i)->PathToWrite(), -1)) kept.Tag = copyTag(i);
      if (!kept.Tag.empty()) {
        compare.emplace_back(asidePaths[i], kept);
        return false;
      }
      copyGone(i);
      return true;
    });
    if (!doubted.empty()) {
      GRefetches += doubted.size();
      const std::vector<bool> same = ServerContentsStillAsRead(location, compare, kFilesPerMoveSession);
      for (std::size_t k = 0; k < doubted.size(); ++k) {
        if (same[k]) {
          proven.push_back(doubted[k]);
        } else {
          foundChanged(doubted[k], "its content was changed");
          dropCopy(doubted[k]);
        }
      }
    }
    // A proven file takes its name here before its server file goes: one
    // the local side refuses now (another program's item took the name)
    // goes back on the server instead.
    for (const std::size_t i : proven) {
      try {
        partOf.at(i)->Commit();
        removing.push_back(i);
        continue;
      } catch (const ETargetExists&) {
        if (!localRefusal) localRefusal = std::current_exception();
      } catch (const EOverwriteTargetChanged&) {
        if (!localRefusal) localRefusal = std::current_exception();
      } catch (const EError&) {
        if (LocalCopyStands(partOf.at(i)->PathToWrite(), -1)) throw;
        copyGone(i);
        continue;
      }
      outcomes[i].Kind = TServerMoveOutcome::TKind::NotArrived;
    }
    for (const std::size_t i : keptOnly) {
      try {
        partOf.at(i)->Commit();
      } catch (const EError&) {
        dropCopy(i);
      }
    }
    AfterTheLook();
    // A copy another program removed or changed since it took its name is
    // no copy of the file: the file stays on the server.
    std::erase_if(removing, [&](std::size_t i) {
      if (LocalCopyStands(partOf.at(i)->TargetOpened(), SeenAt(first, files[i].Folder, asides[i])->Size)) return false;
      copyGone(i);
      return true;
    });
    std::vector<std::string> removals;
    for (const std::size_t i : removing) removals.push_back(RemoteRemovalCommand(location, asidePaths[i], false));
    if (!removals.empty()) RunRemoteCommands(location, removals, nullptr, kFilesPerMoveSession);
  } catch (...) {
    {
      // The removals sent before the failure took their files: those are
      // moved (their copies have their names); the rest goes back.
      const TRunBounds bound = AfterFailureBounds(location, count);
      try {
        const std::map<std::string, TFolderSeen> now = Look(location, folders, asidePaths, {}, false);
        for (const std::size_t i : removing) {
          const TSeen* there = SeenAt(now, files[i].Folder, asides[i]);
          if (!aside[i] || (there && there->File) || (!there && UnsureOf(now, files[i].Folder, asides[i]))) continue;
          aside[i] = false;
          DropOtherAside(records[i]);
          // None there: its removal went through. A folder or link there now
          // is another program's, put in place of the file it took away
          // after the look: it stays as it is, and the copy that took the
          // file's name is the only one.
          outcomes[i].Kind = there ? TServerMoveOutcome::TKind::Vanished : TServerMoveOutcome::TKind::Moved;
          if (there) outcomes[i].Why = "it was removed";
        }
      } catch (const EError&) {
      }
      failed();
    }
    throw;
  }
  RunStep("server move: deleted");
  for (const std::size_t i : removing) {
    DropOtherAside(records[i]);
    aside[i] = false;
    outcomes[i].Kind = TServerMoveOutcome::TKind::Moved;
    outcomes[i].MadeAgain = SeenAt(again, files[i].Folder, files[i].Name) != nullptr;
  }
  putBack(false);
}

}  // namespace

void MoveServerFilesToLocal(const TTransferLocationEntry& location, const std::vector<TServerFileToMove>& files,
                            const std::map<std::string, std::set<std::string>>& taken,
                            const TDownloadPartFor& partFor, std::vector<TServerMoveOutcome>& outcomes) {
  outcomes.clear();
  std::map<std::string, std::set<std::string>> names = taken;
  std::exception_ptr localRefusal;
  for (std::size_t first = 0; first < files.size(); first += kFilesPerMoveSession) {
    const std::vector<TServerFileToMove> share(files.begin() + first,
                                               files.begin() + std::min(files.size(), first + kFilesPerMoveSession));
    std::vector<TServerMoveOutcome> done;
    try {
      MoveShare(location, share, names, partFor, done, localRefusal);
    } catch (...) {
      // The failing session's files, each as it was left.
      outcomes.insert(outcomes.end(), done.begin(), done.end());
      throw;
    }
    outcomes.insert(outcomes.end(), done.begin(), done.end());
  }
  if (localRefusal) std::rethrow_exception(localRefusal);
}

std::string RefusedAsideText(const std::string& name) {
  return "The server refused to set \"" + SanitizeUtf8(name) + "\" aside before its move, so it was left as it is and "
         "not copied.";
}

std::size_t ServerMoveRefetches() { return GRefetches; }
std::size_t ServerMoveBytesFetchedAlong() { return GRefetchedAlongBytes; }

}  // namespace tarvon::t3
