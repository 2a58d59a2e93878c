#include "TransferDeleteTree.h"

#include "PsftpFolderRemovals.h"
#include "PsftpProtocolLog.h"
#include "TransferAsideDelete.h"
#include "TransferCommands.h"
#include "TransferDownloadTree.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/ParallelRun.h"
#include "base/RunSteps.h"
#include "base/Strings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarvon::t3 {

namespace {

struct TFolderView {
  TTransferListingEntryArray Entries;
  std::string Real;  // psftp: the folder's real path; curl: empty
};

std::string RealChild(const std::string& real, const std::string& name) {
  return real == "/" ? "/" + name : real + "/" + name;
}

EError NotWhereItWas(const std::string& folder, const std::string& real) {
  return EError("Could not delete \"" + folder + "\": the server resolves it to \"" + real +
                "\", outside the folder being deleted, so it was left as it is.");
}

// A folder of the tree that another writer removed, renamed, or made a
// link or a file after the walk listed its parent. shown: the folder by its
// path within the tree being deleted.
EError FolderChangedDuring(const std::string& shown, bool vanished, const std::string& during) {
  return EError("The folder \"" + shown + "\" " +
                (vanished ? "vanished during " + during : "changed during " + during + ": it is no longer a folder") +
                ", so it was left as it is.");
}

// ListsAsFolder on a fresh listing of parent with names (a listing by long
// lines alone leaves a link's name out); unread when it cannot be listed.
std::optional<bool> ListedAsFolderNow(const TTransferLocationEntry& location, const std::string& parent,
                                      const std::string& name, std::optional<bool> unread) {
  try {
    return ListsAsFolder(ListRemoteDirectory(location, parent), name);
  } catch (const EError&) {
    return unread;
  }
}

// A folder whose listing left names out is left as it is: what it holds
// now stays on the server (what the walk took before, elsewhere, is gone).
// Names that appeared or vanished while the server listed it (listed
// again, they still came and went) are told as such.
void RequireEveryName(const std::string& folder, const TCheckedListing& listing) {
  if (listing.LeftOut == 0) return;
  const std::size_t count = listing.LeftOut;
  throw EError("Could not delete the folder \"" + folder + "\": " + std::to_string(count) +
               (count == 1 ? " name" : " names") + " in it " +
               (listing.Changing > 0 ? "appeared or vanished while the server listed it"
                                     : "could not be read safely from the server's listing") +
               ", so what it holds now stays on the server.");
}

// The real path the server gave each time the session asked it to resolve
// asked (psftp resolves a path it enters, as sent), in order; none when the
// server refused any of them.
std::optional<std::vector<std::string>> ResolvedAs(const TSftpLoggedSession& session, const std::string& asked) {
  std::vector<std::string> reals;
  for (const TSftpLoggedRealPath& path : session.RealPaths) {
    if (path.Asked != asked) continue;
    if (!path.Resolved) return std::nullopt;
    reals.push_back(*path.Resolved);
  }
  return reals;
}

// cd resolves the folder's real path, ls lists the folder cd entered, and a
// last cd resolves it once more after: all three must be the expected real
// path. Each path, and each name listed, is read from psftp's log of the
// session's packets, byte for byte as the server sent it (psftp prints them
// through a filter). expectedReal empty: the folder given, whose parent is
// entered first to learn it.
TFolderView ListFolderViaPsftp(const TTransferLocationEntry& location, const std::string& folder,
                         const std::string& expectedReal) {
  const auto [parent, leaf] = SplitServerPath(folder);
  std::vector<std::string> commands;
  if (expectedReal.empty()) commands.push_back("cd " + PsftpQuoted(parent));
  commands.insert(commands.end(), {"cd " + PsftpQuoted(folder), "ls", "cd " + PsftpQuoted(folder)});
  std::string log;
  RunRemoteCommands(location, commands, &log);
  const TSftpLoggedSession session = SftpSessionFromPsftpLog(log);
  const EError unread("Could not delete \"" + folder + "\": psftp's answer could not be read.");
  const std::optional<std::vector<std::string>> entered = ResolvedAs(session, folder);
  if (!entered || entered->size() < 2) throw unread;
  std::string expected = expectedReal;
  if (expected.empty()) {
    const std::optional<std::vector<std::string>> above = ResolvedAs(session, parent);
    if (!above || above->empty()) throw unread;
    expected = RealChild(above->front(), leaf);
  }
  const TSftpLoggedListing* listed = nullptr;
  for (const TSftpLoggedListing& listing : session.Listings) {
    if (!listing.Complete) continue;
    if (listed) throw unread;
    listed = &listing;
  }
  if (!listed) throw unread;
  for (const std::string& real : {entered->front(), listed->Folder, entered->back()})
    if (real != expected) throw NotWhereItWas(folder, real);
  TCheckedListing checked = CheckedSftpListing(*listed);
  RequireEveryName(folder, checked);
  return {std::move(checked.Entries), expected};
}

// The parent is listed just before and just after the folder, in the same
// run: it must show the folder as a folder of that exact name both times.
// A folder that is not there as a folder (its listing failed, or the parent
// shows something else) is named by shown, its path within the tree, as
// changed or vanished during the step.
TFolderView ListViaCurl(const TTransferLocationEntry& location, const std::string& folder, const std::string& shown,
                        const std::string& during) {
  const auto [parent, leaf] = SplitServerPath(folder);
  const std::string above = parent.empty() ? "/" : parent;
  std::vector<TCheckedListing> listings;
  try {
    listings = ListFoldersViaCurl(location, {above, folder, above}, REMOTE_LIST_TIMEOUT_MS, {false, true, false});
  } catch (const EError&) {
    // The server's words for a folder it cannot open say nothing of why:
    // one that another writer took away or replaced is said to be so.
    if (const std::optional<bool> now = ListedAsFolderNow(location, above, leaf, true); now != true)
      throw FolderChangedDuring(shown, !now, during);
    throw;
  }
  for (const TCheckedListing* parentListing : {&listings[0], &listings[2]})
    if (ListsAsFolder(parentListing->Entries, leaf) != true)
      throw FolderChangedDuring(shown, !ListedAsFolderNow(location, above, leaf, false), during);
  RequireEveryName(folder, listings[1]);
  return {std::move(listings[1].Entries), ""};
}

// Folders listed ahead of the walk (ListAheadViaCurl), by server path.
using TListedAhead = std::map<std::string, TFolderView>;

// Folders a run of the listings ahead holds, with their parents twice: far
// below the command line's limit.
constexpr std::size_t kFoldersAheadPerRun = 100;

// A delete as read on the curl routes knows every folder it may enter: the
// ones the read holds within top, and top. Those that held nothing but
// folders as read (the folders of a tree whose files a move took) have no
// removals of their own before their folder's, so each is listed here, in one
// run a share of them, between two listings of its parent as ListViaCurl
// lists a folder alone, and the walk needs no session of its own a folder.
// A folder that either listing of its parent does not show as a folder, whose
// listing left a name out, or whose share's run failed, is left out here:
// the walk lists it itself and names what became of it; so does the walk of
// a folder whose listing here held a file or a link. topIsFolder receives
// what the first listing of top's parent showed (none where that run
// failed).
TListedAhead ListAheadViaCurl(const TTransferLocationEntry& location, const std::string& top,
                              const TRemoteItemsAsRead& read, std::optional<bool>& topIsFolder) {
  const auto parentOf = [](const std::string& folder) {
    const std::string parent = SplitServerPath(folder).first;
    return parent.empty() ? std::string("/") : parent;
  };
  const std::string within = top == "/" ? "/" : top + "/";
  std::set<std::string> holdingFiles;
  for (const auto& [path, identity] : read)
    if (identity.Type != TItemIdentity::TType::Folder) holdingFiles.insert(parentOf(path));
  std::vector<std::string> folders;
  if (!holdingFiles.count(top)) folders.push_back(top);
  for (const auto& [path, identity] : read)
    if (identity.Type == TItemIdentity::TType::Folder && StartsWith(path, within) && path.size() > within.size() &&
        !holdingFiles.count(path))
      folders.push_back(path);
  TListedAhead ahead;
  // The first share lists top's parent whatever top holds.
  for (std::size_t first = 0; first == 0 || first < folders.size(); first += kFoldersAheadPerRun) {
    const std::vector<std::string> share(folders.begin() + first,
                                         folders.begin() + std::min(folders.size(), first + kFoldersAheadPerRun));
    std::vector<std::string> parents;
    if (first == 0) parents.push_back(parentOf(top));
    for (const std::string& folder : share)
      if (std::find(parents.begin(), parents.end(), parentOf(folder)) == parents.end())
        parents.push_back(parentOf(folder));
    std::vector<std::string> asked = parents;
    asked.insert(asked.end(), share.begin(), share.end());
    asked.insert(asked.end(), parents.begin(), parents.end());
    std::vector<TCheckedListing> listings;
    try {
      listings = ListFoldersViaCurl(location, asked, REMOTE_LIST_TIMEOUT_MS);
    } catch (const EError&) {
      continue;
    }
    const auto parentListing = [&](const std::string& folder, bool after) -> const TCheckedListing& {
      const std::size_t at = static_cast<std::size_t>(
          std::find(parents.begin(), parents.end(), parentOf(folder)) - parents.begin());
      return listings[after ? parents.size() + share.size() + at : at];
    };
    if (first == 0) topIsFolder = ListsAsFolder(parentListing(top, false).Entries, SplitServerPath(top).second) == true;
    for (std::size_t i = 0; i < share.size(); ++i) {
      const std::string leaf = SplitServerPath(share[i]).second;
      if (ListsAsFolder(parentListing(share[i], false).Entries, leaf) != true ||
          ListsAsFolder(parentListing(share[i], true).Entries, leaf) != true || listings[parents.size() + i].LeftOut > 0)
        continue;
      ahead[share[i]] = {std::move(listings[parents.size() + i].Entries), ""};
    }
  }
  return ahead;
}

// On SFTP sibling folders are walked side by side, at most this many walks at
// once in one delete (each its own session, so the server sees as many
// connections): a folder's walk waits mostly on its sessions, one after
// another, and each walk keeps its own order of look, comparison and
// removals. FTP walks one folder at a time: an FTP server may refuse or
// mishandle several sessions of one client (the loopback pyftpdlib server
// stopped answering after such a delete).
constexpr int kSftpWalksAtOnce = 3;

struct TWalkLanes {
  TWalkLanes(const TTransferLocationEntry& location, std::string top, std::string during,
             const TListedAhead* ahead = nullptr, std::atomic<std::size_t>* deleted = nullptr,
             std::string localTop = "")
      : Free(location.Protocol == TTransferLocationProtocol::tlpSFTP ? kSftpWalksAtOnce - 1 : 0),
        Top(std::move(top)),
        During(std::move(during)),
        LocalTop(std::move(localTop)),
        Ahead(ahead),
        Deleted(deleted) {}
  std::atomic<int> Free;  // beside the walk that began the delete
  // The folder being deleted, within which messages name its items
  // (ShownItemName), and the step they name.
  const std::string Top, During;
  // Where the move's download put Top, whose copies must still stand; "":
  // not checked.
  const std::string LocalTop;
  // Listings made ahead of the walk (read only while it runs); none: each
  // folder is listed when the walk reaches it.
  const TListedAhead* Ahead;
  // Counts the files deleted, where asked.
  std::atomic<std::size_t>* Deleted;
};

void DeleteTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& expectedReal,
                const TRemoteItemsAsRead* read, TRemoteLeft* left, TWalkLanes& lanes,
                std::vector<TEmptiedFolder>& emptiedFolders);

// The walks of folder's subfolders, on this thread and on the lanes free now;
// what each left is added to left, and the folders each emptied to
// emptiedFolders, in the folders' order, as one walk after another
// would have counted them. After a failure no further walk begins; the ones
// under way end, and the first failure in the folders' order is thrown.
void DeleteSubfolders(const TTransferLocationEntry& location, const std::string& folder, const std::string& real,
                      const std::vector<std::string>& names, const TRemoteItemsAsRead* read, TRemoteLeft* left,
                      TWalkLanes& lanes, std::vector<TEmptiedFolder>& emptiedFolders) {
  const bool curl = UsesCurlRoute(location);
  std::vector<TRemoteLeft> lefts(names.size());
  if (left)
    for (TRemoteLeft& each : lefts) each.During = left->During;
  std::vector<std::vector<TEmptiedFolder>> emptied(names.size());
  std::vector<std::exception_ptr> failures(names.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // A move's walk is watched for a server that stops answering, on every
  // thread it runs on.
  const std::string stall = StallWatchMessage();
  const auto walk = [&] {
    std::optional<TRunBounds> watch;
    if (!stall.empty()) watch.emplace(stall);
    for (std::size_t i = next++; i < names.size() && !failed; i = next++) {
      try {
        DeleteTree(location, RemoteChildPath(folder, names[i]), curl ? "" : RealChild(real, names[i]), read,
                   left ? &lefts[i] : nullptr, lanes, emptied[i]);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  int taken = 0;
  while (taken + 1 < static_cast<int>(names.size())) {
    int free = lanes.Free.load();
    if (free <= 0) break;
    if (lanes.Free.compare_exchange_weak(free, free - 1)) ++taken;
  }
  std::vector<std::function<void()>> walks(static_cast<std::size_t>(taken) + 1, walk);
  RunInParallel(walks);
  lanes.Free += taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    emptiedFolders.insert(emptiedFolders.end(), emptied[i].begin(), emptied[i].end());
    if (!left) continue;
    if (left->NotRead == 0 && lefts[i].NotRead > 0) left->FirstNotRead = lefts[i].FirstNotRead;
    if (left->Changed == 0 && lefts[i].Changed > 0) left->FirstChanged = lefts[i].FirstChanged;
    if (left->KeptAside.empty()) left->KeptAside = lefts[i].KeptAside;
    left->KeptAsideTexts.insert(left->KeptAsideTexts.end(), lefts[i].KeptAsideTexts.begin(),
                                lefts[i].KeptAsideTexts.end());
    left->KeptAsidePaths.insert(left->KeptAsidePaths.end(), lefts[i].KeptAsidePaths.begin(),
                                lefts[i].KeptAsidePaths.end());
    left->ChangedPaths.insert(left->ChangedPaths.end(), lefts[i].ChangedPaths.begin(), lefts[i].ChangedPaths.end());
    left->CopyGonePaths.insert(left->CopyGonePaths.end(), lefts[i].CopyGonePaths.begin(),
                               lefts[i].CopyGonePaths.end());
    left->NotRead += lefts[i].NotRead;
    left->Changed += lefts[i].Changed;
    left->LinksLeftOut += lefts[i].LinksLeftOut;
    left->NotArrived += lefts[i].NotArrived;
  }
}

// The folder's files and links in one session, then its folders, each
// through its own checked listing, then the folder itself.
// With read, an entry goes only when it was read and is still as read;
// left counts the others, and a folder where any stayed is kept.
// The folder itself, and the folders below it, are added to emptiedFolders
// (the deepest first) rather than removed: a folder goes only once nothing
// stayed in it, and every folder the delete emptied goes at its end.
void DeleteTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& expectedReal,
                const TRemoteItemsAsRead* read, TRemoteLeft* left, TWalkLanes& lanes,
                std::vector<TEmptiedFolder>& emptiedFolders) {
  const bool curl = UsesCurlRoute(location);
  // The listing compares each file as precisely as it lists it: a file read
  // with its time to the second is compared to the second once it is set
  // aside, out of every other writer's way, before it goes
  // (TransferAsideDelete.h); asking for it here as well would cost a
  // question a file and decide nothing that look does not.
  // A listing made ahead serves a folder that held only folders then: a
  // folder with files or links is listed just before its removals, as ever.
  const auto listedAhead = lanes.Ahead ? lanes.Ahead->find(folder) : TListedAhead::const_iterator{};
  const bool ahead = lanes.Ahead && listedAhead != lanes.Ahead->end() &&
                     std::all_of(listedAhead->second.Entries.begin(), listedAhead->second.Entries.end(),
                                 [](const TTransferListingEntry& entry) { return entry.IsDirectory && !entry.IsLink; });
  TFolderView view = ahead  ? listedAhead->second
                     : curl ? ListViaCurl(location, folder, ShownItemName(folder, lanes.Top), lanes.During)
                            : ListFolderViaPsftp(location, folder, expectedReal);
  RunStep("server delete: listed");
  const auto stayed = [&] {
    return left ? left->NotRead + left->Changed + left->LinksLeftOut + left->NotArrived + left->CopyGonePaths.size() : 0;
  };
  const std::size_t stayedBefore = stayed();
  const auto keeps = [&](const TTransferListingEntry& entry) {
    if (!read) return false;
    const std::string path = RemoteChildPath(folder, entry.Name);
    const auto found = read->find(path);
    if (found == read->end()) {
      if (left->NotRead++ == 0) left->FirstNotRead = path;
      return true;
    }
    // A file the download could not bring stays, as its failure says.
    if (found->second == NotArrivedIdentity()) {
      ++left->NotArrived;
      return true;
    }
    if (found->second == LinkLeftOutIdentity()) {
      ++left->LinksLeftOut;
      return true;
    }
    if (entry.IsDirectory && found->second.Type == TItemIdentity::TType::Folder) return false;
    if (IdentityChange(ListedPartOf(found->second), ListingIdentity(entry)).empty()) return false;
    if (left->Changed++ == 0) left->FirstChanged = path;
    left->ChangedPaths.push_back(path);
    return true;
  };
  std::vector<std::string> folders;
  // The files to remove, each with its identity as read (the walk's
  // listing, or what the download read, content included): each is set
  // aside and compared there before it goes (TransferAsideDelete.h).
  std::vector<TServerFileAsRead> files;
  for (const TTransferListingEntry& entry : view.Entries) {
    if (keeps(entry)) continue;
    if (entry.IsDirectory) {
      folders.push_back(entry.Name);
      continue;
    }
    if (!curl && entry.IsLink) throw PsftpLinkRefusal("delete", RemoteChildPath(folder, entry.Name));
    const std::string path = RemoteChildPath(folder, entry.Name);
    files.push_back({entry.Name, read ? read->at(path) : ListingIdentity(entry), "",
                     lanes.LocalTop.empty() ? "" : LocalPathOfServerItem(lanes.Top, path, lanes.LocalTop)});
  }
  const std::vector<TServerDeleteOutcome> outcomes =
      DeleteServerFilesAsRead(location, curl ? folder : view.Real, files, &view.Entries);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TServerDeleteOutcome& outcome = outcomes[i];
    if (outcome.Kind == TServerDeleteOutcome::TKind::Deleted) {
      if (lanes.Deleted) ++*lanes.Deleted;
      // Another program made an item at its name once it went aside, after
      // the listing: that item came later, and keeps its folder.
      if (outcome.MadeAgain && left && left->NotRead++ == 0)
        left->FirstNotRead = RemoteChildPath(folder, files[i].Name);
      continue;
    }
    const std::string path = RemoteChildPath(folder, files[i].Name);
    // Another program removed it: gone, as the delete would have it; a
    // move names it, and keeps its copy, the only one.
    if (outcome.Vanished) {
      if (left) left->VanishedPaths.push_back(path);
      continue;
    }
    if (!left) {
      if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside)
        throw EError(KeptAsideText(path, outcome, lanes.During, lanes.Top));
      throw EItemChanged(path, outcome.Why, lanes.During, lanes.Top);
    }
    if (outcome.CopyGone && outcome.Kind == TServerDeleteOutcome::TKind::Changed) {
      left->CopyGonePaths.push_back(path);
      continue;
    }
    if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside) {
      left->KeptAsideTexts.push_back(KeptAsideText(path, outcome, left->During, lanes.Top));
      left->KeptAsidePaths.push_back(path);
      if (left->KeptAside.empty()) left->KeptAside = left->KeptAsideTexts.back();
    }
    if (left->Changed++ == 0) left->FirstChanged = path;
    left->ChangedPaths.push_back(path);
  }
  DeleteSubfolders(location, folder, view.Real, folders, read, left, lanes, emptiedFolders);
  if (stayed() > stayedBefore) return;
  // With the real path its listing found (psftp; empty on the curl routes),
  // by which psftp sets it aside and removes it (PsftpFolderRemovals.h).
  emptiedFolders.push_back({folder, view.Real});
}

// The walk from folder, then the removals of the folders it emptied: on the
// curl routes in one session (FTP's RMD and curl's rmdir act on a link
// itself, never on what it leads to); psftp resolves every path it is given,
// so there each is set aside before its removal (PsftpFolderRemovals.h).
void DeleteTreeFrom(const TTransferLocationEntry& location, const std::string& folder,
                    const TRemoteItemsAsRead* read, TRemoteLeft* left, const TListedAhead* ahead = nullptr,
                    std::atomic<std::size_t>* deleted = nullptr, const std::string& localTop = "") {
  TWalkLanes lanes(location, folder, left ? left->During : "the delete", ahead, deleted, localTop);
  std::vector<TEmptiedFolder> emptied;
  DeleteTree(location, folder, "", read, left, lanes, emptied);
  if (emptied.empty()) return;
  if (!UsesCurlRoute(location)) {
    RemoveEmptiedFoldersViaPsftp(location, emptied);
    return;
  }
  std::vector<std::string> removals;
  for (const TEmptiedFolder& one : emptied) removals.push_back(RemoteRemovalCommand(location, one.Path, true));
  RunRemoteCommands(location, removals);
}

}  // namespace

void DeleteRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder) {
  TTransferListingEntry entry;
  if (!StatRemoteEntry(location, folder, entry))
    throw EError("Could not delete \"" + folder + "\": the server lists no such folder.");
  if (!entry.IsDirectory)
    throw EError("Could not delete \"" + folder + "\": it is " + (entry.IsLink ? "a link" : "a file") +
                 ", not a folder.");
  DeleteTreeFrom(location, folder, nullptr, nullptr);
}

TRemoteLeft DeleteRemoteTreeAsRead(const TTransferLocationEntry& location, const std::string& folder,
                                   const TRemoteItemsAsRead& read, const std::string& during,
                                   std::atomic<std::size_t>* deleted, const std::string& localFolder) {
  TRemoteLeft left;
  left.During = during;
  TListedAhead ahead;
  std::optional<bool> topIsFolder;
  if (UsesCurlRoute(location)) ahead = ListAheadViaCurl(location, folder, read, topIsFolder);
  if (!topIsFolder) {
    TTransferListingEntry entry;
    topIsFolder = StatRemoteEntry(location, folder, entry) && entry.IsDirectory && !entry.IsLink;
  }
  if (!*topIsFolder) {
    left.Changed = 1;
    left.FirstChanged = folder;
    left.ChangedPaths = {folder};
    return left;
  }
  DeleteTreeFrom(location, folder, &read, &left, &ahead, deleted, localFolder);
  return left;
}

}  // namespace tarvon::t3
