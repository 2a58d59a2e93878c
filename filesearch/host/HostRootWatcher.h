#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "HostRootClaims.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"

namespace tarvon::fs {

inline constexpr int FS_WATCHER_ROOT_LIMIT = 64;
// More changed paths than this in one root between two reports: the root is
// rescanned as a whole instead.
inline constexpr std::size_t FS_WATCHER_PATH_LIMIT = 10000;

// Tells the runtime which root changed. inotify, one watch per folder a
// scan would list (every folder of a recursive root, hidden ones only when
// the root includes them, links followed as the scan follows them: linked
// folders after the real ones, so a folder reached both ways reports its
// changes under its real path), each root's walk looking once at a folder;
// folders that appear later are watched as they appear. Which root a change
// belongs to is the scan's rule (THostRootClaims): a folder that another
// root lists is that root's, and a root that reaches it only reports the
// names the other leaves out and the folders it does not enter. Changes to
// the files of ignoredFolder named in ignoredNames (the index database and
// its companions, which the runtime itself keeps writing) wake nobody. Not
// thread-safe.
class THostRootWatcher {
public:
  THostRootWatcher(const std::vector<TFSIndexedRoot>& roots, const std::string& ignoredFolder,
                   const std::set<std::string>& ignoredNames, THostRootClaims claims = {});
  ~THostRootWatcher();
  THostRootWatcher(const THostRootWatcher&) = delete;
  THostRootWatcher& operator=(const THostRootWatcher&) = delete;

  // Waits at most timeoutMs for a change; true with the changed root's id
  // (the first in root order when several changed; the others come with the
  // next calls) and the paths that changed in it, each once, in path order:
  // created, written, renamed or removed files and folders. No paths means
  // that the whole root must be looked at again (events were lost, or the
  // root folder itself went away). False on a time-out, or on a failure
  // (LastError says so).
  bool WaitForChange(int timeoutMs, std::int64_t& changedRootId, std::vector<std::string>& changedPaths);
  int Count() const { return static_cast<int>(FRoots.size()); }
  // Whether the root is watched at all (a root beyond FS_WATCHER_ROOT_LIMIT,
  // or whose own folder could not be watched, is not).
  bool Watches(std::int64_t rootId) const;
  // Whether every folder of the root has its watch, so that no change there
  // can go unnoticed (one where the system's watch limit or an unreadable
  // folder cut the tree short does not).
  bool WatchesFully(std::int64_t rootId) const;
  // The folders of a watched root that have no watch, each standing for its
  // whole subtree, so that the caller can look at them itself. Tries to watch
  // them again first: those that now have their watch leave the list, but are
  // returned this once, since changes made there while unwatched went unseen.
  std::vector<std::string> TakeUnwatchedFolders(std::int64_t rootId);
  const std::string& LastError() const { return FLastError; }

private:
  // False when the folder itself could not be watched; folders below it that
  // could not be are noted in FUnwatched.
  // throughLink: the folder was reached through a link (it or a folder above it).
  bool AddTree(std::size_t rootIndex, const std::string& folder, bool throughLink = false);
  // AddTree, with the linked folders it meets watched after all real ones.
  bool AddTreeLinksLast(std::size_t rootIndex, const std::string& folder);
  void ReadEvents();
  // Drops the watches of a folder that moved or went away, and of the
  // folders below it (a folder moved within the tree is watched anew under
  // its new name).
  void ForgetTree(const std::string& folder);
  void NoteWholeRoot(std::size_t rootIndex);
  void NotePath(std::size_t rootIndex, const std::string& path);

  int FFd = -1;
  std::vector<TFSIndexedRoot> FRoots;                           // watched roots, root order
  // A root's look at a watched folder: the path its walk names it by, and
  // what the walk keeps of it (THostFolderClaim).
  struct TView {
    std::size_t RootIndex;
    std::string Folder;
    THostFolderClaim Claim;
  };
  struct TWatch {
    std::vector<TView> Views;  // at most one per root
    bool HoldsIgnored;         // the folder is ignoredFolder (by device and inode)
  };
  std::map<int, TWatch> FWatches;  // by descriptor
  // Drops the views matching, and a watch left with none.
  void DropViews(const std::function<bool(const TView&)>& which);
  struct TChanges {
    bool WholeRoot = false;
    std::set<std::string> Paths;
  };
  std::map<std::size_t, TChanges> FChanged;  // by root position, not yet reported
  std::map<std::size_t, std::set<std::string>> FUnwatched;  // by root position: folders without a watch
  std::deque<std::string> FDeferredLinks;  // linked folders AddTree put aside  // root positions with folders left unwatched
  dev_t FIgnoredDevice = 0;
  ino_t FIgnoredInode = 0;
  std::set<std::string> FIgnoredNames;
  std::string FLastError;
  THostRootClaims FClaims;
};

}  // namespace tarvon::fs
