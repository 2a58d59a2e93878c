#pragma once
// Whose the files and folders are that the programs write for themselves
// (the workspace, settings, hotkeys, keys, indexes, version stores, lock
// files, databases). A program started as root over a person's folders
// (sudo -E keeps TARVON_WORKSPACE_DIR, XDG_DATA_HOME and LOCALAPPDATA) must
// leave them the person's, or the person's next window can neither read nor
// save them:
//  - an item that takes the place of another keeps that one's owner and group;
//  - a new item in a folder that another user than this process owns takes
//    that folder's owner and group;
//  - any other new item is left as the system makes it (this process's user;
//    the folder's group where the folder says so).
// The writers that take their owner here: the atomic save and new and
// appended files (FileIo.h), a person's file replaced as it was read
// (FileAsRead.h), a whole new file put beside (PartFile.h), new folders
// (ForceDirectories), lock files (LockFile.h), SQLite databases (Sqlite.h:
// SQLite itself gives a database's journal, log and shared index the
// database's owner when it runs as root) and the secret key
// (SecretProtection.h). What a run keeps for itself alone
// stays the running user's: its journal and marks (RunMarks.h) and its
// temporaries until they take their name, since sweeps trust only those.
//
// A process that may not give items away (any but root) keeps what it can:
// the group, where it is one of the user's own, else the system's choice.
// Nothing here fails for that: such a process cannot take a person's file
// from them either.
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarvon {

struct TItemOwner {
  uid_t Uid = 0;
  gid_t Gid = 0;
  bool operator==(const TItemOwner&) const = default;
};

// Gives the open file or folder fd the owner and group as far as this
// process may (both as root; else the group where the user belongs to it);
// where it may not, fd keeps what it has. Never throws.
void KeepOwner(int fd, uid_t owner, gid_t group);
// KeepOwner of fd, whose status the caller has just read as made (a file it
// made itself): true when an owner or group was given (which may drop
// set-id bits and capabilities), false when fd had them already.
bool KeepOwnerOf(int fd, const struct stat& made, uid_t owner, gid_t group);
inline void KeepOwner(int fd, const TItemOwner& owner) { KeepOwner(fd, owner.Uid, owner.Gid); }

// The owner of a new item in the folder open as folderFd: the folder's own
// when another user than this process owns it; nothing where the system's
// choice stands (and where the folder cannot be looked at).
std::optional<TItemOwner> NewItemOwnerIn(int folderFd);
// The same for the folder that holds path ("." for a bare name).
std::optional<TItemOwner> NewItemOwnerBeside(const std::string& path);
// The owner an item written to take the entry name in the folder open as
// folderFd gets: that of the file or link standing there now (links not
// followed), else NewItemOwnerIn.
std::optional<TItemOwner> OwnerForNameAt(int folderFd, const std::string& name);

// Whether this process may write target (as stat saw it) through a link
// (as lstat saw it): root writes through a link that another user made only
// a file of that user, so a person's link never leads root, run with their
// environment, to write a file of the system or of a third user. True for
// any other process (the system decides what it may write) and for root's
// own links.
bool LinkMayLeadTo(const struct stat& link, const struct stat& target);
// The same rule for every link on the way to path, followed as the system
// follows them (a link in a folder component, a link a link leads to, the
// last component too): run as root, throws EError naming the first link
// that leads to another user's item than its owner's ("Cannot use PATH: the
// link L, made by user A, leads to T, which belongs to user B; ..."). The
// walk ends at the first component that does not exist (what is made there
// is made through the links checked). Nothing for any other process.
void RequireLinksOnTheWayMayLead(const std::string& path);

// Gives fd, a file or folder this run has just made at path, the owner a new
// item there gets (NewItemOwnerBeside). Never throws.
void GiveNewItemOwner(int fd, const std::string& path);

// Opens the program's own file at path as open(2) does with flags (O_CREAT
// is implied): a file this call creates takes the owner a new item there
// gets; one that stands already keeps its own. -1 with errno set on failure.
int OpenOwnFile(const std::string& path, int flags, mode_t mode);

// Creates the folder path (not its parents) with mode; it takes the owner a
// new item in its parent gets. False with errno set (EEXIST where anything
// stands there).
bool MakeOwnFolder(const std::string& path, mode_t mode);

}  // namespace tarvon
