#pragma once
#include <map>
#include <memory>
#include <string>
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
};

// inotify: one watch per folder below each root (links to folders are not
// followed), folders that appear later are added as they appear. At most
// kMaxRoots roots. SyncRoots fails with "Failed to watch path: <root>" when a
// root cannot be watched (missing, or the system's watch limit reached) and
// with "Too many watch roots for native Windows watcher (n > 48)." beyond
// the limit.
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

private:
  void WatchTree(const std::string& root, const std::string& folder, bool mustSucceed);
  void Clear();

  int FFd = -1;
  bool FLimitReached = false;
  std::map<int, std::pair<std::string, std::string>> FWatches;  // descriptor -> (root, folder)
};

// Sleeps for the time-out and reports nothing; the runtime's own re-checks
// find the changes.
class TVrHostPollingWatcher : public IVrDirectoryWatcher {
public:
  std::string ProviderKind() const override { return "polling"; }
  void SyncRoots(const std::vector<std::string>&) override {}
  bool WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) override;
};

// The change-notification watcher for the roots when it can watch them all,
// else the polling watcher.
std::unique_ptr<IVrDirectoryWatcher> CreateWatcherProvider(const std::vector<std::string>& roots);

}  // namespace tarvon::vr
