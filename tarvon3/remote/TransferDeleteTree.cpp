#include "TransferDeleteTree.h"

#include "TransferAsideDelete.h"
#include "TransferCommands.h"
#include "TransferDownloadTree.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferExactTimes.h"
#include "TransferServerPaths.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <vector>

namespace tarvon::t3 {

namespace {

// psftp's answer to cd, with the path the server resolved.
const std::string kNowAt = "Remote directory is now ";
const std::string kListing = "Listing directory ";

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

EError NoLongerAFolder(const std::string& folder) {
  return EError("Could not delete \"" + folder + "\": it is no longer a folder, so it was left as it is.");
}

void RequireEveryName(const std::string& folder, std::size_t leftOut) {
  if (leftOut == 0) return;
  throw EError("Could not delete the folder \"" + folder + "\": " + std::to_string(leftOut) +
               (leftOut == 1 ? " name" : " names") +
               " in it could not be read safely from the server's listing, so nothing in it was deleted.");
}

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines = Split(output, '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// cd resolves the folder's real path, ls resolves it again just before it
// lists, and a last cd resolves it once more after: all three must be the
// expected real path. (Nothing a server's user names can stand before the
// listing's heading or after psftp's last answer.) expectedReal empty: the
// folder given, whose parent is entered first to learn it.
TFolderView ListViaPsftp(const TTransferLocationEntry& location, const std::string& folder,
                         const std::string& expectedReal) {
  const auto [parent, leaf] = SplitServerPath(folder);
  std::vector<std::string> commands;
  if (expectedReal.empty()) commands.push_back("cd " + PsftpQuoted(parent));
  commands.insert(commands.end(), {"cd " + PsftpQuoted(folder), "ls", "cd " + PsftpQuoted(folder)});
  const std::vector<std::string> lines = OutputLines(RunRemoteCommands(location, commands));
  std::size_t heading = 0;
  while (heading < lines.size() && !StartsWith(lines[heading], kListing)) ++heading;
  std::vector<std::string> before;
  for (std::size_t i = 0; i < heading && i < lines.size(); ++i)
    if (StartsWith(lines[i], kNowAt)) before.push_back(lines[i].substr(kNowAt.size()));
  if (heading + 1 >= lines.size() || before.size() < (expectedReal.empty() ? 2u : 1u) ||
      !StartsWith(lines.back(), kNowAt))
    throw EError("Could not delete \"" + folder + "\": psftp's answer could not be read.");
  const std::string expected = expectedReal.empty() ? RealChild(before[before.size() - 2], leaf) : expectedReal;
  for (const std::string& real :
       {before.back(), lines[heading].substr(kListing.size()), lines.back().substr(kNowAt.size())})
    if (real != expected) throw NotWhereItWas(folder, real);
  std::string listing;
  for (std::size_t i = heading + 1; i + 1 < lines.size(); ++i) listing += lines[i] + "\n";
  TCheckedListing checked = CheckListing(listing, nullptr);
  RequireEveryName(folder, checked.LeftOut);
  return {std::move(checked.Entries), expected};
}

bool ListsAsFolder(const TCheckedListing& listing, const std::string& name) {
  for (const TTransferListingEntry& entry : listing.Entries)
    if (entry.Name == name) return entry.IsDirectory && !entry.IsLink;
  return false;
}

// The parent is listed just before and just after the folder, in the same
// run: it must show the folder as a folder of that exact name both times.
TFolderView ListViaCurl(const TTransferLocationEntry& location, const std::string& folder) {
  const auto [parent, leaf] = SplitServerPath(folder);
  const std::string above = parent.empty() ? "/" : parent;
  std::vector<TCheckedListing> listings =
      ListFoldersViaCurl(location, {above, folder, above}, REMOTE_LIST_TIMEOUT_MS, {false, true, false});
  if (!ListsAsFolder(listings[0], leaf) || !ListsAsFolder(listings[2], leaf)) throw NoLongerAFolder(folder);
  RequireEveryName(folder, listings[1].LeftOut);
  return {std::move(listings[1].Entries), ""};
}

// The folder's files and links in one session, then its folders, each
// through its own checked listing, then the folder itself.
// With read, an entry goes only when it was read and is still as read;
// left counts the others, and a folder where any stayed is kept.
void DeleteTree(const TTransferLocationEntry& location, const std::string& folder, const std::string& expectedReal,
                const TRemoteItemsAsRead* read, TRemoteLeft* left) {
  const bool curl = UsesCurlRoute(location);
  TFolderView view = curl ? ListViaCurl(location, folder) : ListViaPsftp(location, folder, expectedReal);
  // Files read with their time to the second are looked at to the second again.
  if (read) {
    TListingEntriesAt exact;
    for (TTransferListingEntry& entry : view.Entries) {
      const auto found = read->find(RemoteChildPath(folder, entry.Name));
      if (found != read->end() && !found->second.ExactTime.empty()) exact.emplace_back(found->first, &entry);
    }
    AddExactTimes(location, exact);
  }
  const auto stayed = [&] { return left ? left->NotRead + left->Changed + left->LinksLeftOut : 0; };
  const std::size_t stayedBefore = stayed();
  const auto keeps = [&](const TTransferListingEntry& entry) {
    if (!read) return false;
    const std::string path = RemoteChildPath(folder, entry.Name);
    const auto found = read->find(path);
    if (found == read->end()) {
      if (left->NotRead++ == 0) left->FirstNotRead = path;
      return true;
    }
    if (found->second == LinkLeftOutIdentity()) {
      ++left->LinksLeftOut;
      return true;
    }
    if (entry.IsDirectory && found->second.Type == TItemIdentity::TType::Folder) return false;
    if (IdentityChange(ListedPartOf(found->second), ListingIdentity(entry)).empty()) return false;
    if (left->Changed++ == 0) left->FirstChanged = path;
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
    files.push_back({entry.Name, read ? read->at(path) : ListingIdentity(entry)});
  }
  const std::vector<TServerDeleteOutcome> outcomes =
      DeleteServerFilesAsRead(location, curl ? folder : view.Real, files, &view.Entries);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TServerDeleteOutcome& outcome = outcomes[i];
    if (outcome.Kind == TServerDeleteOutcome::TKind::Deleted) continue;
    const std::string path = RemoteChildPath(folder, files[i].Name);
    if (!left) {
      if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside) throw EError(KeptAsideText(path, outcome, "the delete"));
      throw EItemChanged(path, outcome.Why, "the delete");
    }
    if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside && left->KeptAside.empty())
      left->KeptAside = KeptAsideText(path, outcome, left->During);
    if (left->Changed++ == 0) left->FirstChanged = path;
  }
  for (const std::string& name : folders)
    DeleteTree(location, RemoteChildPath(folder, name), curl ? "" : RealChild(view.Real, name), read, left);
  if (stayed() > stayedBefore) return;
  if (curl) {
    RunRemoteCommands(location, {RemoteRemovalCommand(location, folder, true)});
    return;
  }
  // psftp resolves the folder it removes: it is entered by its real path and
  // removed by its name from its parent, so a folder swapped for a link
  // before the session names nothing there.
  const auto [parent, leaf] = SplitServerPath(view.Real);
  RunRemoteCommands(location, {"cd " + PsftpQuoted(view.Real), "cd ..",
                               RemoteRemovalCommand(location, RealChild(parent, leaf), true)});
}

}  // namespace

void DeleteRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder) {
  TTransferListingEntry entry;
  if (!StatRemoteEntry(location, folder, entry))
    throw EError("Could not delete \"" + folder + "\": the server lists no such folder.");
  if (!entry.IsDirectory)
    throw EError("Could not delete \"" + folder + "\": it is " + (entry.IsLink ? "a link" : "a file") +
                 ", not a folder.");
  DeleteTree(location, folder, "", nullptr, nullptr);
}

TRemoteLeft DeleteRemoteTreeAsRead(const TTransferLocationEntry& location, const std::string& folder,
                                   const TRemoteItemsAsRead& read, const std::string& during) {
  TRemoteLeft left;
  left.During = during;
  TTransferListingEntry entry;
  if (!StatRemoteEntry(location, folder, entry) || !entry.IsDirectory || entry.IsLink) {
    left.Changed = 1;
    left.FirstChanged = folder;
    return left;
  }
  DeleteTree(location, folder, "", &read, &left);
  return left;
}

}  // namespace tarvon::t3
