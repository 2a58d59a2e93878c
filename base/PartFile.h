#pragma once
#include "FolderHandle.h"
#include "ItemIdentity.h"

#include <string>
#include <sys/types.h>

namespace tarvon {

// A download's bytes land in a fresh hidden sibling of the target (under a
// random name, as mkstemp names it) and take the target's name only when complete: an existing link
// at the target is replaced, never written through, and a failed or broken
// transfer leaves the old file as it was. The sibling gets the mode a new
// file of the target would have, or the mode of the file it replaces. The
// destructor removes a sibling that was never committed; one a kill left is
// named in the run's journal (RunMarks.h) and swept by exact name and inode.
//
// Acts on: its own sibling; and, at Commit, the target's name only while it
// is free, or in place of the very item (ItemIdentity.h) its caller may
// replace there: one the person chose to overwrite, or what stood there when
// the transfer began. A file another program put there or changed meanwhile
// stays as it is, and so does a folder.
class TPartFile {
public:
  // Creates the sibling; the target's folder must exist. replaces: the item
  // Commit may replace at target (type None: none, the name must be free).
  // Throws EError with the system's reason.
  TPartFile(const std::string& target, const TItemIdentity& replaces);
  // The same, where Commit may replace what stands at target now (and, when
  // nothing does, nothing).
  explicit TPartFile(const std::string& target);
  // The target name in a held folder (FolderHandle.h): the sibling is made,
  // and the name taken, in that very folder, whatever its path leads to by
  // then.
  TPartFile(const TFolderRef& folder, const std::string& name, const TItemIdentity& replaces);
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  // The sibling's path as a person reads it (for messages).
  const std::string& Path() const { return FPath; }
  // The sibling's path through this process's descriptor of its folder:
  // this process, and any program of the same user it starts while the part
  // lives, that opens it writes into that very folder, whatever a link
  // swapped in under the folder's name since leads to. FolderOpened is the
  // folder the same way.
  std::string PathToWrite() const;
  std::string FolderOpened() const;
  // The path of the name the sibling is to take.
  std::string Target() const { return FFolder->PathOf(FLeaf); }
  // That name through the folder's descriptor, as PathToWrite: the file
  // committed there, however the folder was renamed since.
  std::string TargetOpened() const { return FolderOpened() + "/" + FLeaf; }
  // Opens the sibling for writing (the caller closes it). Throws EError.
  int OpenForWriting() const;
  // Gives the sibling the target's name, in place of the item it may
  // replace. Throws ETargetExists (naming the target) when it was to take a
  // free name and something took it meanwhile, EOverwriteTargetChanged when
  // the item it may replace was changed, replaced or removed, and EError
  // with the system's reason; the sibling stays uncommitted then.
  void Commit();
  // For a task recovered after a kill, whose killed run may have given its
  // whole copy the target's name already: a Commit that was to take a free
  // name and finds it taken by a regular file holding the very bytes of the
  // sibling leaves that file as it is, as this copy, and removes the
  // sibling. Any other item there still throws ETargetExists.
  void KeepAnEarlierCopy() { FKeepEarlierCopy = true; }
  // Gives the sibling another name of the target's folder, only while that
  // name is free (for a download that learns its name once complete): false,
  // the sibling kept, when it is taken. Throws EError with the reason.
  bool CommitAtFreeName(const std::string& name);

private:
  void Create(const std::string& leaf, const TItemIdentity* replaces);
  void Committed(const std::string& path);
  std::string FTarget;
  std::string FLeaf;  // the target's name in FFolder
  TFolderRef FFolder;
  std::string FName;  // of the sibling in FFolder, while uncommitted
  std::string FPath;
  TItemIdentity FReplaces;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  bool FKeepEarlierCopy = false;
};

// Writes data as a new file at target, whole: the bytes go to a part file
// beside it (TPartFile, named in the run's journal, so a kill leaves no
// partial file under any name the sweep does not remove), are flushed, get
// mode, and take the target's name only while it is free; or, numbered, the
// first free of "name (2).ext", "name (3).ext", ... (FirstFreeNumberedPath).
// Made in a folder of another user, it takes that folder's owner and group
// as far as this process may (ItemOwner.h): root's save into a person's
// folder is theirs.
// Returns the path written. Throws ETargetExists naming target when it is
// taken and not numbered, and EError with the reason (a full disk); nothing
// is left behind then.
std::string WriteWholeNewFile(const std::string& target, const std::string& data, mode_t mode, bool numbered);

}  // namespace tarvon
