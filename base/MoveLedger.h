#pragma once
#include "ItemIdentity.h"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What a move saw arrive at its target. A copy to a place of another kind (a
// server, a store) tells the ledger each local item that arrived whole and
// each it refused by name; the move then deletes at its source only what
// arrived. An item the copy left out, could not name there, or never saw (a
// file that appeared meanwhile, an entry it does not copy) stays where it was,
// and the move says so instead of reporting success. Each arrival carries the
// item's identity as the copy read it: just before the move deletes it, the
// item is looked at again, and one that changed meanwhile (another program
// wrote it, or put another item under its name) stays where it was and is
// named. One copy fills a ledger; it is not shared between threads.
namespace tarvon {

class TMoveLedger {
public:
  // The local file (or link) at path arrived whole, as asRead tells it was
  // when the copy read it (LocalItemIdentity taken before its bytes were read).
  void Arrived(const std::string& path, const TItemIdentity& asRead);
  // Each item of a tree read whole before its copy (ReadLocalTree) arrived.
  void ArrivedTree(const std::map<std::string, TItemIdentity>& asRead);
  // The local item at path was not copied; reason is a sentence naming it.
  void Refused(const std::string& path, const std::string& reason);
  bool HasArrived(const std::string& path) const;
  const std::vector<std::pair<std::string, std::string>>& Refusals() const { return FRefused; }
  // Throws EError with the first refusal's reason, and how many more items
  // were left out, when there are any.
  void ThrowRefusals() const;
  // What RemoveArrived left: entries the target never received, and entries
  // that arrived but were no longer as read when they were to go.
  struct TLeft {
    std::size_t NeverReceived = 0;
    std::size_t Changed = 0;
    std::string FirstChanged;
  };
  // Deletes in root's tree (root included) the items that arrived and are
  // still as read, never following a link, and then each folder of the tree
  // that is empty once they are gone. Throws EError when a delete fails.
  TLeft RemoveArrived(const std::string& root) const;
  // RemoveArrived for a move's source, then ThrowRefusals; an entry that
  // changed fails the move with EError naming it ("... changed during the
  // move; left where it was."), one that stayed for another reason with
  // EError naming root.
  void FinishMove(const std::string& root) const;

private:
  std::map<std::string, TItemIdentity> FArrived;
  std::vector<std::pair<std::string, std::string>> FRefused;
};

}  // namespace tarvon
