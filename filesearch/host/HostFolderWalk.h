#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesearch/sharedcore/FsIndexingTypes.h"

#include <dirent.h>
#include <functional>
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

  static THostEntryStat From(const struct statx& st);
  // A statx with these fields filled and the rest zero.
  struct statx ToStatx() const;
};

// The scan's view of a folder entry, shared by the one-thread walk and the
// walk below: false when the entry is left out ("." and "..", a hidden name
// the root does not include, an entry that vanished or a dangling link, a
// "system" entry the root does not include). st is the entry's status with
// links followed; linkedFolder tells a link to a folder that a recursive
// walk would enter.
bool ReadWalkEntry(int dirFd, const dirent* entry, const TFSIndexedRoot& root, bool recurse, struct statx& st,
                   bool& linkedFolder);
// The status of a path with links followed.
bool StatWalkPath(int dirFd, const char* name, struct statx& st);
// Neither a regular file nor a folder (links followed): FIFO, socket, device.
bool IsSystemMode(mode_t mode);

// Opens a folder for listing unless claim (called with its device and inode)
// says it was listed already, or it lies on a kernel pseudo file system
// (proc, sysfs, devpts, cgroup), whose walk is endless or meaningless.
enum class TWalkFolderOpen { Opened, Skipped, Failed };
TWalkFolderOpen OpenWalkFolder(const std::string& path, const std::function<bool(dev_t, ino_t)>& claim, DIR*& dir);

// Lists the folders of a root on several threads, as the scan's own walk
// would list them one after another: the same entries are left out (".",
// "..", hidden names unless the root includes them, entries that vanished or
// are dangling links, "system" entries unless included), each folder (device
// and inode) is listed once, folders of kernel pseudo file systems never, and
// linked folders are not entered: the caller enters those afterwards, after
// every real folder, in the order its replay meets them. Each folder keeps
// its entries in the order the file system gave them, so a replay in walk
// order writes what the one-thread walk would have written.
//
// A folder reached by two real paths (a bind mount) is kept under the path
// the one-thread walk meets first, whichever thread got there first, so that
// every scan indexes it under the same path. Not cancellable: the scans that use it do not
// honour stop requests.
class THostFolderWalk {
public:
  struct TEntry {
    std::string Name;
    THostEntryStat Stat;
    bool LinkedFolder = false;
    std::int32_t Folder = -1;  // index of the listed folder, when it was entered
  };
  struct TFolder {
    std::string Path;
    bool Skipped = false;     // listed under another path already, or a pseudo file system
    bool Unreadable = false;  // could not be opened or read
    std::vector<TEntry> Entries;
  };

  // Walks from the root folder (index 0); recursive: whether folders below
  // the root are entered (the root's own entries are listed either way).
  // entered: folders listed before (by an earlier root of the scan), never
  // listed again. tick runs on the calling thread about once a second while
  // the walk runs, for the caller's heartbeat. An exception of a thread or
  // of tick ends the walk and passes to the caller.
  THostFolderWalk(const TFSIndexedRoot& root, const std::string& rootPath, bool recursive, int threads,
                  std::set<std::pair<dev_t, ino_t>> entered, const std::function<void()>& tick);

  const std::vector<TFolder>& Folders() const { return FFolders; }
  // Device and inode of every folder listed, those given included.
  std::set<std::pair<dev_t, ino_t>>& EnteredFolders() { return FEntered; }

private:
  std::vector<TFolder> FFolders;
  std::set<std::pair<dev_t, ino_t>> FEntered;
};

}  // namespace tarvon::fs
