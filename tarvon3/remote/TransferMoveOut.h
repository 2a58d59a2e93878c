#pragma once
#include <string>

#include "base/SafeFileOps.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The move of a server file or folder to a local path, on every route. A
// file goes from the server only while it is the one downloaded: on the
// curl route each is set aside before its transfer and deleted once proven
// the file fetched (TransferAsideMove.h); on psftp's the download comes
// first and the delete walk after, which sets each file aside and compares
// it there (TransferDeleteTree.h).
//
// Every session of the move (transfers, looks, deletes) ends once the server
// has sent nothing for the stall limit (TransferTools.h).
//
// However it ends short (a full disk, a failure partway, a server that
// stopped answering, a file another program changed, removed or added, a
// name that appeared or vanished while the server listed it), it throws
// EError saying, after the cause, what has left the server and is now only
// in the target, and what stays on the server and where: under its name,
// or under a hidden name until the next start puts it back. A copy the
// move made of a file it then found changed never keeps the file's name:
// it is removed, and the message says so. Blocks the calling thread.
namespace tarvon::t3 {

// server: the absolute server path of the item; folder: whether it is a
// folder. False only where nothing was tried (a folder the local side
// refused before anything was read).
bool MoveServerItemToLocal(const TTransferLocationEntry& location, const std::string& server, bool folder,
                           const std::string& target, const TCopyTargetRules& rules);

}  // namespace tarvon::t3
