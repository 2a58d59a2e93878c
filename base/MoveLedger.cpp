/*
 * Deletes at a move's source what its copy reported as arrived, and turns whatever stayed into one
 * error. The copy fills FArrived and FRefused first; the walk then looks each item up by exact
 * path string, so recorded paths must be spelled as JoinPath builds them from root. FinishMove
 * deletes before it throws, so a refusal does not keep arrived items at the source.
 */
#include "MoveLedger.h"

#include "Errors.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "SafeFileOps.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

void TMoveLedger::Arrived(const std::string& path, const TItemIdentity& asRead) { FArrived[path] = asRead; }

void TMoveLedger::ArrivedTree(const std::map<std::string, TItemIdentity>& asRead) {
  for (const auto& [path, identity] : asRead)
    if (identity.Type != TItemIdentity::TType::Folder) FArrived[path] = identity;
}

void TMoveLedger::Refused(const std::string& path, const std::string& reason) { FRefused.emplace_back(path, reason); }

bool TMoveLedger::HasArrived(const std::string& path) const { return FArrived.count(path) > 0; }

void TMoveLedger::ThrowRefusals() const {
  if (FRefused.empty()) return;
  std::string message = FRefused.front().second;
  // Three refusals give the first one's reason followed by "2 more items were left out as well."
  if (FRefused.size() > 1)
    message += " " + std::to_string(FRefused.size() - 1) + (FRefused.size() == 2 ? " more item was" : " more items were") +
               " left out as well.";
  throw EError(message);
}

namespace {

// Folders are walked, never deleted whole: each file goes only as itself.
void RemoveArrivedBelow(const std::map<std::string, TItemIdentity>& arrived, const std::string& path,
                        TMoveLedger::TLeft& left) {
  const TItemIdentity now = LocalItemIdentity(path);
  if (!now.Exists()) return;
  if (now.Type != TItemIdentity::TType::Folder) {
    const auto found = arrived.find(path);
    if (found == arrived.end()) {
      ++left.NeverReceived;
    } else if (!IdentityChange(found->second, now).empty()) {
      if (left.Changed++ == 0) left.FirstChanged = path;
    } else {
      SafeRemoveTree(path);
    }
    return;
  }
  // The counts run over the whole walk, so only a rise from here on means something below stayed;
  // the folder is then kept without being counted itself.
  const std::size_t before = left.NeverReceived + left.Changed;
  for (const TFolderEntry& entry : ReadFolderEntries(path)) RemoveArrivedBelow(arrived, JoinPath(path, entry.Name), left);
  if (left.NeverReceived + left.Changed > before) return;
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return;
  // Something came in meanwhile: it stays, and so does its folder.
  if (errno == ENOTEMPTY || errno == EEXIST) {
    ++left.NeverReceived;
    return;
  }
  throw EError("Cannot delete folder " + path + ": " + Reason());
}

}  // namespace

TMoveLedger::TLeft TMoveLedger::RemoveArrived(const std::string& root) const {
  TLeft left;
  RemoveArrivedBelow(FArrived, root, left);
  return left;
}

void TMoveLedger::FinishMove(const std::string& root) const {
  const TLeft left = RemoveArrived(root);
  // Refused items also count as NeverReceived if still there, so their own reasons must be thrown
  // before the general message below.
  ThrowRefusals();
  if (left.Changed > 0) throw EError(ChangedItemsText(left.FirstChanged, left.Changed));
  const std::size_t stayed = left.NeverReceived;
  if (stayed > 0)
    throw EError("The move of " + root + " left " + std::to_string(stayed) + (stayed == 1 ? " item" : " items") +
                 " where it was: the target never received " + (stayed == 1 ? "it." : "them."));
}

}  // namespace tarvon
