#pragma once
// The local side of a download from a server, a store or a drive: where its
// files land and what each may replace there. Every file lands through
// TPartFile (PartFile.h), in a folder held as the local copy's walk holds
// its folders (SafeFileOps.h, FolderHandle.h).
//
// Acts on: nothing itself; the parts it makes act as PartFile.h says, on
// the items named here.

#include "FolderHandle.h"
#include "ItemIdentity.h"
#include "PartFile.h"
#include "SafeFileOps.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace tarvon {

// What a downloaded file at a target that stands at now may replace, by the
// copy's rules: the item the person chose to overwrite there (rules.Chosen),
// whatever stands there now; where a copy may replace without a choice (a
// caller's own copy), what stands there now; nothing where the name was free
// when the task was planned, a recovered task too (the parts below keep its
// killed run's own earlier copy instead: TPartFile::KeepAnEarlierCopy).
TItemIdentity DownloadMayReplace(const TCopyTargetRules& rules, const TItemIdentity& now);

// The part of a download of one file to target, the item to create: its
// folder is the one the person chose (made when missing, links followed).
// A real folder at target (never a link) takes the file under name inside
// it, replacing only what stands there when the transfer begins (nothing
// without rules.Replace); a name a path cannot carry is refused then
// (CheckedLocalName). Without rules.Replace, rules.KeepEarlierCopies keeps
// a file there that holds the downloaded bytes as this copy. Throws EError.
std::unique_ptr<TPartFile> OneFileDownloadPart(const std::string& target, const std::string& name,
                                               const TCopyTargetRules& rules);

// The folders a download of a folder tree fills. The root's folder is the
// one the person chose (made when missing, links followed); the root and
// every folder below it are made or entered relative to their parent's
// handle, never through a link, by the code the local copy's walk uses: a
// link (or anything but a folder) where a folder goes is never entered nor
// written through, and is refused with the walk's words ("Cannot write into
// P: it is a link, not a folder."), as is everything below it; the rest of
// the download goes on. A folder the download made holds nothing of
// anyone's: its files take only free names. Paths are texts below the root
// joined by "/", as the routes build them. One download, one thread.
class TDownloadFolders {
public:
  // A folder already at root is merged into, as a copy merges folders it
  // finds: what it holds is replaced only by the copy's rules (Part), and
  // without rules.Replace a file found there stays and is named. Anything
  // else at root is another writer's item: ETargetExists names it unless
  // the rules replace it. Throws EError, and the walk's refusal of a link
  // at root.
  TDownloadFolders(const std::string& root, const TCopyTargetRules& rules);
  // The held folder at path (root or below it), made when missing; null
  // when it or a folder above it was refused.
  TFolderRef Folder(const std::string& path);
  // Whether this download made the folder at path.
  bool Made(const std::string& path) const;
  // The part of the file at path, in its held folder (made as Folder makes
  // it): in a folder the download made, only at a free name; elsewhere,
  // with rules.Replace, in place of what stands there when it begins, and
  // without it at a free name only, or (rules.KeepEarlierCopies) keeping a
  // file there that holds the downloaded bytes. Null when its folder was
  // refused.
  std::unique_ptr<TPartFile> Part(const std::string& path);
  // The folders refused (each counted once, the first one's reason kept).
  std::size_t Refused() const { return FRefused; }
  // Throws EError with the first refusal's reason, and how many more
  // folders were refused, when there is any.
  void ThrowRefusals() const;

private:
  struct THeld {
    TFolderRef Folder;  // null: refused
    bool Made = false;
  };
  const THeld& Held(const std::string& path);
  std::string FRoot;
  bool FReplaceFound = false, FKeepEarlierCopies = false;
  std::map<std::string, THeld> FHeld;
  std::size_t FRefused = 0;
  std::string FFirstRefusal;
};

}  // namespace tarvon
