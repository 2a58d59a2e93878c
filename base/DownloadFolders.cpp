/*
 * Settles which folder a downloaded file lands in and what it may replace, and hands the caller a
 * part file bound to both. A single file needs one call; a tree goes through an object that opens
 * its root first, then makes folders on demand, parent before child, and remembers each result,
 * refusals included. A refused folder comes back as null, which the caller must expect, and the
 * refusals surface as an error only when asked for at the end.
 */
#include "DownloadFolders.h"

#include "Errors.h"
#include "FileIo.h"
#include "LocalNames.h"
#include "Strings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvon {

// An empty identity means that only a free name may be taken.
TItemIdentity DownloadMayReplace(const TCopyTargetRules& rules, const TItemIdentity& now) {
  if (rules.Replace) return rules.Chosen.Exists() ? rules.Chosen : now;
  return {};
}

namespace {
// The folder the person chose for target, made when missing.
TFolderRef ChosenFolderOf(const std::string& target) {
  // A bare name such as "a.txt" has no folder part and goes to the current folder.
  const std::string folder = ExtractFileDir(target).empty() ? "." : ExtractFileDir(target);
  if (!ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
  return TFolderHandle::OpenChosen(folder);
}
}  // namespace

std::unique_ptr<TPartFile> OneFileDownloadPart(const std::string& target, const std::string& name,
                                               const TCopyTargetRules& asked) {
  const std::string path = StripTrailingSlash(target);
  TFolderRef folder = ChosenFolderOf(path);
  std::string leaf = ExtractFileName(path);
  TCopyTargetRules rules = asked;
  struct stat st {};
  if (::fstatat(folder->Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    folder = folder->Child(leaf);
    leaf = CheckedLocalName(name);
    // The choice named the item at target, which is this folder; cleared, the rules fall back to
    // what stands under name inside it.
    rules.Chosen = {};
  }
  auto part = std::make_unique<TPartFile>(folder, leaf, DownloadMayReplace(rules, ItemIdentityAt(folder->Fd(), leaf)));
  if (!rules.Replace && rules.KeepEarlierCopies) part->KeepAnEarlierCopy();
  return part;
}

TDownloadFolders::TDownloadFolders(const std::string& root, const TCopyTargetRules& rules)
    : FRoot(StripTrailingSlash(root)), FReplaceFound(rules.Replace), FKeepEarlierCopies(rules.KeepEarlierCopies) {
  const TFolderRef parent = ChosenFolderOf(FRoot);
  const std::string leaf = ExtractFileName(FRoot);
  THeld held;
  // A folder found there is merged into whatever the rules: its files take
  // only free names unless the rules replace (Part), and anything but a
  // real folder there (a link, a file) is never entered.
  struct stat st {};
  if (!rules.Replace && !rules.KeepEarlierCopies && ::fstatat(parent->Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode))
    throw ETargetExists(FRoot);
  // Not caught here: without a root there is nothing to go on with, while a refusal further down
  // is only counted.
  held.Folder = parent->MakeChild(leaf, 0777, &held.Made);
  FHeld.emplace(FRoot, std::move(held));
}

// Climbs until it meets a held folder, at the latest the root the constructor stored. The parent
// reference survives the later emplace because std::map never moves its entries.
const TDownloadFolders::THeld& TDownloadFolders::Held(const std::string& path) {
  if (const auto found = FHeld.find(path); found != FHeld.end()) return found->second;
  // The added "/" keeps "/d/root2" from passing as below "/d/root".
  if (!StartsWith(path, FRoot + "/")) throw EError("The folder " + path + " does not lie below " + FRoot + ".");
  const THeld& parent = Held(ExtractFileDir(path));
  THeld held;
  // Below a refused folder the null is passed on uncounted, so one refusal counts once however
  // deep its tree.
  if (parent.Folder) {
    try {
      held.Folder = parent.Folder->MakeChild(ExtractFileName(path), 0777, &held.Made);
    } catch (const EError& e) {
      if (FRefused++ == 0) FFirstRefusal = e.what();
    }
  }
  return FHeld.emplace(path, std::move(held)).first->second;
}

TFolderRef TDownloadFolders::Folder(const std::string& path) { return Held(StripTrailingSlash(path)).Folder; }

bool TDownloadFolders::Made(const std::string& path) const {
  const auto found = FHeld.find(StripTrailingSlash(path));
  return found != FHeld.end() && found->second.Made;
}

std::unique_ptr<TPartFile> TDownloadFolders::Part(const std::string& path) {
  const THeld& held = Held(ExtractFileDir(path));
  if (!held.Folder) return nullptr;
  const std::string name = ExtractFileName(path);
  TCopyTargetRules rules;
  // In a folder this download made, whatever stands there came after it began, so it is not
  // replaced.
  rules.Replace = !held.Made && FReplaceFound;
  auto part = std::make_unique<TPartFile>(held.Folder, name, DownloadMayReplace(rules, ItemIdentityAt(held.Folder->Fd(), name)));
  if (!held.Made && !FReplaceFound && FKeepEarlierCopies) part->KeepAnEarlierCopy();
  return part;
}

void TDownloadFolders::ThrowRefusals() const {
  if (FRefused == 0) return;
  // With three refusals the first reason is followed by "2 more folders were not written into
  // either."
  throw EError(FFirstRefusal + (FRefused == 1 ? "" : " " + std::to_string(FRefused - 1) +
                                                         (FRefused == 2 ? " more folder was" : " more folders were") +
                                                         " not written into either."));
}

}  // namespace tarvon
