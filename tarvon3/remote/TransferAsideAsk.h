#pragma once
#include <string>
#include <vector>

#include "TransferListing.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The names a move or delete sets files aside to begin with ".", and many
// FTP servers leave such names out of LIST and NLST (vsftpd unless told
// otherwise, and it has no MLSD either). So a listing that lacks an aside
// name proves nothing of it: such a name is asked by its own path before a
// caller concludes anything, and only the server's "no such file" counts as
// gone. Blocks the calling thread.
namespace tarvon::t3 {

struct TAsideAnswer {
  enum class TKind {
    Found,    // a file stands there: Entry holds its size and time to the second where given
    Gone,     // the server says nothing stands there
    Unknown,  // the server could not be asked, or gave another refusal: nothing is certain
  };
  TKind Kind = TKind::Unknown;
  TTransferListingEntry Entry;  // Found: a plain file; ModifiedAt empty, ExactTime where given
};

// One answer per path, in the order given. On the curl route every path is
// asked in one run (curl's --head: FTP's SIZE and MDTM, SFTP's attributes).
// psftp's listing is the server's own folder read, which hides no name, so
// there a path the caller did not find listed is gone. A run that fails
// leaves the answers it did not give Unknown; throws EError only when the
// local folder for curl's answers cannot be made.
std::vector<TAsideAnswer> AskAsidesByPath(const TTransferLocationEntry& location,
                                          const std::vector<std::string>& paths);

}  // namespace tarvon::t3
