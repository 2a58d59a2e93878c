#include "TransferDownloadTree.h"

#include "TransferAsideMove.h"
#include "TransferAsideDelete.h"
#include "TransferFiles.h"
#include "TransferMoveTally.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "base/DownloadFolders.h"
#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/LocalNames.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// What the curl route's move of one level did with each file, into tally;
// read keeps what the delete walk after is to settle (see
// MoveRemoteTreeToLocal); a file the server refused to set aside is named in
// notAside (the first).
void TallyMoveOutcomes(const std::vector<TServerFileToMove>& moves, const std::vector<TServerMoveOutcome>& outcomes,
                       const std::string& top, TRemoteItemsAsRead& read, TMoveTally& tally,
                       std::exception_ptr& notAside) {
  for (std::size_t i = 0; i < moves.size() && i < outcomes.size(); ++i) {
    const TServerMoveOutcome& outcome = outcomes[i];
    const std::string path = RemoteChildPath(moves[i].Folder, moves[i].Name);
    if (outcome.CopyRemoved) tally.CopiesRemoved.push_back(moves[i].Local);
    switch (outcome.Kind) {
      case TServerMoveOutcome::TKind::Moved:
        read.erase(path);
        ++tally.Moved;
        break;
      case TServerMoveOutcome::TKind::Changed:
        read[path] = MovedOutChangedIdentity();
        tally.Changed.push_back(path);
        break;
      case TServerMoveOutcome::TKind::KeptAside:
        read.erase(path);
        read[outcome.Aside] = MovedOutChangedIdentity();
        tally.KeptAside.push_back(KeptAsideText(
            path, TServerDeleteOutcome{TServerDeleteOutcome::TKind::KeptAside, outcome.Why, outcome.Aside, false, "", false},
            "the move", top));
        break;
      case TServerMoveOutcome::TKind::StuckAside:
        read.erase(path);
        read[outcome.Aside] = MovedOutChangedIdentity();
        (outcome.MaybeAside ? tally.MaybeAside : tally.StuckAside).emplace_back(path, outcome.Aside);
        break;
      case TServerMoveOutcome::TKind::Vanished:
        read.erase(path);
        tally.Vanished.push_back(path);
        break;
      case TServerMoveOutcome::TKind::NotArrived:
        read[path] = NotArrivedIdentity();
        break;
      case TServerMoveOutcome::TKind::CopyGone:
        read[path] = NotArrivedIdentity();
        tally.CopyGone.push_back(path);
        break;
      case TServerMoveOutcome::TKind::Left:
        read.erase(path);
        break;
      case TServerMoveOutcome::TKind::Refused:
        // Still under its name: the walk after keeps it, as one of the move's own.
        read[path] = NotArrivedIdentity();
        if (!notAside) notAside = std::make_exception_ptr(EError(RefusedAsideText(moves[i].Name)));
        break;
    }
  }
}

// A tree level by level: each level's folders are listed in one run and its
// files fetched in another, so a run's sign-in serves many folders and files.
// psftp runs list one folder each. Items whose names could not be read
// safely are not copied, and the copy then says so.
// moved: a move's (MoveRemoteTreeToLocal), which keeps what it did with each
// file there; on the curl route its files are set aside and leave the server
// as they arrive.
bool DownloadTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& localFolder,
                  TRemoteItemsAsRead* read, TTreeCopyResult* tally, const TCopyTargetRules& rules, bool* partly,
                  TMoveTally* moved = nullptr) {
  const bool moving = moved != nullptr && UsesCurlRoute(location);
  // Files the server no longer listed when their turn came (another program
  // removed them), or listed as a folder or link (another program put one at
  // their names): passed over, named once the rest has arrived.
  std::vector<std::string> vanished, notFiles;
  // The local folders are held as the local copy's walk holds them: a link
  // (or anything but a folder) where one goes is never entered, and what it
  // was to hold is left out; a folder this download makes takes its files
  // only at free names.
  TDownloadFolders local(localFolder, rules);
  const bool curl = UsesCurlRoute(location);
  std::vector<std::pair<std::string, std::string>> level = {{folder, localFolder}};
  bool top = true;
  std::size_t leftOut = 0, changing = 0, heldAside = 0;
  std::vector<std::string> asideNames;  // the first few held aside, by their paths on the server
  // A file refused its name (another program's took it), or one the local
  // disk had no room for, keeps neither the level's other files nor the
  // levels below from arriving.
  std::exception_ptr refused, full, notAside;
  const auto keepRefusals = [&](const std::function<void()>& fetch) {
    try {
      fetch();
    } catch (const ENoSpace&) {
      if (!full) full = std::current_exception();
    } catch (const ETargetExists&) {
      if (!refused) refused = std::current_exception();
    } catch (const EOverwriteTargetChanged&) {
      if (!refused) refused = std::current_exception();
    }
  };
  while (!level.empty()) {
    std::vector<TTransferListingEntryArray> listings;
    if (!curl || top) {
      for (const auto& item : level) listings.push_back(ListRemoteDirectory(location, item.first, &leftOut, &changing));
    } else {
      std::vector<std::string> folders;
      for (const auto& item : level) folders.push_back(item.first);
      listings = ListRemoteDirectories(location, folders, leftOut, &changing);
    }
    top = false;
    RunStep("download: listed");
    TTransferFilePairs files;
    std::vector<bool> before1970;
    std::vector<TServerFileToMove> moves;
    std::map<std::string, std::set<std::string>> taken;
    std::vector<std::pair<std::string, std::string>> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (!local.Folder(level[i].second)) continue;
      for (const TTransferListingEntry& entry : listings[i]) {
        // curl refuses an FTP path that holds a control character, and that
        // refusal would end the whole run: such an item is left out, counted.
        if (!IsSftpLocation(location) && std::any_of(entry.Name.begin(), entry.Name.end(),
                                             [](char c) { return c > 0 && c < ' '; })) {
          ++leftOut;
          continue;
        }
        // An item another move or delete holds aside under its fresh name
        // is that run's, not the person's: it goes back to its own name or
        // away once that run ends, and a copy of it would keep the person's
        // file under a hidden random name (a second move would delete it).
        if (IsServerAsideName(entry.Name)) {
          if (++heldAside <= 3) asideNames.push_back(RemoteChildPath(level[i].first, entry.Name));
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
          before1970.push_back(ListedBefore1971(entry.ModifiedAt));
          if (moving) moves.push_back({level[i].first, entry.Name, ListingIdentity(entry), localChild});
        }
        if (read) (*read)[remoteChild] = ListingIdentity(entry);
      }
      if (moving)
        for (const TTransferListingEntry& entry : listings[i]) taken[level[i].first].insert(entry.Name);
    }
    if (moving) {
      std::vector<TServerMoveOutcome> outcomes;
      try {
        keepRefusals([&] {
          MoveServerFilesToLocal(location, moves, taken, [&](const std::string& file) { return local.Part(file); },
                                 outcomes);
        });
      } catch (...) {
        // The sessions that ended before the failure may have moved files,
        // and the failing one may have left some aside.
        TallyMoveOutcomes(moves, outcomes, folder, *read, *moved, notAside);
        throw;
      }
      TallyMoveOutcomes(moves, outcomes, folder, *read, *moved, notAside);
      level = std::move(next);
      continue;
    }
    std::vector<std::size_t> missed;
    TDownloadExtras extras;
    extras.Before1970 = before1970;
    // What a move reads proves it by the content, summed as it arrives.
    if (read) extras.SumArriving.assign(files.size(), true);
    keepRefusals([&] {
      DownloadRemoteFiles(location, files, [&](const std::string& file) { return local.Part(file); }, &missed,
                          nullptr, 0, &extras);
    });
    for (const std::size_t i : extras.Vanished) vanished.push_back(files[i].first);
    for (const std::size_t i : extras.NoLongerFiles) notFiles.push_back(files[i].first);
    // Only what arrived counts as read: a move leaves the rest on the server.
    if (read) {
      std::sort(missed.begin(), missed.end());
      std::sort(extras.Vanished.begin(), extras.Vanished.end());
      std::sort(extras.NoLongerFiles.begin(), extras.NoLongerFiles.end());
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::binary_search(extras.Vanished.begin(), extras.Vanished.end(), i)) read->erase(files[i].first);
        else if (std::binary_search(extras.NoLongerFiles.begin(), extras.NoLongerFiles.end(), i))
          (*read)[files[i].first] = MovedOutChangedIdentity();
        else if (std::binary_search(missed.begin(), missed.end(), i)) (*read)[files[i].first] = NotArrivedIdentity();
        else KeepWhatProvesTheRead((*read)[files[i].first], files[i].second, extras.Tags.empty() ? "" : extras.Tags[i]);
      }
    }
    level = std::move(next);
  }
  // A move names what vanished with the rest of what it did; a copy says
  // so once the rest has arrived.
  if (moved) moved->Vanished.insert(moved->Vanished.end(), vanished.begin(), vanished.end());
  if (moved) moved->Changed.insert(moved->Changed.end(), notFiles.begin(), notFiles.end());
  if (partly)
    *partly = full || refused || notAside || local.Refused() > 0 || leftOut > 0 || heldAside > 0 ||
              (!moved && (!vanished.empty() || !notFiles.empty()));
  if (full) std::rethrow_exception(full);
  if (refused) std::rethrow_exception(refused);
  if (notAside) std::rethrow_exception(notAside);
  local.ThrowRefusals();
  // Such a name is also what an earlier move or delete that was stopped
  // left an item under, kept and named to the person when it could not go
  // back: theirs now, so it is named, never passed over unseen.
  if (heldAside > 0) {
    std::string named;
    for (const std::string& path : asideNames) named += (named.empty() ? "\"" : ", \"") + SanitizeUtf8(path) + "\"";
    if (heldAside > asideNames.size()) named += " and " + std::to_string(heldAside - asideNames.size()) + " more";
    throw EError("Could not copy all of \"" + folder + "\": " +
                 (heldAside == 1 ? std::string("1 item in it is") : std::to_string(heldAside) + " items in it are") +
                 " set aside by another move or delete under way, or kept under such a hidden name by one that was "
                 "stopped, and " + (heldAside == 1 ? "was" : "were") + " not copied (" + named +
                 "); try again once that has ended, or rename " + (heldAside == 1 ? "it" : "them") +
                 " first if it was kept for you.");
  }
  // Names that kept appearing or vanishing while the server listed their
  // folder are told as such; the rest could not be read safely.
  const std::size_t unread = leftOut - std::min(leftOut, changing);
  std::vector<std::string> notCopied;
  if (changing > 0)
    notCopied.push_back(std::to_string(changing) + (changing == 1 ? " name" : " names") +
                        " in it appeared or vanished while the server listed it");
  if (unread > 0)
    notCopied.push_back(std::to_string(unread) + (unread == 1 ? " name" : " names") +
                        " in it could not be read safely from the server's listing");
  if (!notCopied.empty())
    throw EError("Could not copy all of \"" + folder + "\": " + Join(notCopied, ", and ") +
                 ", and those items were not copied.");
  if (!moved && !vanished.empty())
    throw EError("Could not copy all of \"" + folder + "\": \"" + ShownItemName(vanished.front(), folder) + "\"" +
                 (vanished.size() == 1 ? " was" : " and " + std::to_string(vanished.size() - 1) + " more were") +
                 " removed from the server by another program during the copy.");
  if (!moved && !notFiles.empty())
    throw EError("Could not copy all of \"" + folder + "\": \"" + ShownItemName(notFiles.front(), folder) + "\"" +
                 (notFiles.size() == 1 ? " is" : " and " + std::to_string(notFiles.size() - 1) + " more are") +
                 " no longer a file on the server: another program put a folder or a link at " +
                 (notFiles.size() == 1 ? "its name" : "their names") + " during the copy.");
  return true;
}

}  // namespace

std::string DownloadedContentTag(const std::string& localFile) { return "sha256:" + Sha256HexOfFile(localFile); }

std::string ContentTagOfBytes(std::string_view bytes) { return "sha256:" + Sha256HexOfBytes(bytes); }

TItemIdentity ListedPartOf(TItemIdentity identity) {
  if (StartsWith(identity.Tag, "sha256:")) identity.Tag.clear();
  return identity;
}

std::vector<bool> ServerContentsStillAsRead(const TTransferLocationEntry& location,
                                            const std::vector<std::pair<std::string, TItemIdentity>>& files,
                                            std::size_t perRun) {
  std::vector<bool> same(files.size(), true);
  const TRemoteStage stage;
  TTransferFilePairs fetch;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!StartsWith(files[i].second.Tag, "sha256:")) continue;
    fetch.emplace_back(files[i].first, stage.Path() + "/" + std::to_string(i));
    which.push_back(i);
  }
  TDownloadExtras extras;
  extras.PassOverGone = false;
  extras.SumArriving.assign(fetch.size(), true);
  DownloadRemoteFiles(location, fetch, {}, nullptr, nullptr, perRun, &extras);
  for (std::size_t k = 0; k < which.size(); ++k) {
    const std::string tag = extras.Tags[k].empty() ? DownloadedContentTag(fetch[k].second) : extras.Tags[k];
    same[which[k]] = tag == files[which[k]].second.Tag;
  }
  return same;
}

// No time proves the content a move read: a writer that rewrites a file
// during its own transfer, keeps its size and puts its old time back leaves
// a local copy that is neither version. So the content's digest is kept,
// and the delete compares it with the content it fetches again.
void KeepWhatProvesTheRead(TItemIdentity& asRead, const std::string& localFile, const std::string& arrivedTag) {
  asRead.ExactTime.clear();
  asRead.Tag = arrivedTag.empty() ? DownloadedContentTag(localFile) : arrivedTag;
}

TItemIdentity MovedOutChangedIdentity() { return ListedItemIdentity(false, false, -2, "", "changed during the move"); }

TItemIdentity NotArrivedIdentity() { return ListedItemIdentity(false, false, -3, "", "did not arrive"); }

bool MoveRemoteTreeToLocal(const TTransferLocationEntry& location, const std::string& folder,
                           const std::string& localFolder, TRemoteItemsAsRead& read, const TCopyTargetRules& rules,
                           bool* partly, TMoveTally& tally) {
  if (partly) *partly = false;
  return DownloadTree(location, folder, localFolder, &read, nullptr, rules, partly, &tally);
}

TItemIdentity LinkLeftOutIdentity() { return ListedItemIdentity(false, true, -1, "", "link left out"); }

bool DownloadRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder,
                             const std::string& localFolder, TRemoteItemsAsRead* read, TTreeCopyResult* tally,
                             const TCopyTargetRules& rules, bool* partly) {
  if (partly) *partly = false;
  return DownloadTree(location, folder, localFolder, read, tally, rules, partly);
}

std::string LocalPathOfServerItem(const std::string& top, const std::string& server, const std::string& localTop) {
  std::string local = localTop;
  const std::string below = server.size() > top.size() ? server.substr(top.size() + (top == "/" ? 0 : 1)) : "";
  for (const std::string& name : Split(below, '/'))
    if (!name.empty()) local = LocalChildPath(local, name);
  return local;
}

}  // namespace tarvon::t3
