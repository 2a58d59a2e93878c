#include "TransferAsideDelete.h"

#include "TransferAsideAsk.h"
#include "PsftpProtocolLog.h"
#include "TarvonFtpLocations.h"
#include "TransferCommands.h"
#include "TransferDownloadTree.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferExactTimes.h"
#include "TransferMoveTally.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/AsideFolders.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// The journal's words for one aside: where, which name, which aside name,
// the item as last seen (type, size, time, tag), and what set it aside
// (TServerAsideBy; records of earlier builds end before it).
std::vector<std::string> JournalFields(const TTransferLocationEntry& location, const std::string& folder,
                                       const std::string& name, const std::string& aside, const TItemIdentity& item,
                                       TServerAsideBy by) {
  return {Trim(location.LocationKey), folder, name, aside, std::string(1, static_cast<char>(item.Type)),
          std::to_string(item.Size), item.Time, item.Tag, std::to_string(static_cast<int>(by))};
}

// What set a file of the delete's aside: a move's delete (its copy kept
// locally), an overwrite (a replacement takes its name), or a delete.
TServerAsideBy AsideBy(const TServerFileAsRead& file) {
  return !file.KeptLocally.empty()   ? TServerAsideBy::Move
         : !file.Replacement.empty() ? TServerAsideBy::Overwrite
                                     : TServerAsideBy::Delete;
}

// psftp: every command tried, whatever became of those before it: what
// took effect is looked at afterwards. The renames the session sent come
// back as the server resolved their paths (PsftpProtocolLog.h). Throws only
// when the session itself fails.
std::vector<TSftpLoggedRename> RunEachCommand(const TTransferLocationEntry& location,
                                              const std::vector<std::string>& commands) {
  if (commands.empty()) return {};
  std::string output, error, log;
  RunPsftpBatch(location, commands, output, error, false, 0, true, &log);
  return SftpRenamesFromPsftpLog(log);
}

}  // namespace

std::map<std::string, TTransferListingEntry> ListedByName(const TTransferLocationEntry& location,
                                                          const std::string& folder) {
  std::map<std::string, TTransferListingEntry> byName;
  for (TTransferListingEntry& entry : ListRemoteDirectory(location, folder.empty() ? "/" : folder))
    byName.emplace(entry.Name, std::move(entry));
  return byName;
}

bool ServerFolderGone(const TTransferLocationEntry& location, const std::string& folder) {
  for (std::string at = folder;;) {
    const auto [parent, name] = SplitServerPath(at);
    if (name.empty() || name == "/" || at == "/") throw EError("The server's folders could not be listed.");
    try {
      TTransferListingEntry entry;
      return !StatRemoteEntry(location, at, entry) || !entry.IsDirectory || entry.IsLink;
    } catch (const EError&) {
      if (parent.empty() || parent == "/") throw;
      at = parent;
    }
  }
}

std::string KeptAsideEntry(const TTransferLocationEntry& location, const std::string& aside, bool found,
                           const std::string& why) {
  return (location.DisplayName.empty() ? location.Host : location.DisplayName) + ": " + aside +
         (found ? "" : " (its folder has been renamed or removed since, so it was not found)") +
         (why.empty() ? "" : " (" + why + ")");
}

std::string FreshServerAsideName() {
  static thread_local std::random_device device;
  std::string name = kServerAsidePrefix;
  for (int i = 0; i < 4; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(device()));
    name += hex;
  }
  return name;
}

std::string RecordServerFileAside(const TTransferLocationEntry& location, const std::string& folder,
                                  const std::string& name, const std::string& aside, const TItemIdentity& item,
                                  TServerAsideBy by) {
  return RecordOtherAside(kServerFileJournalKind, JournalFields(location, folder, name, aside, item, by));
}

void RestateServerFileAside(const std::string& record, const TTransferLocationEntry& location,
                            const std::string& folder, const std::string& name, const std::string& aside,
                            const TItemIdentity& item, TServerAsideBy by) {
  RestateOtherAside(record, kServerFileJournalKind, JournalFields(location, folder, name, aside, item, by));
}

bool IsServerAsideName(const std::string& name) {
  const std::size_t prefix = std::string(kServerAsidePrefix).size();
  return name.size() == prefix + 32 && StartsWith(name, kServerAsidePrefix) &&
         std::all_of(name.begin() + prefix, name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TRunBounds AfterFailureBounds(const TTransferLocationEntry& location, std::size_t files) {
  return TRunBounds(PutBackLimitMs(files), "the server " + TransferServerId(location) + " did not answer within %d seconds",
                    std::min(PutBackLimitMs(0), TransferStallLimitMs()));
}

std::string KeptAsideText(const std::string& path, const TServerDeleteOutcome& outcome, const std::string& during,
                          const std::string& within) {
  const std::string shown = ShownItemName(path, within);
  if (outcome.Astray)
    return "\"" + shown + "\" was not deleted: during " + during +
           " a folder on its way was made a link, and the server moved it through that link to \"" +
           SanitizeUtf8(outcome.Aside) + "\", where it was left.";
  if (outcome.NotBack)
    return "\"" + shown + "\" changed during " + during + " (" + outcome.Why +
           ") and could not go back to its name, so it stays as \"" + SanitizeUtf8(outcome.Aside) +
           "\"; Tarvon3 puts it back at its next start while its name is free.";
  return "\"" + shown + "\" changed during " + during + " (" + outcome.Why +
         "); another item has taken its name since, so it was left as \"" + SanitizeUtf8(outcome.Aside) +
         "\"; Tarvon3 puts it back at its next start if its name is free by then.";
}

namespace {

// Files set aside in one session at most: a command line far below the
// system's limit, and as many as one question for their times to the second
// holds (TCurlExactTimesAsk).
constexpr std::size_t kFilesPerSession = 200;

// What the session that set files aside saw just after.
struct TAsideLook {
  std::map<std::string, TTransferListingEntry> Listed;  // the folder, by name
  // The curl route: the content fetched from each aside name in that
  // session, as its tag, by file index (a file whose fetch failed has none).
  std::map<std::size_t, std::string> ContentTags;
  // The psftp route: the renames the server resolved elsewhere, by file
  // index: where the item went, and where the server took it from.
  std::map<std::size_t, std::string> Astray;
  std::map<std::size_t, std::string> AstrayFrom;
  // Files whose aside name the listing lacked and whose own look gave no
  // certain answer: they may stand aside.
  std::set<std::size_t> Unsure;
  // The parent's own listing after the renames and the look no longer shows
  // the folder as a folder (another writer made it a link, or took it
  // away): the renames and the look may have acted elsewhere.
  bool FolderAstray = false;
};

// The curl route sets the files aside and looks at once, in one session:
// the renames (each tried whatever became of those before it), then the
// folder's listing (long, and by names only to check it), the asides' times
// to the second where the file was read with one, and their content where it
// was read. An aside name the listing lacks (a server may list no "." names)
// is asked by its own path after. Throws EError when the session fails or its listing cannot be
// read.
TAsideLook SetAsideAndLookViaCurl(const TTransferLocationEntry& location, const std::string& folder,
                                  const std::vector<TServerFileAsRead>& files,
                                  const std::vector<std::string>& asidePaths,
                                  const std::vector<std::string>& renames) {
  std::vector<std::vector<std::string>> after;
  std::vector<TTransferListingEntry> times(files.size());
  TListingEntriesAt timed;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].AsRead.ExactTime.empty()) timed.emplace_back(asidePaths[i], &times[i]);
  std::optional<TCurlExactTimesAsk> ask;
  if (!timed.empty()) after.push_back(ask.emplace(location, timed).Operation());
  const TRemoteStage stage;
  const char* const kFetched = "fetched ";
  std::vector<std::size_t> fetched;
  // --remote-time as a download has it: on FTP it asks MDTM between opening
  // each file's data connection and RETR, without which curl often waits a
  // whole second for that connection (seen with pyftpdlib and curl 7.88).
  std::vector<std::string> fetch = {"--remote-time", "--write-out", std::string(kFetched) + "%{exitcode}\\n"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!StartsWith(files[i].AsRead.Tag, "sha256:")) continue;
    fetched.push_back(i);
    fetch.insert(fetch.end(),
                 {"--output", stage.Path() + "/" + std::to_string(i), RemoteUrl(location, asidePaths[i], false)});
  }
  if (!fetched.empty()) after.push_back(fetch);
  // Last, the parent's own listing: the folder must still stand there as a
  // folder after the renames and the look.
  const std::string parent = SplitServerPath(folder).first;
  const bool hasParent = !parent.empty() && folder != "/";
  if (hasParent) {
    std::vector<std::string> above = CurlPromptDataConnectionArguments(location);
    above.insert(above.end(), {"--output", stage.Path() + "/parent", RemoteUrl(location, parent, true)});
    after.push_back(above);
  }
  std::string printed;
  TCheckedListing listing =
      std::move(ListFoldersViaCurl(location, {folder.empty() ? "/" : folder}, 0, {}, after, &printed, renames).front());
  TAsideLook look;
  for (TTransferListingEntry& entry : listing.Entries) look.Listed.emplace(entry.Name, std::move(entry));
  const std::string parentListing = stage.Path() + "/parent";
  // The parent's listing (long lines) must show the folder as a folder, no
  // link; a folder with no parent to list (the root) cannot be swapped.
  look.FolderAstray =
      hasParent && !(PathExists(parentListing) &&
                     ListsAsFolder(ParseListing(ReadFileBytes(parentListing)), ExtractRemoteName(folder)) == true);
  // The fetches' exit codes, in order; the rest is the times' answer.
  std::string timesText;
  std::vector<std::string> fetchCodes;
  for (const std::string& line : Split(printed, '\n')) {
    if (StartsWith(line, kFetched)) fetchCodes.push_back(line.substr(std::string(kFetched).size()));
    else timesText += line + "\n";
  }
  if (ask) ask->Read(timesText);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto there = look.Listed.find(ExtractRemoteName(asidePaths[i]));
    if (there != look.Listed.end() && !there->second.IsDirectory && !there->second.IsLink &&
        !times[i].ExactTime.empty())
      there->second.ExactTime = times[i].ExactTime;
  }
  for (std::size_t k = 0; k < fetched.size() && k < fetchCodes.size(); ++k)
    if (Trim(fetchCodes[k]) == "0")
      look.ContentTags[fetched[k]] = DownloadedContentTag(stage.Path() + "/" + std::to_string(fetched[k]));
  std::vector<std::size_t> unlisted;
  std::vector<std::string> unlistedPaths;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!look.Listed.count(ExtractRemoteName(asidePaths[i]))) {
      unlisted.push_back(i);
      unlistedPaths.push_back(asidePaths[i]);
    }
  const std::vector<TAsideAnswer> answers = AskAsidesByPath(location, unlistedPaths);
  for (std::size_t k = 0; k < unlisted.size(); ++k) {
    if (answers[k].Kind == TAsideAnswer::TKind::Unknown) look.Unsure.insert(unlisted[k]);
    if (answers[k].Kind != TAsideAnswer::TKind::Found) continue;
    TTransferListingEntry entry = answers[k].Entry;
    // Asked by its path it has no listed time text to compare; where its
    // content is compared (fetched above, or again below), that proves it.
    if (StartsWith(files[unlisted[k]].AsRead.Tag, "sha256:")) entry.ModifiedAt = files[unlisted[k]].AsRead.Time;
    look.Listed.emplace(entry.Name, std::move(entry));
  }
  return look;
}

// psftp resolves the two paths of a rename one after the other, links
// followed: a folder on the way that another writer made a link between
// the two sends the item out of its folder, or another folder's item into
// it. Such a rename is seen in what the session sent, and the item stays
// where it went, named; nothing of it is deleted. The look is a session of
// its own, after the renames'.
TAsideLook SetAsideAndLookViaPsftp(const TTransferLocationEntry& location, const std::string& folder,
                                   const std::vector<TServerFileAsRead>& files,
                                   const std::vector<std::string>& paths, const std::vector<std::string>& asidePaths,
                                   const std::vector<std::string>& renames, std::vector<bool>& wentAside) {
  TAsideLook look;
  for (const TSftpLoggedRename& sent : RunEachCommand(location, renames)) {
    if (!sent.Done) continue;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (sent.From == paths[i] && sent.To == asidePaths[i]) wentAside[i] = true;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (ExtractRemoteName(sent.To) == ExtractRemoteName(asidePaths[i]) &&
          (sent.From != paths[i] || sent.To != asidePaths[i])) {
        look.Astray[i] = sent.To;
        look.AstrayFrom[i] = sent.From;
      }
  }
  AfterSettingAside();
  RunStep("server delete: set aside");
  look.Listed = ListedByName(location, folder);
  // A file read with its time to the second is compared to the second (a
  // rename keeps the time).
  TListingEntriesAt exact;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (const auto there = look.Listed.find(ExtractRemoteName(asidePaths[i]));
        there != look.Listed.end() && !files[i].AsRead.ExactTime.empty())
      exact.emplace_back(asidePaths[i], &there->second);
  AddExactTimes(location, exact);
  // psftp acts on real paths, which a link put at one resolves elsewhere.
  try {
    look.FolderAstray = ServerFolderGone(location, folder);
  } catch (const EError&) {
    look.FolderAstray = true;
  }
  return look;
}

// psftp's rename of an item that another folder's link led it to, back
// from where it went to where it was taken from, both as the server
// resolved them (from the session's log): done only when the log shows that
// very rename (SFTP's rename refuses a taken name); a rename the server
// resolved elsewhere again is taken back.
bool PutBackWhereTaken(const TTransferLocationEntry& location, const std::string& went, const std::string& from) {
  try {
    for (const TSftpLoggedRename& sent : RunEachCommand(location, RemoteRenameCommands(location, went, from))) {
      if (!sent.Done) continue;
      if (sent.From == went && sent.To == from) return true;
      RunEachCommand(location, RemoteRenameCommands(location, sent.To, sent.From));
    }
  } catch (const EError&) {
  }
  return false;
}

// Rethrows the failure error (inside a catch of it), with where each file
// that could not go back stands after it.
[[noreturn]] void ThrowWithStuckAsides(const std::exception_ptr& error,
                                       const std::vector<std::pair<std::string, std::string>>& stuck) {
  if (stuck.empty()) std::rethrow_exception(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string cause = e.what();
    throw EError(cause + (EndsWith(cause, ".") ? " " : ". ") + StuckAsideText(stuck, ""));
  }
}

// DeleteServerFilesAsRead for a share of the files; taken holds the names
// of the folder and the aside names given so far. A file the server refused
// to set aside is named in refused (the first).
std::vector<TServerDeleteOutcome> DeleteShareAsRead(const TTransferLocationEntry& location, const std::string& folder,
                                                    const std::vector<TServerFileAsRead>& files,
                                                    std::set<std::string>& taken, std::string& refused) {
  std::vector<TServerDeleteOutcome> outcomes(files.size());
  std::vector<std::string> asides, paths, asidePaths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string aside;
    do aside = FreshServerAsideName();
    while (!taken.insert(aside).second);
    asides.push_back(aside);
    paths.push_back(RemoteChildPath(folder, files[i].Name));
    asidePaths.push_back(RemoteChildPath(folder, aside));
  }
  std::vector<std::string> records, renames;
  for (std::size_t i = 0; i < files.size(); ++i)
    records.push_back(RecordServerFileAside(location, folder, files[i].Name, asides[i], ListedPartOf(files[i].AsRead),
                                            AsideBy(files[i])));
  for (std::size_t i = 0; i < files.size(); ++i)
    for (const std::string& command : RemoteRenameCommands(location, paths[i], asidePaths[i]))
      renames.push_back(command);
  const bool curl = UsesCurlRoute(location);
  TAsideLook look;
  // psftp's session of the renames says which went aside before its look.
  std::vector<bool> wentAside(files.size(), false);
  try {
    look = curl ? SetAsideAndLookViaCurl(location, folder, files, asidePaths, renames)
                : SetAsideAndLookViaPsftp(location, folder, files, paths, asidePaths, renames, wentAside);
  } catch (const EError&) {
    // What went aside before the session failed goes back, in one session
    // within the short bound of a put-back after a failure.
    const TRunBounds bound = AfterFailureBounds(location, files.size());
    std::vector<std::pair<std::string, std::string>> stuck;
    try {
      const std::map<std::string, TTransferListingEntry> now = ListedByName(location, folder);
      std::vector<std::size_t> which;
      std::vector<std::pair<std::string, std::string>> items;
      for (std::size_t i = 0; i < files.size(); ++i)
        if (now.count(asides[i])) {
          which.push_back(i);
          items.emplace_back(asidePaths[i], paths[i]);
        }
      const std::vector<TPutBack> answers = PutServerItemsBack(location, items, true);
      for (std::size_t k = 0; k < which.size(); ++k) {
        if (answers[k] == TPutBack::Back) DropOtherAside(records[which[k]]);
        else stuck.emplace_back(paths[which[k]], asidePaths[which[k]]);
      }
    } catch (const EError&) {
      // The look failed too: the journal keeps each for the next start, and
      // each the renames' session set aside stays there, named.
      stuck.clear();
      for (std::size_t i = 0; i < files.size(); ++i)
        if (wentAside[i]) stuck.emplace_back(paths[i], asidePaths[i]);
    }
    ThrowWithStuckAsides(std::current_exception(), stuck);
  }
  // The look came in the session that set the files aside.
  if (curl) AfterSettingAside();
  // What stands at each aside name now is in hand: no other writer has it.
  const std::map<std::string, TTransferListingEntry>& listed = look.Listed;
  std::vector<std::size_t> same, other;
  std::vector<std::pair<std::string, TItemIdentity>> toFetch;
  std::vector<std::size_t> fetching;
  // The folder was made a link on its way: what its path shows aside now
  // went aside through that link and goes back the same way; what it does
  // not show stands aside where the folder was, recorded for the next start
  // (a look made before the link came may show it, and a put-back by the
  // path now would miss it). Nothing of either is deleted.
  const std::string madeALink = "a folder on its way was made a link meanwhile";
  std::map<std::string, TTransferListingEntry> astrayNow;
  if (look.FolderAstray) try {
      astrayNow = ListedByName(location, folder);
    } catch (const EError&) {
    }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (look.FolderAstray && !look.Astray.count(i)) {
      if (astrayNow.count(asides[i])) {
        outcomes[i].Why = madeALink;
        other.push_back(i);
      } else {
        outcomes[i] = {TServerDeleteOutcome::TKind::KeptAside, madeALink, asidePaths[i], false, "", false};
        outcomes[i].NotBack = true;
      }
      continue;
    }
    if (const auto went = look.Astray.find(i); went != look.Astray.end()) {
      DropOtherAside(records[i]);
      // What the server took from another folder through that link is an
      // item this run never read: it goes back to its own name there.
      const std::string& from = look.AstrayFrom[i];
      bool back = false;
      if (!from.empty() && from != paths[i]) back = PutBackWhereTaken(location, went->second, from);
      outcomes[i] = back ? TServerDeleteOutcome{TServerDeleteOutcome::TKind::Changed, madeALink, "", false, "", false}
                         : TServerDeleteOutcome{TServerDeleteOutcome::TKind::KeptAside, madeALink, went->second, true, "",
                                                false};
      continue;
    }
    const auto there = listed.find(asides[i]);
    if (there == listed.end() && look.Unsure.count(i)) {
      // It may stand aside: its record stays for the next start to put back.
      outcomes[i] = {TServerDeleteOutcome::TKind::KeptAside, "it could not be looked at where it was set aside",
                     asidePaths[i], false, "", false};
      continue;
    }
    if (there == listed.end()) {
      DropOtherAside(records[i]);
      const auto stayed = listed.find(files[i].Name);
      const TItemIdentity now = stayed == listed.end() ? TItemIdentity{} : ListingIdentity(stayed->second);
      outcomes[i] = {TServerDeleteOutcome::TKind::Changed, IdentityChange(ListedPartOf(files[i].AsRead), now), "",
                     false, "", false};
      // Neither aside nor under its name: another program removed it.
      outcomes[i].Vanished = !now.Exists();
      // Still as read under its name: the server refused the rename.
      if (outcomes[i].Why.empty() && refused.empty()) refused = paths[i];
      continue;
    }
    if (!curl && there->second.IsLink) {
      // A link another program put at the aside name, having taken the file
      // from there: psftp would rename what it leads to, so it stays as it
      // is; the file is gone from where it was set aside.
      DropOtherAside(records[i]);
      outcomes[i] = {TServerDeleteOutcome::TKind::Changed, "it was removed", "", false, "", false};
      outcomes[i].Vanished = true;
      continue;
    }
    const TItemIdentity now = ListingIdentity(there->second);
    RestateServerFileAside(records[i], location, folder, files[i].Name, asides[i], now, AsideBy(files[i]));
    outcomes[i].Why = IdentityChange(ListedPartOf(files[i].AsRead), now);
    // A file read with its time to the second and without its content is
    // proven only by that time: one the server did not give again is not.
    if (outcomes[i].Why.empty() && !files[i].AsRead.ExactTime.empty() && now.ExactTime.empty() &&
        !StartsWith(files[i].AsRead.Tag, "sha256:"))
      outcomes[i].Why = "its time to the second could not be read again";
    // psftp resolves a link that another writer put under the name in the
    // meantime: what it moved is what the link leads to, never deleted. Where
    // the session's log shows the server renamed the file's own path, the
    // link came after the rename, as any other new item there.
    const auto under = listed.find(files[i].Name);
    if (!curl && !wentAside[i] && under != listed.end() && under->second.IsLink)
      outcomes[i].Why = "a link took its name, and what it leads to was moved instead";
    if (!outcomes[i].Why.empty()) {
      other.push_back(i);
      continue;
    }
    same.push_back(i);
    // The content fetched again where the download read it (in the session
    // above on the curl route; a fetch that failed there is tried again).
    if (!look.ContentTags.count(i)) {
      fetching.push_back(i);
      toFetch.emplace_back(asidePaths[i], files[i].AsRead);
    }
  }
  // What goes back goes in one session; one that cannot stays aside,
  // recorded for the next start.
  const auto putBackAll = [&](const std::set<std::size_t>& which, bool afterFailure) {
    const std::vector<std::size_t> order(which.begin(), which.end());
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::size_t i : order) items.emplace_back(asidePaths[i], paths[i]);
    const std::vector<TPutBack> answers = PutServerItemsBack(location, items, afterFailure);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t i = order[k];
      if (answers[k] == TPutBack::Back) {
        DropOtherAside(records[i]);
        outcomes[i].Kind = TServerDeleteOutcome::TKind::Changed;
      } else {
        outcomes[i].Kind = TServerDeleteOutcome::TKind::KeptAside;
        outcomes[i].Aside = asidePaths[i];
        outcomes[i].NotBack = answers[k] == TPutBack::NotBack;
      }
    }
  };
  std::vector<std::size_t> removals;
  try {
    std::map<std::size_t, bool> stillAsRead;
    for (const auto& [i, tag] : look.ContentTags) stillAsRead[i] = tag == files[i].AsRead.Tag;
    const std::vector<bool> contents = ServerContentsStillAsRead(location, toFetch);
    for (std::size_t k = 0; k < fetching.size(); ++k) stillAsRead[fetching[k]] = contents[k];
    for (const std::size_t i : same) {
      if (stillAsRead[i] && !files[i].KeptLocally.empty() &&
          !LocalCopyStands(files[i].KeptLocally, files[i].AsRead.Size)) {
        outcomes[i].Why = "its copy in the local folder was removed or changed by another program";
        outcomes[i].CopyGone = true;
        other.push_back(i);
      } else if (stillAsRead[i]) {
        removals.push_back(i);
      } else {
        outcomes[i].Why = "its content was changed";
        other.push_back(i);
      }
    }
    // A replacement takes the name its file freed before that file goes; the
    // file of one that cannot goes back.
    std::vector<std::pair<std::string, std::string>> moves;
    std::vector<std::size_t> replaced;
    for (const std::size_t i : removals)
      if (!files[i].Replacement.empty()) {
        moves.emplace_back(RemoteChildPath(folder, files[i].Replacement), paths[i]);
        replaced.push_back(i);
      }
    const std::vector<TFreeNameRename> placings = RenameEachToFreeName(location, moves);
    for (std::size_t k = 0; k < replaced.size(); ++k) {
      if (placings[k].Done) continue;
      outcomes[replaced[k]].NotPlaced = placings[k].Why;
      outcomes[replaced[k]].NameTaken = placings[k].Taken;
      other.push_back(replaced[k]);
      removals.erase(std::find(removals.begin(), removals.end(), replaced[k]));
    }
    std::vector<std::string> commands;
    for (const std::size_t i : removals) commands.push_back(RemoteRemovalCommand(location, asidePaths[i], false));
    RunStep("server delete: looked");
    if (!commands.empty()) RunRemoteCommands(location, commands);
  } catch (const EError&) {
    // Nothing is lost: what stands aside goes back to its name first, within
    // the short bound of a put-back after a failure (a server that stopped
    // answering leaves each where it stands, recorded for the next start).
    const TRunBounds bound = AfterFailureBounds(location, files.size());
    std::set<std::size_t> back(other.begin(), other.end());
    // Files the folder no longer shows because it was made a link since the
    // look: they stand aside where it was, recorded for the next start.
    std::set<std::size_t> elsewhere;
    try {
      const std::map<std::string, TTransferListingEntry> now = ListedByName(location, folder);
      std::vector<std::size_t> unseen;
      for (const std::size_t i : same)
        if (now.count(asides[i])) back.insert(i);
        else unseen.push_back(i);
      if (!unseen.empty() && ServerFolderGone(location, folder)) elsewhere.insert(unseen.begin(), unseen.end());
    } catch (const EError&) {
      back.insert(same.begin(), same.end());
    }
    putBackAll(back, true);
    // The failure, and where each file that could not go back stands.
    std::vector<std::pair<std::string, std::string>> stuck;
    for (const std::size_t i : back)
      if (outcomes[i].Kind == TServerDeleteOutcome::TKind::KeptAside) stuck.emplace_back(paths[i], asidePaths[i]);
    for (const std::size_t i : elsewhere) stuck.emplace_back(paths[i], asidePaths[i]);
    ThrowWithStuckAsides(std::current_exception(), stuck);
  }
  for (const std::size_t i : removals) {
    DropOtherAside(records[i]);
    outcomes[i] = {TServerDeleteOutcome::TKind::Deleted, "", "", false, "", false};
    outcomes[i].MadeAgain = files[i].Replacement.empty() && listed.count(files[i].Name) > 0;
  }
  putBackAll({other.begin(), other.end()}, false);
  return outcomes;
}

}  // namespace

bool LocalCopyStands(const std::string& local, std::int64_t size) {
  struct stat info {};
  return ::lstat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (size < 0 || info.st_size == size);
}

std::vector<TServerDeleteOutcome> DeleteServerFilesAsRead(const TTransferLocationEntry& location,
                                                          const std::string& folder,
                                                          const std::vector<TServerFileAsRead>& files,
                                                          const TTransferListingEntryArray* listedNow) {
  std::vector<TServerDeleteOutcome> outcomes;
  if (files.empty()) return outcomes;
  // psftp would move what a link leads to.
  if (!UsesCurlRoute(location))
    for (const TServerFileAsRead& file : files)
      if (file.AsRead.Type == TItemIdentity::TType::Link)
        throw PsftpLinkRefusal("delete", RemoteChildPath(folder, file.Name));
  AfterTheLook();
  std::set<std::string> taken;
  // FTP's RNTO may replace: the fresh names are looked at first.
  if (listedNow) {
    for (const TTransferListingEntry& entry : *listedNow) taken.insert(entry.Name);
  } else if (!IsSftpLocation(location)) {
    for (const auto& [name, entry] : ListedByName(location, folder)) taken.insert(name);
  }
  std::string refused;
  for (std::size_t first = 0; first < files.size(); first += kFilesPerSession) {
    const std::vector<TServerFileAsRead> share(files.begin() + first,
                                               files.begin() + std::min(files.size(), first + kFilesPerSession));
    for (TServerDeleteOutcome& outcome : DeleteShareAsRead(location, folder, share, taken, refused))
      outcomes.push_back(std::move(outcome));
  }
  if (!refused.empty())
    throw EError("The server refused to set \"" + SanitizeUtf8(ExtractRemoteName(refused)) +
                 "\" aside before its delete, so it was left as it is.");
  return outcomes;
}

}  // namespace tarvon::t3
