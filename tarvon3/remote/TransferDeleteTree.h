#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "TransferDownloadTree.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The delete of a folder tree on an FTP or SFTP server, which never leaves
// the folder it was given. SFTP and FTP name items by path only, so another
// user of the server may swap a folder for a link while the walk runs; the
// walk narrows that to the shortest window the protocol allows:
// - each folder is listed in one session together with a fresh look at it:
//   on the psftp route the server resolves its real path just before and
//   just after the listing, and both must be the real path of its parent
//   and its name (the folder given: its parent's and its name); on the curl
//   routes its parent is listed just before and just after, and must show it
//   as a folder of that exact name both times;
// - the listing must name every item (nothing left out, see CheckListing),
//   else nothing in that folder is deleted;
// - one folder's removals are sent in one session, on psftp by the real
//   path, and subfolders are entered only through their own checked listing.
// A delete as read on the curl routes lists the folders that held nothing
// but folders as read (a moved tree's, whose files the move took) ahead of
// the walk, checked the same way, one run for up to a hundred of them; any
// folder with files or links is listed as above just before its removals.
// On SFTP sibling folders are walked side by side, up to three sessions at
// once; the outcome counts them in the folders' order, and after a failure
// no further folder's walk begins. The folders the walk emptied (a folder
// only once nothing stayed in it) are removed last, the deepest first, in
// one session; on the psftp route, which resolves every path it is given,
// each is first set aside within its real parent and removed by that fresh
// name only once the server renamed that very folder
// (PsftpFolderRemovals.h).
// Blocks the calling thread; throws EError naming the folder it left as it
// is. What was removed before a failure stays removed.
namespace tarvon::t3 {

void DeleteRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder);

// What a move's delete left on the server: items it never read (they came
// later), and items that are no longer as read.
struct TRemoteLeft {
  std::size_t NotRead = 0;
  std::size_t Changed = 0;
  std::size_t LinksLeftOut = 0;  // links the download left out (they stay)
  std::size_t NotArrived = 0;    // files the download could not bring (they stay)
  std::string FirstChanged, FirstNotRead;
  // Each item counted in Changed, by server path, in the walk's order.
  std::vector<std::string> ChangedPaths;
  // The first changed file that could not go back to its name (another item
  // took it) and stays at its name aside, as its message says; "" for none.
  std::string KeptAside;
  // The messages of every such file, the first one's first, and their
  // server paths (under their own names).
  std::vector<std::string> KeptAsideTexts, KeptAsidePaths;
  std::string During = "the move";  // the step, for that message
  // Files as read that stay because their local copies were gone (another
  // program removed or changed them) when their turn came, by server path.
  std::vector<std::string> CopyGonePaths;
  // Files another program removed from the server before their turn came
  // (a move's copies of them are the only ones left), by server path.
  std::vector<std::string> VanishedPaths;
};
// The delete of a move's source tree after its download: the walk above,
// where each folder's fresh listing is compared with read (the items as the
// download listed them, see DownloadRemoteRecursive) just before that
// folder's removals are sent; only the files still as read go, and a folder
// only once nothing stayed in it. Each file is set aside and compared there
// before it goes (TransferAsideDelete.h); the walk without read compares
// with its own listing, and throws naming the first file that changed.
// during names the step in messages. Throws as DeleteRemoteRecursive does.
// deleted, when given, counts the files deleted as they go (also those
// before a failure), from any of the walk's threads. localFolder, when
// given, is where the download put folder: a file goes only while its copy
// there still stands (TServerFileAsRead::KeptLocally).
TRemoteLeft DeleteRemoteTreeAsRead(const TTransferLocationEntry& location, const std::string& folder,
                                   const TRemoteItemsAsRead& read, const std::string& during = "the move",
                                   std::atomic<std::size_t>* deleted = nullptr, const std::string& localFolder = "");

}  // namespace tarvon::t3
