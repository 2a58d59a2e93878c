#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvon::vr {

// How the runtime learns that something below one of its folders ("roots")
// changed. A watcher only shortens the reaction time: the runtime re-checks
// every tracked set on its own as well. Used by one thread.
class IVrDirectoryWatcher {
public:
  virtual ~IVrDirectoryWatcher() = default;
  // "windows-notify" for the change-notification watcher (the kind text the
  // clients know), "polling" for the one that only waits.
  virtual std::string ProviderKind() const = 0;
  // Makes roots the watched set, replacing the previous one. Throws EError.
  virtual void SyncRoots(const std::vector<std::string>& roots) = 0;
  // Waits up to timeoutMs for a change; true with the changed roots (each
  // once) when one was seen.
  virtual bool WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) = 0;
  // True while every change below root is reported as it happens; false when
  // the runtime's own timed re-checks are all that find its changes.
  virtual bool IsWatching(const std::string& root) const = 0;
};

// inotify: one watch per folder below each root (a root that is a link is
// watched where it leads; links below it are not followed), folders that
// appear later are added as they appear, and a folder moved or renamed within
// a tree is watched anew under its new path. At most
// kMaxRoots roots. SyncRoots fails with "Failed to watch path: <root>" when a
// root cannot be watched (missing, or the system's watch limit reached) and
// with "Too many watch roots for native Windows watcher (n > 48)." beyond
// the limit.
//
// A watch follows its folder, not its path: when a root's folder is moved
// away, deleted or replaced (or the system drops its watch), the root is no
// longer watched (IsWatching false) and is reported changed; every wait looks
// for it again and watches it anew as soon as a folder is at its path, again
// reporting it changed. A root whose tree met the system's watch limit while
// folders were added counts as not watched.
class TVrHostNotifyWatcher : public IVrDirectoryWatcher {
public:
  static constexpr int kMaxRoots = 48;

  TVrHostNotifyWatcher();
  ~TVrHostNotifyWatcher() override;
  TVrHostNotifyWatcher(const TVrHostNotifyWatcher&) = delete;
  TVrHostNotifyWatcher& operator=(const TVrHostNotifyWatcher&) = delete;

  std::string ProviderKind() const override { return "windows-notify"; }
  void SyncRoots(const std::vector<std::string>& roots) override;
  bool WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) override;
  bool IsWatching(const std::string& root) const override;

private:
  struct TRoot {
    bool Watched = false;
    bool Complete = false;  // every folder below it has its watch
    dev_t Device = 0;       // the folder being watched
    ino_t Inode = 0;
  };
  // False when folder itself could not be watched (mustSucceed: throws).
  bool WatchTree(const std::string& root, const std::string& folder, bool mustSucceed);
  // Ends the watches of folder and of the folders below it.
  void DropWatchedFolder(const std::string& folder);
  // Watches root's folder when one is at its path.
  bool WatchRoot(const std::string& root, TRoot& state, bool mustSucceed);
  void DropRoot(const std::string& root, TRoot& state);
  // Drops the roots whose folder is no longer the watched one and watches
  // those that are back; each goes into changed.
  void CheckRoots(std::set<std::string>& changed);
  void Clear();

  int FFd = -1;
  bool FLimitReached = false;
  std::map<int, std::pair<std::string, std::string>> FWatches;  // descriptor -> (root, folder)
  std::map<std::string, TRoot> FRoots;
};

// Sleeps for the time-out and reports nothing; the runtime's own re-checks
// find the changes.
class TVrHostPollingWatcher : public IVrDirectoryWatcher {
public:
  std::string ProviderKind() const override { return "polling"; }
  void SyncRoots(const std::vector<std::string>&) override {}
  bool WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) override;
  bool IsWatching(const std::string&) const override { return false; }
};

// The change-notification watcher for the roots when it can watch them all,
// else the polling watcher.
std::unique_ptr<IVrDirectoryWatcher> CreateWatcherProvider(const std::vector<std::string>& roots);

}  // namespace tarvon::vr
