#include "MoveLedger.h"

#include "Errors.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "SafeFileOps.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

void TMoveLedger::Arrived(const std::string& path) { FArrived.insert(path); }

void TMoveLedger::Refused(const std::string& path, const std::string& reason) { FRefused.emplace_back(path, reason); }

bool TMoveLedger::HasArrived(const std::string& path) const { return FArrived.count(path) > 0; }

void TMoveLedger::ThrowRefusals() const {
  if (FRefused.empty()) return;
  std::string message = FRefused.front().second;
  if (FRefused.size() > 1)
    message += " " + std::to_string(FRefused.size() - 1) + (FRefused.size() == 2 ? " more item was" : " more items were") +
               " left out as well.";
  throw EError(message);
}

namespace {

std::size_t RemoveArrivedBelow(const TMoveLedger& ledger, const std::string& path) {
  if (ledger.HasArrived(path)) {
    SafeRemoveTree(path);
    return 0;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : 1;
  if (!S_ISDIR(st.st_mode)) return 1;
  std::size_t stayed = 0;
  for (const TFolderEntry& entry : ReadFolderEntries(path)) stayed += RemoveArrivedBelow(ledger, JoinPath(path, entry.Name));
  if (stayed > 0) return stayed;
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return 0;
  // Something came in meanwhile: it stays, and so does its folder.
  if (errno == ENOTEMPTY || errno == EEXIST) return 1;
  throw EError("Cannot delete folder " + path + ": " + Reason());
}

}  // namespace

std::size_t TMoveLedger::RemoveArrived(const std::string& root) const { return RemoveArrivedBelow(*this, root); }

void TMoveLedger::FinishMove(const std::string& root) const {
  const std::size_t stayed = RemoveArrived(root);
  ThrowRefusals();
  if (stayed > 0)
    throw EError("The move of " + root + " left " + std::to_string(stayed) + (stayed == 1 ? " item" : " items") +
                 " where it was: the target never received " + (stayed == 1 ? "it." : "them."));
}

}  // namespace tarvon
