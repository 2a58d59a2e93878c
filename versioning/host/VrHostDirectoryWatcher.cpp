#include "VrHostDirectoryWatcher.h"

#include "base/Errors.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvon::vr {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

TVrHostNotifyWatcher::TVrHostNotifyWatcher() : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (FFd < 0) throw EError(std::string("Cannot watch folders: ") + std::strerror(errno));
}

TVrHostNotifyWatcher::~TVrHostNotifyWatcher() {
  if (FFd >= 0) ::close(FFd);
}

void TVrHostNotifyWatcher::Clear() {
  for (const auto& [wd, where] : FWatches) ::inotify_rm_watch(FFd, wd);
  FWatches.clear();
}

void TVrHostNotifyWatcher::WatchTree(const std::string& root, const std::string& folder, bool mustSucceed) {
  const int wd = ::inotify_add_watch(FFd, folder.c_str(), kMask | IN_DONT_FOLLOW);
  if (wd < 0) {
    if (errno == ENOSPC) FLimitReached = true;
    if (mustSucceed) throw EError("Failed to watch path: " + root);
    return;  // a folder gone or unreadable below the root: the re-checks still see it
  }
  if (FWatches.count(wd)) return;  // the same folder reached twice (nested roots)
  FWatches[wd] = {root, folder};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR) {
      folders.push_back(folder + "/" + entry->d_name);
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string path = folder + "/" + entry->d_name;
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
    }
  }
  ::closedir(dir);
  for (const std::string& inner : folders) WatchTree(root, inner, false);
}

void TVrHostNotifyWatcher::SyncRoots(const std::vector<std::string>& roots) {
  Clear();
  std::set<std::string> unique;
  for (const std::string& root : roots)
    if (!Trim(root).empty()) unique.insert(root);
  if (static_cast<int>(unique.size()) > kMaxRoots)
    throw EError("Too many watch roots for native Windows watcher (" + std::to_string(unique.size()) + " > " +
                 std::to_string(kMaxRoots) + ").");
  FLimitReached = false;
  for (const std::string& root : unique) {
    WatchTree(root, root, true);
    // The system's watch limit cut the tree short: polling rather than missed changes.
    if (FLimitReached) throw EError("Failed to watch path: " + root);
  }
}

bool TVrHostNotifyWatcher::WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) {
  changedRoots.clear();
  pollfd descriptor{FFd, POLLIN, 0};
  if (::poll(&descriptor, 1, timeoutMs) <= 0) return false;
  std::set<std::string> changed;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto found = FWatches.find(event->wd);
      if (event->mask & IN_Q_OVERFLOW) {
        for (const auto& [wd, where] : FWatches) changed.insert(where.first);
        continue;
      }
      if (found == FWatches.end()) continue;
      const auto [root, folder] = found->second;
      changed.insert(root);
      if (event->mask & IN_IGNORED) {
        FWatches.erase(found);
      } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
        WatchTree(root, folder + "/" + event->name, false);
      }
    }
  }
  changedRoots.assign(changed.begin(), changed.end());
  return !changedRoots.empty();
}

bool TVrHostPollingWatcher::WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) {
  changedRoots.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return false;
}

std::unique_ptr<IVrDirectoryWatcher> CreateWatcherProvider(const std::vector<std::string>& roots) {
  if (static_cast<int>(roots.size()) <= TVrHostNotifyWatcher::kMaxRoots) {
    try {
      auto watcher = std::make_unique<TVrHostNotifyWatcher>();
      watcher->SyncRoots(roots);
      return watcher;
    } catch (const std::exception&) {
      // Polling finds the same changes, only later.
    }
  }
  auto polling = std::make_unique<TVrHostPollingWatcher>();
  polling->SyncRoots(roots);
  return polling;
}

}  // namespace tarvon::vr
