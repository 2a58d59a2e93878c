#pragma once
#include <string>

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
// Blocks the calling thread; throws EError naming the folder it left as it
// is. What was removed before a failure stays removed.
namespace tarvon::t3 {

void DeleteRemoteRecursive(const TTransferLocationEntry& location, const std::string& folder);

}  // namespace tarvon::t3
