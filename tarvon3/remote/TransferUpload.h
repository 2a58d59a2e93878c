#pragma once
#include <string>

#include "base/MoveLedger.h"
#include "base/SafeFileOps.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// A local file or tree copied to an FTP or SFTP server. Blocks the calling
// thread; failures throw EError with the message a person sees.
namespace tarvon::t3 {

// A local file or folder to remotePath, names carried as their bytes.
// What the target already holds is looked at before anything is written:
// a name that is a link on the server is an existing item that is never
// entered nor written through, and a name of the other kind (a file where a
// folder goes, or the reverse) is not replaced; each such item, and each
// name the server cannot hold (a line break), is left out and told to
// arrivals as refused by name. Merged folders are looked into the same way.
// Each file is written under a fresh name beside its target and renamed onto
// it once whole, so an interruption leaves the old content or the new,
// never part of it; each local file that arrived is told to arrivals with its
// identity as read before its bytes were. A free target takes its sent copy
// only by a rename that refuses a taken name (on FTP, whose rename replaces,
// the name is held by a folder of the upload's own until the same session's
// rename: only the moment between its last replies stays open); a file to
// replace is first set aside, compared there, and deleted only once the sent
// copy has its name (TransferAsideDelete.h). An item another writer put at a
// free target, or a file to replace that it changed, keeps its bytes under
// its name, and its local file is refused by name.
// rules (see ILocalUploadTarget::CopyLocalToLocation): Replace false: an item
// at remotePath is another writer's: ETargetExists naming remotePath (with
// KeepEarlierCopies, a folder there is merged into and a file holding the
// same bytes counts as arrived). ReplaceServerLink: the person chose to
// overwrite what stands at remotePath; a link there is removed as the link
// (never what it leads to) and the item made in its place, or refused by
// name where the route would act on what the link leads to (psftp). Links
// below a merged folder are never replaced. Chosen (a file): the server file
// the person chose to overwrite, as the question's look saw it; a file at
// remotePath that is not it throws EOverwriteTargetChanged, and one that
// changes while the bytes are sent is refused by name in its words. Every
// file to replace is compared to the second where the server tells the time
// (see TransferExactTimes.h), to the minute where it does not.
void UploadLocalRecursive(const TTransferLocationEntry& location, const std::string& localPath,
                          const std::string& remotePath, TMoveLedger& arrivals, const TCopyTargetRules& rules = {});

}  // namespace tarvon::t3
