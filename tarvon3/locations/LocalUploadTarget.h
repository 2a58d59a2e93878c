#pragma once
#include <string>

#include "base/MoveLedger.h"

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
  // create) and tells arrivals each local item that arrived whole and each it
  // left out by name (a name the kind cannot hold). An item left out does
  // not stop the others; a failure that stops the copy throws EError, and
  // what arrived before it stays told. False when targetPath is no valid
  // path of the kind. Any thread.
  virtual bool CopyLocalToLocation(const std::string& localPath, const std::string& targetPath,
                                   TMoveLedger& arrivals) = 0;
  // The same where the person chose to overwrite what stands at targetPath:
  // a kind whose items can be links replaces a link there (the link itself,
  // never what it leads to) or refuses it by name.
  virtual bool ReplaceWithLocal(const std::string& localPath, const std::string& targetPath, TMoveLedger& arrivals) {
    return CopyLocalToLocation(localPath, targetPath, arrivals);
  }
};

}  // namespace tarvon::t3
