#pragma once
// Acts on: the target's folders, made only where no entry stands (a folder
// found is merged into, a link or any other entry fails the walk) and given
// their source's modes and times once filled (FinishCopiedFolders; folders
// found too where the caller asks); links it makes at the target replace a
// link or file found there only where the caller allows. Each file goes to
// the caller, which publishes it (SafeFileOps.h).
//
// The walk of a folder tree for a copy, by folder handles, and the finish
// that gives the folders it made their source's modes and times.
#include "FolderHandle.h"
#include "ItemIdentity.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvon {

// The entries a copy left out because they are no files, folders or links
// to them.
struct TSkippedEntries {
  std::size_t DanglingLinks = 0;
  std::size_t Fifos = 0;
  std::size_t Sockets = 0;
  std::size_t Devices = 0;
  TSkippedEntries& operator+=(const TSkippedEntries& other);
  // Counts an entry of that mode when it is a FIFO, a socket or a device.
  void Count(mode_t mode);
};

// Whether target is a regular file with source's size and modification time, as
// the target's file system keeps a time given to it (FileTimes.h: cut to whole
// seconds on some).
bool IsEarlierCopy(const std::string& source, const std::string& target);
bool IsEarlierCopyAt(const TSourceAt& source, const TEntryAt& target);

// One walk of a folder tree for a copy, the frame of every tree copier.
// It works on folder handles (see FolderHandle.h): the source folder and
// the target's folder (or TargetRoot) are opened as chosen, and every
// folder below them is read, created and entered relative to its parent's
// handle, never through a link. Each folder's target is created when the
// walk reaches it (with the source folder's mode, plus write access for its
// owner until FinishCopiedFolders; a folder that exists already is merged
// into as it is, unless RootMayExist forbids that for the walk's own
// target). A link, or any entry but a folder, standing where a target
// folder is to be is never entered: the walk fails there with EError naming
// it ("... is a link, not a folder"), so a link swapped in after the plan
// cannot redirect a write. Each file below source is handed to OnFileAt
// (else OnFile). A folder is never entered from inside itself (so loops
// end), nor when it is in ExcludedFolders, and through links (tlFollow) at
// most once per walk (by device and inode). FIFOs, sockets, devices (and,
// followed, dangling links) are skipped and counted, unless SpecialsFail.
struct TTreeCopyWalk {
  enum class TLinks {
    tlFollow,  // links in the source are followed; dangling ones are skipped
    tlKeep,    // links are created as links with their text as it is,
               // dangling ones too (what they point to is never read); one
               // found at the target is replaced only when ReplaceLinks
               // allows, and kept when it has the same text and
               // KeepEarlierLinks says so
    tlSkip,    // links are left out (and counted in LinksLeftOut)
  };
  TLinks Links = TLinks::tlFollow;
  // True: an entry that is no file, folder or link fails the walk (a move
  // must lose nothing); false: it is skipped and counted.
  bool SpecialsFail = false;
  // True: a folder or entry that vanished between its listing and its
  // reading is skipped (the sources are live files). False: that fails the walk.
  bool SkipVanished = true;
  std::vector<std::pair<dev_t, ino_t>> ExcludedFolders;
  // tlKeep: whether a link may replace a file or link found at its target.
  bool ReplaceLinks = true;
  // tlKeep: a link found at its target with the same text is an earlier copy.
  bool KeepEarlierLinks = false;
  // With a value (a folder the person chose to merge into, and when): a
  // link is put in place of an entry found in a folder that existed only
  // while that entry is as it was then (RequireUnchangedSinceAt).
  std::optional<std::int64_t> UnchangedSince;
  // With UnchangedSince: told of the target of a link left as it is because
  // it changed since (the walk goes on); unset, the walk fails there.
  std::function<void(const std::string& target)> OnTargetChanged;
  // False: the walk's target itself must not exist (ETargetExists naming
  // it); true: a folder there is merged into.
  bool RootMayExist = true;
  // The folder the person chose (or a run holds), at or above the target's folder, or the target
  // itself (then the walk copies into that very folder): the folders between are opened (and
  // created) without following links. Null: the target's folder is the chosen one.
  TFolderRef TargetRoot;
  // True: folders that exist already are listed in the result as well, to
  // take the source's mode and times like the ones created.
  bool FinishExistingFolders = false;
  // With a value: the source must still be the folder of this device and
  // inode (as its caller found and locked it), else the walk fails with
  // EError (TFolderHandle::OpenSame).
  std::optional<std::pair<dev_t, ino_t>> SourceIdentity;
  // With a value: the walk's target itself must be the folder of this
  // device and inode, the one a person chose to merge into; another item
  // under its name, or none, fails the walk with EOverwriteTargetChanged
  // before anything is written.
  std::optional<std::pair<dev_t, ino_t>> TargetIdentity;
  // True for an entry (its source path) that is left out, folder or file.
  std::function<bool(const std::string& sourcePath)> Excluded;
  // Asked before each entry; true stops the walk with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // Source file, target file, the file's path below the walk's source
  // ("a/b.txt"), and whether the walk created the target's folder (so that
  // nothing was under the target's name when the walk came to it).
  std::function<void(const std::string& from, const std::string& to, const std::string& relative, bool newFolder)>
      OnFile;
  // As OnFile, with the entries in their held folders (the source's followed
  // when a link only with tlFollow).
  std::function<void(const TSourceAt& from, const TEntryAt& to, const std::string& relative, bool newFolder)>
      OnFileAt;
  // Called after the walk has made a folder at the target (the walk's
  // target itself included), with the folder it was made in and its name
  // there, and the new folder.
  std::function<void(const TFolderRef& parent, const std::string& name, const TFolderRef& made)> OnFolderMade;
  // tlKeep: called after each link is made at its target, with the source
  // link's status (whose times the new link took) and its path below the
  // walk's source, so that a caller can record links without listing the
  // copy again.
  std::function<void(const TEntryAt& made, const struct stat& source, const std::string& relative)> OnLinkMade;
};
// A folder the walk created, and its source folder's attributes. With Root,
// the folder is found again from Root by Relative without following links.
struct TCopiedFolder {
  std::string Target;
  mode_t Mode = 0;
  timespec Accessed{}, Modified{};
  TFolderRef Root;
  std::string Relative;
  // The source folder's extended attributes a copy carries (an access list,
  // a default one for what is made in it later): given with the mode, once
  // the folder's content is written.
  std::vector<std::pair<std::string, std::string>> Attributes;
  // The source folder's owner and group, kept as a copied file's are
  // (KeepOwner); -1: left as made.
  uid_t Owner = static_cast<uid_t>(-1);
  gid_t Group = static_cast<gid_t>(-1);
};
struct TTreeCopyWalkResult {
  std::vector<TCopiedFolder> Folders;  // in the order created, each parent before its children
  std::size_t LinkedFoldersLeftOut = 0;
  std::size_t LinksLeftOut = 0;  // tlSkip
  TSkippedEntries Skipped;
};
// Throws EError when a folder cannot be created, entered or read (see
// SkipVanished), ETargetExists (see RootMayExist, ReplaceLinks), and what
// OnFile throws.
TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk);
// Gives each folder its source's mode and times, deepest first; call once
// nothing more is written into them (a new name in a folder changes its
// time). A folder that has become a link meanwhile is left alone (its link
// is never followed). A file system that keeps no modes or times refuses
// them silently. Returns "" when each took its attributes; else the words
// of the first that could not (PutAttributes), every folder finished all
// the same.
std::string FinishCopiedFolders(const std::vector<TCopiedFolder>& folders);

}  // namespace tarvon
