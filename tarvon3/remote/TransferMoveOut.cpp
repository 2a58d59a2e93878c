#include "TransferMoveOut.h"

#include "TransferAsideDelete.h"
#include "TransferAsideMove.h"
#include "TransferDeleteTree.h"
#include "TransferDownloadTree.h"
#include "TransferExactTimes.h"
#include "TransferFiles.h"
#include "TransferMoveTally.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/DownloadFolders.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/Strings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <set>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// The failure error, with note after its own words where there is one (a
// refused name is told by the item it names alone).
[[noreturn]] void RethrowWithNote(const std::exception_ptr& error, const std::string& note) {
  if (note.empty()) std::rethrow_exception(error);
  try {
    std::rethrow_exception(error);
  } catch (const ENoSpace& e) {
    throw ENoSpace(e.Cause(), e.Folder, e.Note().empty() ? note : e.Note() + " " + note);
  } catch (const ETargetExists&) {
    throw;
  } catch (const EOverwriteTargetChanged&) {
    throw;
  } catch (const std::exception& e) {
    // A cause quoted from a tool may end without a stop; the note is a
    // sentence of its own all the same.
    const std::string cause = e.what();
    throw EError(cause + (EndsWith(cause, ".") ? " " : ". ") + note);
  }
}

std::string Sentences(const std::vector<std::string>& parts) {
  std::vector<std::string> said;
  for (const std::string& part : parts)
    if (!part.empty()) said.push_back(part);
  return Join(said, " ");
}

std::string WhatOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Removes the move's copy of a file it found changed, while the copy still
// holds the very bytes its download wrote (tag): nothing another program put
// there since is touched. Counted in tally.
void RemoveChangedCopy(const std::string& local, const std::string& tag, TMoveTally& tally) {
  struct stat info {};
  if (!StartsWith(tag, "sha256:") || ::lstat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const TItemIdentity seen = ItemIdentityOfStat(info);
  try {
    if (DownloadedContentTag(local) != tag) return;
    if (RemoveEntryIfStill(local, seen)) tally.CopiesRemoved.push_back(local);
  } catch (const EError&) {
  }
}

// What a move's delete walk left, into tally: a file kept or left under a
// hidden name is told as such, not again as changed.
void TallyWalk(const TRemoteLeft& left, TMoveTally& tally) {
  tally.KeptAside.insert(tally.KeptAside.end(), left.KeptAsideTexts.begin(), left.KeptAsideTexts.end());
  std::set<std::string> told(tally.Changed.begin(), tally.Changed.end());
  told.insert(left.KeptAsidePaths.begin(), left.KeptAsidePaths.end());
  for (const auto& [path, aside] : tally.StuckAside) told.insert(aside);
  for (const auto& [path, aside] : tally.MaybeAside) told.insert(aside);
  for (const std::string& path : left.ChangedPaths) {
    if (IsServerAsideName(ExtractRemoteName(path)) || told.count(path)) continue;
    tally.Changed.push_back(path);
  }
  tally.CopyGone.insert(tally.CopyGone.end(), left.CopyGonePaths.begin(), left.CopyGonePaths.end());
  tally.Vanished.insert(tally.Vanished.end(), left.VanishedPaths.begin(), left.VanishedPaths.end());
  tally.NotRead += left.NotRead;
  if (tally.FirstNotRead.empty()) tally.FirstNotRead = left.FirstNotRead;
  tally.LinksLeftOut += left.LinksLeftOut;
}

// A file moved whole whose name another program took again once it went
// aside (a writer by name makes a new file there): the new item stays, named
// as one that came after the copy, as a folder's move names such an item.
void TallyMadeAgain(const std::string& server, TMoveTally& tally) {
  if (tally.NotRead++ == 0) tally.FirstNotRead = server;
}

// The curl route's move of one server file: set aside, fetched from there,
// and deleted once proven the file fetched (TransferAsideMove.h).
void MoveFileOut(const TTransferLocationEntry& location, const std::string& server, const std::string& target,
                 const TCopyTargetRules& rules, TMoveTally& tally) {
  const auto [folder, name] = SplitServerPath(server);
  const std::string in = folder.empty() ? "/" : folder;
  const TTransferListingEntryArray listed = ListRemoteDirectory(location, in);
  const auto entry = std::find_if(listed.begin(), listed.end(), [&](const TTransferListingEntry& one) { return one.Name == name; });
  if (entry == listed.end()) throw EError("Could not download remote file: the server lists no \"" + server + "\".");
  if (entry->IsLink)
    throw EError("\"" + ExtractRemoteName(server) + "\" is a link on the server, which a download leaves out; it stays.");
  std::map<std::string, std::set<std::string>> taken;
  for (const TTransferListingEntry& one : listed) taken[in].insert(one.Name);
  std::vector<TServerMoveOutcome> outcomes;
  std::string local;
  const auto tallied = [&] {
    if (outcomes.empty()) return;
    const TServerMoveOutcome& outcome = outcomes.front();
    if (outcome.CopyRemoved) tally.CopiesRemoved.push_back(local);
    switch (outcome.Kind) {
      case TServerMoveOutcome::TKind::Moved:
        ++tally.Moved;
        if (outcome.MadeAgain) TallyMadeAgain(server, tally);
        break;
      case TServerMoveOutcome::TKind::Changed: tally.Changed.push_back(server); break;
      case TServerMoveOutcome::TKind::KeptAside:
        tally.KeptAside.push_back(KeptAsideText(
            server, {TServerDeleteOutcome::TKind::KeptAside, outcome.Why, outcome.Aside, false, "", false}, "the move"));
        break;
      case TServerMoveOutcome::TKind::StuckAside:
        (outcome.MaybeAside ? tally.MaybeAside : tally.StuckAside).emplace_back(server, outcome.Aside);
        break;
      case TServerMoveOutcome::TKind::Vanished: tally.Vanished.push_back(server); break;
      case TServerMoveOutcome::TKind::CopyGone: tally.CopyGone.push_back(server); break;
      case TServerMoveOutcome::TKind::Refused:
      case TServerMoveOutcome::TKind::NotArrived:
      case TServerMoveOutcome::TKind::Left: break;
    }
  };
  try {
    MoveServerFilesToLocal(location, {{in, name, ListingIdentity(*entry), target}}, taken,
                           [&](const std::string& file) {
                             std::unique_ptr<TPartFile> part = OneFileDownloadPart(file, name, rules);
                             local = part->Target();
                             return part;
                           },
                           outcomes);
  } catch (...) {
    tallied();
    RethrowWithNote(std::current_exception(), MoveTallyText(tally, server, target, false));
  }
  tallied();
  if (!outcomes.empty() && outcomes.front().Kind == TServerMoveOutcome::TKind::Refused)
    throw EError(RefusedAsideText(name));
}

// psftp's route for one server file: the download, then the file set aside,
// compared there (its content too) and deleted only when it is the file read.
void MoveFileViaDownload(const TTransferLocationEntry& location, const std::string& server, const std::string& target,
                         const TCopyTargetRules& rules, TMoveTally& tally) {
  TTransferListingEntry entry;
  if (!StatRemoteEntryExactly(location, server, entry))
    throw EError("Could not download remote file: the server lists no \"" + server + "\".");
  if (entry.IsLink)
    throw EError("\"" + ExtractRemoteName(server) + "\" is a link on the server, which a download leaves out; it stays.");
  TItemIdentity asRead = ListingIdentity(entry);
  std::string local, tag;
  DownloadRemoteFile(
      location, server, target,
      [&](const std::string& file) {
        std::unique_ptr<TPartFile> part = OneFileDownloadPart(file, ExtractRemoteName(server), rules);
        local = part->Target();
        return part;
      },
      &tag);
  KeepWhatProvesTheRead(asRead, local, tag);
  TTransferListingEntry now;
  const TItemIdentity seen = StatRemoteEntryExactly(location, server, now) ? ListingIdentity(now) : TItemIdentity{};
  // Gone from the server: the copy is the only one there is, and stays.
  if (!seen.Exists()) {
    tally.Vanished.push_back(server);
    return;
  }
  if (!IdentityChange(ListedPartOf(asRead), seen).empty()) {
    tally.Changed.push_back(server);
    RemoveChangedCopy(local, asRead.Tag, tally);
    return;
  }
  const auto [folder, name] = SplitServerPath(server);
  const TServerDeleteOutcome outcome = DeleteServerFilesAsRead(location, folder, {{name, asRead, "", local}}).front();
  if (outcome.CopyGone && outcome.Kind == TServerDeleteOutcome::TKind::Changed) {
    tally.CopyGone.push_back(server);
    return;
  }
  // Another program removed it from the server: its copy is the only one.
  if (outcome.Vanished) {
    tally.Vanished.push_back(server);
    return;
  }
  switch (outcome.Kind) {
    case TServerDeleteOutcome::TKind::Deleted:
      ++tally.Moved;
      if (outcome.MadeAgain) TallyMadeAgain(server, tally);
      return;
    case TServerDeleteOutcome::TKind::KeptAside: tally.KeptAside.push_back(KeptAsideText(server, outcome, "the move")); break;
    case TServerDeleteOutcome::TKind::Changed: tally.Changed.push_back(server); break;
  }
  RemoveChangedCopy(local, asRead.Tag, tally);
}

// A folder: the download (which keeps each item as it listed it, and on the
// curl route sends each file proven fetched from the server as it arrives),
// then the delete walk, which takes what is still as read (on the curl
// route: the emptied folders).
bool MoveFolderOut(const TTransferLocationEntry& location, const std::string& server, const std::string& target,
                   const TCopyTargetRules& rules, TMoveTally& tally) {
  const bool curl = UsesCurlRoute(location);
  TRemoteItemsAsRead read;
  bool partly = false;
  // Some files did not arrive (no room for them, another program's items
  // at their names) while the rest did: what arrived leaves the server, as
  // an upload's arrived files leave their folder, and the rest stays there.
  std::exception_ptr cause;
  try {
    if (!MoveRemoteTreeToLocal(location, server, target, read, rules, &partly, tally)) return false;
  } catch (...) {
    if (!partly) RethrowWithNote(std::current_exception(), MoveTallyText(tally, server, target, true));
    cause = std::current_exception();
  }
  std::atomic<std::size_t> deleted{0};
  TRemoteLeft left;
  std::exception_ptr walkFailure;
  try {
    left = DeleteRemoteTreeAsRead(location, server, read, "the move", &deleted, curl ? "" : target);
  } catch (const std::exception&) {
    walkFailure = std::current_exception();
  }
  // On psftp's route the walk is what sends the files from the server.
  if (!curl) tally.Moved += deleted;
  TallyWalk(left, tally);
  if (!curl) {
    // The move's copies of the files that changed on the server, kept aside
    // there included, hold what the download read: they go.
    std::vector<std::string> changed = left.ChangedPaths;
    changed.insert(changed.end(), left.KeptAsidePaths.begin(), left.KeptAsidePaths.end());
    for (const std::string& path : changed) {
      const auto found = read.find(path);
      if (found == read.end()) continue;
      RemoveChangedCopy(LocalPathOfServerItem(server, path, target), found->second.Tag, tally);
    }
  }
  const std::string told = MoveTallyText(tally, server, target, true);
  const std::string shown = QuotedForMessage(server);
  if (walkFailure) {
    // On the curl route each file left the server as it arrived, so only the
    // folders were the walk's; on psftp's the walk deletes what arrived, and
    // what it reached before it stopped is gone (counted above).
    const std::string rest = curl ? "" : (tally.Moved > 0 ? "What else arrived" : "What arrived");
    if (!cause)
      RethrowWithNote(walkFailure, Sentences({told, curl ? "The folders the move could not remove stay in " + shown + "."
                                                         : rest + " stays on the server too."}));
    RethrowWithNote(cause, Sentences({told, (curl ? "The files that did not arrive stay in " + shown +
                                                        ", and so do the folders the move could not remove: "
                                                  : rest + " stays on the server too: ") +
                                                WhatOf(walkFailure)}));
  }
  if (cause) RethrowWithNote(cause, told);
  if (MoveEndedShort(tally)) throw EError(told);
  return true;
}

}  // namespace

bool MoveServerItemToLocal(const TTransferLocationEntry& location, const std::string& server, bool folder,
                           const std::string& target, const TCopyTargetRules& rules) {
  // Every session of the move, its transfers' and the others', ends once
  // the server has sent nothing for the stall limit.
  const TRunBounds watch("the server " + TransferServerId(location) +
                         " sent nothing for %d seconds, so the transfer was ended.");
  TMoveTally tally;
  RequireNameReadableFromListing(server, folder);
  if (folder) return MoveFolderOut(location, server, target, rules, tally);
  if (UsesCurlRoute(location)) MoveFileOut(location, server, target, rules, tally);
  else MoveFileViaDownload(location, server, target, rules, tally);
  if (MoveEndedShort(tally)) throw EError(MoveTallyText(tally, server, target, false));
  return true;
}

}  // namespace tarvon::t3
