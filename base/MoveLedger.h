#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What a move saw arrive at its target. A copy to a place of another kind (a
// server, a store) tells the ledger each local item that arrived whole and
// each it refused by name; the move then deletes at its source only what
// arrived. An item the copy left out, could not name there, or never saw (a
// file that appeared meanwhile, an entry it does not copy) stays where it was,
// and the move says so instead of reporting success. One copy fills a ledger;
// it is not shared between threads.
namespace tarvon {

class TMoveLedger {
public:
  // The local item at path arrived whole (a folder: with all it holds).
  void Arrived(const std::string& path);
  // The local item at path was not copied; reason is a sentence naming it.
  void Refused(const std::string& path, const std::string& reason);
  bool HasArrived(const std::string& path) const;
  const std::vector<std::pair<std::string, std::string>>& Refusals() const { return FRefused; }
  // Throws EError with the first refusal's reason, and how many more items
  // were left out, when there are any.
  void ThrowRefusals() const;
  // Deletes in root's tree (root included) the items that arrived, never
  // following a link, and then each folder of the tree that is empty once
  // they are gone. Returns how many entries stayed. Throws EError when a
  // delete fails.
  std::size_t RemoveArrived(const std::string& root) const;
  // RemoveArrived for a move's source, then ThrowRefusals; an entry that
  // stayed for another reason fails the move with EError naming root.
  void FinishMove(const std::string& root) const;

private:
  std::set<std::string> FArrived;
  std::vector<std::pair<std::string, std::string>> FRefused;
};

}  // namespace tarvon
