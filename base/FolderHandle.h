#pragma once
// Acts on: MakeLinkAt and CopyLinkAt create a link only at a free name, or
// replace a file or link (never a folder) where their caller passes replace,
// for the item the person agreed to replace (chosen: only while it is still
// that very item, as a file copy replaces it).
// Folders held by their handles, for the tree walks that write.
//
// A walk that wrote by path text could be redirected by a link that someone
// swaps in for a folder between the plan and the write, however long a task
// waited in the queue. So a walk opens the folder the person chose once (a
// link there is followed: that choice is theirs), and every folder below it
// relative to its parent's handle without following a link (openat with
// O_NOFOLLOW | O_DIRECTORY). Files, folders and links are then created,
// named and given modes and times relative to those handles. A component
// that is a link (or anything but a folder) where a folder is needed is
// never entered: opening it fails with EError naming it ("... is a link, not
// a folder"). Names are bytes and are handed to the system as they are.
//
// A handle is shared (std::shared_ptr) by whatever still has to write in
// its folder, and closed with the last owner. Handles may be used from any
// thread; none of these calls changes one.

#include "ItemIdentity.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace tarvon {

// The device and inode of what a look (stat, lstat, fstatat) found: the same
// pair as TFolderHandle::Identity of a folder.
inline std::pair<dev_t, ino_t> StatIdentity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

class TFolderHandle;
using TFolderRef = std::shared_ptr<const TFolderHandle>;

class TFolderHandle {
public:
  ~TFolderHandle();
  TFolderHandle(const TFolderHandle&) = delete;
  TFolderHandle& operator=(const TFolderHandle&) = delete;

  // The folder the person chose, links followed. Throws EError("Cannot open
  // folder PATH: reason") when it is missing or no folder.
  static TFolderRef OpenChosen(const std::string& path);
  // As OpenChosen, but path must be the very folder identity names (device
  // and inode, as recorded when the person looked at it): a folder swapped in
  // under its name since, by a link or a rename, is refused with EError.
  static TFolderRef OpenSame(const std::string& path, std::pair<dev_t, ino_t> identity);
  // The folder name below this one, never through a link. Throws EError
  // naming it when it is missing, a link or no folder.
  TFolderRef Child(const std::string& name) const;
  // The folder name below this one, a link there followed: for the walks
  // that a caller asks to follow the links of a source tree.
  TFolderRef FollowedChild(const std::string& name) const;
  // As Child, but a missing folder is created first (mode, less the umask);
  // created tells whether this call made it. A link or a file there fails.
  TFolderRef MakeChild(const std::string& name, mode_t mode, bool* created = nullptr) const;

  int Fd() const { return FFd; }
  // The path the folder was reached by, for messages and reports only.
  const std::string& Path() const { return FPath; }
  std::string PathOf(const std::string& name) const;
  std::pair<dev_t, ino_t> Identity() const { return {FDev, FIno}; }
  mode_t Mode() const { return FMode; }
  // Whether this very folder still stands at Path() (the same device and
  // inode there, no link): where a step must name it by its path.
  bool StandsAtItsPath() const;

private:
  TFolderHandle(int fd, std::string path, const struct stat& st);
  TFolderRef Open(const std::string& name, bool follow) const;
  int FFd;
  std::string FPath;
  dev_t FDev;
  ino_t FIno;
  mode_t FMode;
};

// Opens path, which lies below (or is) root, the folder the person chose:
// root with links followed, every component below it without. create:
// missing folders are created (0755 less the umask). Throws EError naming
// the component that is a link or no folder, or that is missing (without
// create); EError when path does not lie below root.
TFolderRef OpenFolderBelow(const TFolderRef& root, const std::string& path, bool create);
TFolderRef OpenFolderBelow(const std::string& root, const std::string& path, bool create);

// An entry named in a held folder: where a walk reads or writes one item.
struct TEntryAt {
  TFolderRef Folder;
  std::string Name;
  std::string Path() const;
};

// A file to read: name in a held folder, or a path the person chose (no
// Folder); a link there is followed only with Follow.
struct TSourceAt {
  TFolderRef Folder;
  std::string Name;
  bool Follow = true;
  std::string Path() const;
};

// The text of the link name in folder; false (errno set) when it is no link.
bool ReadLinkAt(int folder, const std::string& name, std::string& text);
// Creates a link named name in folder with text, as written (relative text
// stays relative, a dangling one is made as well). What is found under the
// name: the same link (same text) when sameIsEarlier is kept as it is, an
// earlier copy; else with replace a file or link is replaced (never a
// folder): with chosen, the item the person chose to overwrite there, only
// while that very item stands under the name (ItemIdentity.h), from the look
// to the exchange that puts the link in its place: another item, a changed
// one or none there fails with EOverwriteTargetChanged and stays as it is;
// without chosen, the item found there when the link is made; else
// ETargetExists(path). Throws EError with the reason.
void MakeLinkAt(const TEntryAt& at, const std::string& text, bool replace, bool sameIsEarlier = false,
                const TItemIdentity* chosen = nullptr);
// Copies the link source (never what it points to) to at, as MakeLinkAt
// does, with the link's own access and modification times and, run as
// root, its owner and group (as cp -a keeps them).
void CopyLinkAt(const TEntryAt& source, const TEntryAt& at, bool replace, bool sameIsEarlier = false,
                const TItemIdentity* chosen = nullptr);
// CopyLinkAt from one path to another, each in its folder as chosen.
void CopyLinkByPath(const std::string& from, const std::string& to, bool replace, bool sameIsEarlier = false,
                    const TItemIdentity* chosen = nullptr);
// Whether a and b are both links with the same text.
bool SameLinkText(const std::string& a, const std::string& b);

// The file a link at path finally names (path itself when it is no link):
// where a program's own state file is rewritten when a person has made its
// name a link (a dotfile manager's layout), so the link stays a link.
// Only a regular file is ever written this way: throws EError "Cannot write
// file <path>: ..." when path, or what its link leads to, is anything else (a
// FIFO, a device, a folder, a socket: "not a regular file", "it is a link to
// <target>, which is not a regular file") and for a dangling link ("it is a
// link to a file that does not exist"). A missing path is returned as it is.
std::string LinkedFileOf(const std::string& path);

}  // namespace tarvon
