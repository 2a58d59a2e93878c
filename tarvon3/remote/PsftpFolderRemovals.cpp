#include "PsftpFolderRemovals.h"

#include "PsftpProtocolLog.h"
#include "TransferAsideDelete.h"
#include "TransferCommands.h"
#include "TransferLocationSettings.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "base/AsideFolders.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <map>
#include <optional>
#include <set>

namespace tarvon::t3 {

namespace {

// One record per delete: the location, then for each folder in the order
// renamed its real parent then, its name and its name aside.
constexpr const char* kJournalKind = "server-folders";

std::string RealChildOf(const std::string& real, const std::string& name) {
  return real.empty() || real == "/" ? "/" + name : real + "/" + name;
}


// psftp with every command tried, whatever became of those before it; its
// log of the session's packets in log. False when the session failed, with
// its error output in error.
bool RunEach(const TTransferLocationEntry& location, const std::vector<std::string>& commands, std::string& log,
             std::string& error) {
  std::string output;
  log.clear();
  try {
    return RunPsftpBatch(location, commands, output, error, false, 0, true, &log);
  } catch (const EError& e) {
    error = e.what();
    return false;
  }
}

std::string Reason(const TTransferLocationEntry& location, const std::string& error) {
  const std::string reason = Trim(RemoteRefusalReason(location, error));
  return reason.empty() ? "" : ": " + SanitizeUtf8(reason);
}

// Each rename done taken back (from To to From), the last first, in one
// session: for each, whether the server took it back exactly.
std::vector<bool> TakeBack(const TTransferLocationEntry& location, const std::vector<TSftpLoggedRename>& done) {
  std::vector<bool> back(done.size(), false);
  std::vector<std::string> commands;
  try {
    for (auto one = done.rbegin(); one != done.rend(); ++one)
      for (const std::string& command : RemoteRenameCommands(location, one->To, one->From))
        commands.push_back(command);
  } catch (const EError&) {
    return back;
  }
  if (commands.empty()) return back;
  std::string log, error;
  RunEach(location, commands, log, error);
  for (const TSftpLoggedRename& sent : SftpRenamesFromPsftpLog(log))
    for (std::size_t i = 0; i < done.size(); ++i)
      if (sent.Done && sent.From == done[i].To && sent.To == done[i].From) back[i] = true;
  return back;
}

struct TAsides {
  std::vector<std::string> Parents, Leaves, Names;
  std::vector<std::string> Paths;  // each folder's name aside, in its parent as it was when renamed
};

// The renames of the first session did not all go exactly as sent: every one
// done goes back, and the error names the first folder that was not set
// aside, or whose place another item took.
[[noreturn]] void TakeBackAndThrow(const TTransferLocationEntry& location, const std::vector<TEmptiedFolder>& folders,
                                   const TAsides& asides, const std::vector<TSftpLoggedRename>& done,
                                   const std::vector<bool>& setAside, const std::string& record,
                                   const std::string& failure) {
  const std::vector<bool> back = TakeBack(location, done);
  bool allBack = true;
  for (const bool one : back) allBack = allBack && one;
  if (allBack) DropOtherAside(record);
  // A rename that the server resolved elsewhere (a link put in a folder's
  // place): named by the folder whose name aside it took, else whose path it
  // left.
  for (std::size_t k = 0; k < done.size(); ++k) {
    const TSftpLoggedRename& one = done[k];
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (setAside[i] || (ExtractRemoteName(one.To) != asides.Names[i] && one.From != folders[i].Real)) continue;
      std::string text = "Could not delete " + QuotedForMessage(folders[i].Path) +
                         ": another item took its place during the delete, and the server resolved it to " +
                         QuotedForMessage(one.From) + " (a link followed), so it was left as it is.";
      if (!back[k])
        text += " " + QuotedForMessage(one.From) + " was moved to " + QuotedForMessage(one.To) + " and could not be taken back.";
      throw EError(text);
    }
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (setAside[i]) continue;
    std::string text = "Could not delete " + QuotedForMessage(folders[i].Path) +
                       ": the server did not set it aside for its removal" + failure + ", so it was left as it is.";
    for (std::size_t k = 0; k < done.size(); ++k)
      if (!back[k])
        text += " " + QuotedForMessage(done[k].From) + " was set aside as " + QuotedForMessage(done[k].To) + " and could not be taken back.";
    throw EError(text);
  }
  throw EError("Could not delete " + QuotedForMessage(folders.front().Path) + failure + ".");
}

}  // namespace

void RemoveEmptiedFoldersViaPsftp(const TTransferLocationEntry& location, const std::vector<TEmptiedFolder>& folders) {
  if (folders.empty()) return;
  const std::size_t count = folders.size();
  TAsides asides;
  std::vector<std::string> fields = {Trim(location.LocationKey)};
  std::vector<std::string> renames;
  std::set<std::string> names;
  for (const TEmptiedFolder& folder : folders) {
    const auto [parent, leaf] = SplitServerPath(folder.Real);
    std::string name;
    do name = FreshServerAsideName();
    while (!names.insert(name).second);
    asides.Parents.push_back(parent.empty() ? "/" : parent);
    asides.Leaves.push_back(leaf);
    asides.Names.push_back(name);
    asides.Paths.push_back(RealChildOf(parent, name));
    fields.insert(fields.end(), {asides.Parents.back(), leaf, name});
    for (const std::string& command : RemoteRenameCommands(location, folder.Real, asides.Paths.back()))
      renames.push_back(command);
  }
  const std::string record = RecordOtherAside(kJournalKind, fields);

  // Set aside, the deepest first: each rename acts on the real path the walk
  // found, within its real parent.
  std::string log, error;
  const bool ran = RunEach(location, renames, log, error);
  std::vector<TSftpLoggedRename> done;
  std::vector<bool> setAside(count, false);
  bool exact = true;
  for (const TSftpLoggedRename& one : SftpRenamesFromPsftpLog(log)) {
    if (!one.Done) continue;
    done.push_back(one);
    bool ours = false;
    for (std::size_t i = 0; i < count && !ours; ++i)
      if (one.From == folders[i].Real && one.To == asides.Paths[i] && !setAside[i]) ours = setAside[i] = true;
    exact = exact && ours;
  }
  for (std::size_t i = 0; i < count; ++i) exact = exact && setAside[i];
  if (!exact) TakeBackAndThrow(location, folders, asides, done, setAside, record, ran ? "" : Reason(location, error));
  AfterSettingAside();

  // Where each stands now: a folder renamed after those below it took them
  // along.
  std::vector<std::string> at(count);
  std::map<std::string, std::string> now;
  for (std::size_t i = count; i-- > 0;) {
    const auto parent = now.find(asides.Parents[i]);
    at[i] = RealChildOf(parent == now.end() ? asides.Parents[i] : parent->second, asides.Names[i]);
    now[folders[i].Real] = at[i];
  }
  std::vector<std::string> removals;
  for (const std::string& path : at) removals.push_back(RemoteRemovalCommand(location, path, true));
  const bool removedAll = RunEach(location, removals, log, error);
  const TSftpLoggedSession session = SftpSessionFromPsftpLog(log);
  std::vector<bool> removed(count, false);
  std::string elsewhere;  // a folder the server removed in place of one of these
  for (const TSftpLoggedFolderRemoval& one : session.FolderRemovals) {
    if (!one.Done) continue;
    bool ours = false;
    for (std::size_t i = 0; i < count && !ours; ++i)
      if (one.Path == at[i] && !removed[i]) ours = removed[i] = true;
    if (!ours && elsewhere.empty()) elsewhere = one.Path;
  }
  bool all = elsewhere.empty();
  for (const bool one : removed) all = all && one;
  if (all) {
    DropOtherAside(record);
    return;
  }

  // What was not removed goes back under its name, each parent before what
  // it holds.
  std::optional<std::size_t> first;
  std::vector<std::string> keptAt(count);
  bool settled = true;
  std::map<std::string, std::string> standing;  // real path → where it stands now
  for (std::size_t i = count; i-- > 0;) {
    if (removed[i]) continue;
    const auto parent = standing.find(asides.Parents[i]);
    const std::string above = parent == standing.end() ? asides.Parents[i] : parent->second;
    const std::string from = RealChildOf(above, asides.Names[i]), to = RealChildOf(above, asides.Leaves[i]);
    bool back = false;
    try {
      back = PutServerItemBack(location, from, to);
    } catch (const EError&) {
      settled = false;
    }
    standing[folders[i].Real] = back ? to : from;
    if (!back) keptAt[i] = from;
  }
  // The first left is the deepest: those above it stayed because it did.
  for (std::size_t i = 0; i < count; ++i)
    if (!removed[i]) {
      first = i;
      break;
    }
  if (settled) DropOtherAside(record);
  const std::size_t i = first.value_or(0);
  std::string text = "Could not delete " + QuotedForMessage(folders[i].Path) + ": ";
  if (!elsewhere.empty())
    text += "another writer put a link at the name it was set aside under, and the server removed " +
            QuotedForMessage(elsewhere) + ", where the link led, in its place";
  else if (!removedAll && session.FolderRemovals.empty())
    text += "the server could not be asked to remove it" + Reason(location, error);
  else
    text += "another item was put in it during the delete";
  text += keptAt[i].empty() ? ", so it was left as it is." : ", so it was left as " + QuotedForMessage(keptAt[i]) + ".";
  throw EError(text);
}

std::vector<std::string> RestoreDeadRunsServerFolderAsides() {
  std::vector<std::string> kept;
  RestoreDeadRunsOtherAsides(kJournalKind, [&](const std::vector<std::string>& fields) {
    if (fields.empty() || (fields.size() - 1) % 3 != 0) return true;  // not a record this kind reads
    TTransferLocationEntry location;
    if (!ResolveTransferLocation(fields[0], location)) return false;
    std::set<std::string> own;  // the folders the record names, by their real paths
    for (std::size_t f = 1; f < fields.size(); f += 3) own.insert(RealChildOf(fields[f], fields[f + 1]));
    std::vector<std::string> named;
    std::map<std::string, std::string> standing;  // real path → where it stands now, where not there
    try {
      // The last renamed first: each parent goes back before what it holds.
      for (std::size_t k = (fields.size() - 1) / 3; k-- > 0;) {
        const std::size_t f = 1 + 3 * k;
        const std::string& parent = fields[f];
        const std::string& leaf = fields[f + 1];
        const std::string& name = fields[f + 2];
        if (leaf.empty() || leaf.find('/') != std::string::npos || name.find('/') != std::string::npos ||
            !StartsWith(name, kServerAsidePrefix) || !StartsWith(parent, "/"))
          continue;
        // A parent of the record's own that stays aside holds it there.
        const auto held = standing.find(parent);
        const std::string above = held == standing.end() ? parent : held->second;
        const std::string aside = RealChildOf(above, name);
        TTransferListingEntry there;
        bool found = false;
        try {
          found = StatRemoteEntry(location, aside, there);
        } catch (const EError&) {
          // Its parent cannot be listed: one of the record's own that went
          // (its removal took this one first) or stays aside, or a folder
          // no longer where it was.
          if (own.count(parent) || held != standing.end()) continue;
          if (!ServerFolderGone(location, parent)) throw;
        }
        if (found) {
          if (there.IsDirectory && !there.IsLink && PutServerItemBack(location, aside, RealChildOf(above, leaf))) {
            if (held != standing.end()) standing[RealChildOf(parent, leaf)] = RealChildOf(above, leaf);
            continue;
          }
          standing[RealChildOf(parent, leaf)] = aside;
          if (held == standing.end()) named.push_back(KeptAsideEntry(location, aside, true));
          continue;
        }
        // Removed, back, or never set aside; or its parent is no longer
        // where it was, so it cannot be found: named, unless that parent is
        // one of the record's own (its removal took this one first).
        if (!own.count(parent) && held == standing.end() && ServerFolderGone(location, parent))
          named.push_back(KeptAsideEntry(location, aside, false));
      }
    } catch (const EError&) {
      return false;  // the server could not be asked: the next start tries again
    }
    kept.insert(kept.end(), named.begin(), named.end());
    return true;
  });
  return kept;
}

}  // namespace tarvon::t3
