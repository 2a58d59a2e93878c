#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostRootClaims.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"

#include <dirent.h>
#include <functional>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace tarvon::fs {

// What a walk keeps of an entry's status: the fields an item row is made of.
struct THostEntryStat {
  std::uint32_t Mode = 0;
  std::uint32_t Mask = 0;  // statx's mask: whether the birth time is known
  std::int64_t Size = 0;
  std::int64_t BirthSeconds = 0, AccessSeconds = 0, ModifiedSeconds = 0;
  std::uint32_t ModifiedNanoseconds = 0;
  std::uint32_t DeviceMajor = 0, DeviceMinor = 0;
  std::uint64_t Inode = 0;

  static THostEntryStat From(const struct statx& st);
  // A statx with these fields filled and the rest zero.
  struct statx ToStatx() const;
};

// The scan's view of a folder entry, shared by the one-thread walk and the
// walk below: false when the entry is left out ("." and "..", a hidden name
// the root does not include, an entry that vanished or a dangling link, a
// "system" entry the root does not include, an entry whose status cannot be
// read). st is the entry's status with links followed; linkedFolder tells a
// link to a folder that a recursive walk would enter. lookupError: the
// system's error number when the entry is there but its status could not be
// read (a folder that can be listed but not searched gives EACCES for each
// entry); the caller then keeps what it stored below the folder, since the
// entry is not gone.
bool ReadWalkEntry(int dirFd, const dirent* entry, const TFSIndexedRoot& root, bool recurse, struct statx& st,
                   bool& linkedFolder, int& lookupError);
// The status of a path with links followed.
bool StatWalkPath(int dirFd, const char* name, struct statx& st);
// Whether a failed look-up (errno) says there is nothing at the path: it
// vanished, or a link there leads nowhere (or round in a loop).
bool LookupFoundNothing(int error);
// Neither a regular file nor a folder (links followed): FIFO, socket, device.
bool IsSystemMode(mode_t mode);

// Opens a folder for listing unless claim (called with its device and inode)
// says it was listed already, or it lies on a kernel pseudo file system
// (proc, sysfs, devpts, cgroup), whose walk is endless or meaningless.
enum class TWalkFolderOpen { Opened, Skipped, Failed };
TWalkFolderOpen OpenWalkFolder(const std::string& path, const std::function<bool(dev_t, ino_t)>& claim, DIR*& dir);

// The order in which a walk writes a folder's entries: the byte order of the
// full paths they give, a folder's own item at its name and the items below
// it at its name followed by "/". A walk that follows it writes a root's
// items in the byte order of their paths, the order of the path index, so a
// rescan meets the stored items in the order it reads them.
struct TWalkStep {
  std::uint32_t Entry = 0;
  bool Below = false;  // the items below the entry's folder, not the entry itself
};
// name(i): the name of entry i of count; enters(i): whether the walk enters it.
std::vector<TWalkStep> WalkOrder(std::size_t count, const std::function<std::string_view(std::size_t)>& name,
                                 const std::function<bool(std::size_t)>& enters);

// Lists the folders of a root on several threads while the caller's thread
// writes their entries, in the order WalkOrder gives, with the same entries
// left out as the one-thread walk leaves out (".", "..", hidden names unless
// the root includes them, entries that vanished or are dangling links,
// "system" entries unless included). Each folder (device and inode) is
// written once, folders of kernel pseudo file systems never, and linked
// folders are not entered: the caller enters those afterwards, after every
// real folder, in the order it meets them.
//
// Memory does not grow with the tree: the threads list ahead of the writing
// only up to a bound of entries, taking the folders the writing needs first
// first, and a folder's entries are let go once written.
//
// A folder reached by two real paths (a bind mount) is written under the
// path the walk's order meets first, whichever thread got there first, so
// that every scan indexes it under the same path. Not cancellable: the scans
// that use it do not honour stop requests.
class THostFolderWalk {
public:
  struct TEntry {
    std::string Name;
    THostEntryStat Stat;
    bool LinkedFolder = false;
    bool Write = true;         // false: the folder's owner writes it (see TClaimOf)
    std::int32_t Folder = -1;  // the folder the walk enters for it, when it does
  };
  struct TVisitor {
    // An entry, under its full path.
    std::function<void(const std::string& path, const TEntry& entry)> Item;
    // A folder that could not be opened or read, and the system's error
    // number; also a folder written whose entries' status could not all be
    // read (after its entries).
    std::function<void(const std::string& path, int error)> Unreadable;
    // About once a second while the caller's thread waits for a listing.
    std::function<void()> Tick;
    // A folder another walk lists by the rule (see THostRootClaims): before
    // the entries the walk keeps of it, or instead of them when it keeps
    // none; and a folder the walk lists whole whose items the index may hold
    // elsewhere (the claim's Elsewhere), before its entries.
    std::function<void(const std::string& path, const THostFolderClaim& claim)> Claimed;
  };

  // recursive: whether folders below the root are entered (the root's own
  // entries are listed either way). entered: folders written before (by an
  // earlier root of the scan), never listed again. claim, when given: the
  // rule's claim on a folder at that path (called on the listing threads);
  // the walk writes only the entries the claim's owner leaves it, and enters
  // only the folders the owner does not.
  using TClaimOf = std::function<THostFolderClaim(const std::string& path)>;
  THostFolderWalk(const TFSIndexedRoot& root, const std::string& rootPath, bool recursive, int threads,
                  std::set<std::pair<dev_t, ino_t>> entered, TClaimOf claim = nullptr);
  ~THostFolderWalk();
  THostFolderWalk(const THostFolderWalk&) = delete;
  THostFolderWalk& operator=(const THostFolderWalk&) = delete;

  // Walks from the root folder, calling the visitor on the calling thread.
  // An exception of a listing thread or of the visitor ends the walk and
  // passes to the caller. Once only.
  void Run(const TVisitor& visitor);
  // Device and inode of every folder written, those given included.
  std::set<std::pair<dev_t, ino_t>>& EnteredFolders() { return FEntered; }

private:
  struct TState;
  std::unique_ptr<TState> FState;
  std::set<std::pair<dev_t, ino_t>> FEntered;
};

}  // namespace tarvon::fs
