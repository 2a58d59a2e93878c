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
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
  FRoots.clear();
}

bool TVrHostNotifyWatcher::WatchTree(const std::string& root, const std::string& folder, bool mustSucceed) {
  // A root that is a link is watched where it leads, as the capture reads
  // it; links below a root are not followed.
  const int wd = ::inotify_add_watch(FFd, folder.c_str(), kMask | (folder == root ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) {
    if (errno == ENOSPC) FLimitReached = true;
    if (mustSucceed) throw EError("Failed to watch path: " + root);
    return false;  // a folder gone or unreadable below the root: the re-checks still see it
  }
  if (FWatches.count(wd)) return true;  // the same folder reached twice (nested roots)
  FWatches[wd] = {root, folder};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return true;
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
  return true;
}

void TVrHostNotifyWatcher::DropWatchedFolder(const std::string& folder) {
  for (auto it = FWatches.begin(); it != FWatches.end();) {
    if (it->second.second == folder || StartsWith(it->second.second, folder + "/")) {
      ::inotify_rm_watch(FFd, it->first);
      it = FWatches.erase(it);
    } else {
      ++it;
    }
  }
}

bool TVrHostNotifyWatcher::WatchRoot(const std::string& root, TRoot& state, bool mustSucceed) {
  // The folder is identified before its watch is added: one that is replaced
  // in between then no longer matches, and the next check watches it afresh.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (mustSucceed) throw EError("Failed to watch path: " + root);
    return false;
  }
  FLimitReached = false;
  if (!WatchTree(root, root, mustSucceed)) return false;
  state.Watched = true;
  state.Complete = !FLimitReached;
  state.Device = st.st_dev;
  state.Inode = st.st_ino;
  return true;
}

void TVrHostNotifyWatcher::DropRoot(const std::string& root, TRoot& state) {
  for (auto it = FWatches.begin(); it != FWatches.end();) {
    if (it->second.first == root) {
      ::inotify_rm_watch(FFd, it->first);
      it = FWatches.erase(it);
    } else {
      ++it;
    }
  }
  state = TRoot{};
}

void TVrHostNotifyWatcher::CheckRoots(std::set<std::string>& changed) {
  for (auto& [root, state] : FRoots) {
    if (state.Watched) {
      struct stat st {};
      if (::stat(root.c_str(), &st) == 0 && st.st_dev == state.Device && st.st_ino == state.Inode) continue;
      DropRoot(root, state);
      changed.insert(root);
    }
    // Whatever is at the path now has not been seen yet: report it when watched.
    if (WatchRoot(root, state, false)) changed.insert(root);
  }
}

void TVrHostNotifyWatcher::SyncRoots(const std::vector<std::string>& roots) {
  Clear();
  std::set<std::string> unique;
  for (const std::string& root : roots)
    if (!Trim(root).empty()) unique.insert(root);
  if (static_cast<int>(unique.size()) > kMaxRoots)
    throw EError("Too many watch roots for native Windows watcher (" + std::to_string(unique.size()) + " > " +
                 std::to_string(kMaxRoots) + ").");
  for (const std::string& root : unique) {
    TRoot& state = FRoots[root];
    WatchRoot(root, state, true);
    // The system's watch limit cut the tree short: polling rather than missed changes.
    if (!state.Complete) throw EError("Failed to watch path: " + root);
  }
}

bool TVrHostNotifyWatcher::IsWatching(const std::string& root) const {
  const auto found = FRoots.find(root);
  return found != FRoots.end() && found->second.Watched && found->second.Complete;
}

bool TVrHostNotifyWatcher::WaitForChanges(int timeoutMs, std::vector<std::string>& changedRoots) {
  changedRoots.clear();
  std::set<std::string> changed;
  pollfd descriptor{FFd, POLLIN, 0};
  if (::poll(&descriptor, 1, timeoutMs) > 0) {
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
          // The root's own watch is gone: the check below drops the rest of
          // its tree and watches whatever folder is at its path now.
          if (folder == root) {
            auto state = FRoots.find(root);
            if (state != FRoots.end()) state->second.Inode = 0;
          }
        } else if ((event->mask & IN_ISDIR) && (event->mask & IN_MOVED_FROM) && event->len > 0) {
          // A watch follows its folder, not its path: a folder moved away
          // (renamed, or taken elsewhere in or out of the trees) loses its
          // watches here, and where it arrives in a tree it is watched anew
          // under its new path (IN_MOVED_TO below).
          DropWatchedFolder(folder + "/" + event->name);
        } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
          FLimitReached = false;
          WatchTree(root, folder + "/" + event->name, false);
          auto state = FRoots.find(root);
          if (FLimitReached && state != FRoots.end()) state->second.Complete = false;
        }
      }
    }
  }
  CheckRoots(changed);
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
