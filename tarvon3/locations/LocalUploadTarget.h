#pragma once
#include <string>

#include "base/MoveLedger.h"
#include "base/SafeFileOps.h"

// A location kind that copies a local tree item by item (a server, a store)
// can tell which local items arrived. Its scheme implements this beside
// ILocationScheme, and the router asks for it, so a move into such a kind
// deletes at its source only what arrived; a kind without it is copied
// whole before its source goes.
namespace tarvon::t3 {

class ILocalUploadTarget {
public:
  virtual ~ILocalUploadTarget() = default;
  // Copies a local file or folder to targetPath of this kind (the item to
  // create) and tells arrivals each local item that arrived whole (with its
  // identity as read before its bytes were) and each it left out by name (a
  // name the kind cannot hold). An item left out does not stop the others; a
  // failure that stops the copy throws EError, and what arrived before it
  // stays told. False when targetPath is no valid path of the kind. rules say
  // what may happen to what the target holds:
  // - Replace false (the name was free when the task was planned): an item
  //   found at targetPath now is another writer's and stays: ETargetExists
  //   naming it; a file found at a name below a folder being made is left
  //   as it is and its local file refused by name (AppearedAfterQueuedText).
  //   With KeepEarlierCopies a file there whose bytes are the local file's
  //   (an earlier, interrupted run of the task) counts as arrived.
  // - Replace true: what stands there is replaced, each file only while it is
  //   still as the upload listed it just before (else refused by name); a
  //   link is replaced itself (never what it leads to) only with
  //   ReplaceServerLink, or refused by name where the kind would act on what
  //   it leads to.
  // Any thread.
  virtual bool CopyLocalToLocation(const std::string& localPath, const std::string& targetPath, TMoveLedger& arrivals,
                                   const TCopyTargetRules& rules) = 0;
};

}  // namespace tarvon::t3
