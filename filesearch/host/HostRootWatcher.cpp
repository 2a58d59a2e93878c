#include "HostRootWatcher.h"

#include "base/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvon::fs {

namespace {
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

THostRootWatcher::THostRootWatcher(const std::vector<TFSIndexedRoot>& roots, const std::string& ignoredFolder,
                                   const std::set<std::string>& ignoredNames, THostRootClaims claims)
    : FIgnoredNames(ignoredNames), FClaims(std::move(claims)) {
  struct stat folder {};
  if (::stat(ignoredFolder.c_str(), &folder) == 0) {
    FIgnoredDevice = folder.st_dev;
    FIgnoredInode = folder.st_ino;
  }
  FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (const TFSIndexedRoot& root : roots) {
    if (static_cast<int>(FRoots.size()) >= FS_WATCHER_ROOT_LIMIT) {
      FLastError = "Watcher limit reached; additional roots are not actively watched.";
      break;
    }
    FRoots.push_back(root);
    const std::size_t index = FRoots.size() - 1;
    if (FFd >= 0 && AddTreeLinksLast(index, root.RootPath)) {
      // Folders left unwatched (the system's watch limit, mostly) are
      // reconciled on their own; the rest of the root stays watched.
      if (FUnwatched.count(index)) FLastError = "Could not watch every folder of root: " + root.RootPath;
      continue;
    }
    FLastError = "Could not watch root: " + root.RootPath;
    DropViews([&](const TView& view) { return view.RootIndex == index; });
    FRoots.pop_back();
    FUnwatched.erase(index);
  }
}

THostRootWatcher::~THostRootWatcher() {
  if (FFd >= 0) ::close(FFd);
}

void THostRootWatcher::DropViews(const std::function<bool(const TView&)>& which) {
  for (auto it = FWatches.begin(); it != FWatches.end();) {
    std::erase_if(it->second.Views, which);
    if (it->second.Views.empty()) {
      ::inotify_rm_watch(FFd, it->first);
      it = FWatches.erase(it);
    } else {
      ++it;
    }
  }
}

bool THostRootWatcher::AddTree(std::size_t rootIndex, const std::string& folder, bool throughLink) {
  const TFSIndexedRoot& root = FRoots[rootIndex];
  // The scan's rule: a folder that another walk lists is watched for that
  // walk, and this root keeps only what that walk leaves.
  THostFolderClaim claim;
  if (throughLink) claim = FClaims.ClaimOnPath(root.Id, folder);
  else if (FClaims.MayClaimRealFolder(root.Id, folder)) claim = FClaims.ClaimOnRealFolder(root.Id, folder);
  if (claim.Listed && !claim.MayEnter) return true;
  const int wd = ::inotify_add_watch(FFd, folder.c_str(), kMask);
  if (wd < 0) {
    // A folder that vanished meanwhile needs no watch; any other is a blind
    // spot, together with everything below it.
    if (errno != ENOENT && errno != ENOTDIR) FUnwatched[rootIndex].insert(folder);
    return false;
  }
  auto watch = FWatches.find(wd);
  if (watch == FWatches.end()) {
    struct stat self {};
    const bool holdsIgnored = ::stat(folder.c_str(), &self) == 0 && self.st_dev == FIgnoredDevice &&
                              self.st_ino == FIgnoredInode && FIgnoredInode != 0;
    watch = FWatches.emplace(wd, TWatch {{}, holdsIgnored}).first;
  }
  // A folder reached again by the same root (through a link): looked at once.
  for (const TView& view : watch->second.Views)
    if (view.RootIndex == rootIndex) return true;
  watch->second.Views.push_back({rootIndex, folder, claim});
  if (!root.Recursive) return true;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return true;  // the scan reports folders it cannot read
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_name[0] == '.' && !root.IncludeHidden) continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    const std::string child = JoinPath(folder, entry->d_name);
    struct stat st {};
    // A folder the owner enters is watched for it.
    if (claim.OwnerEnters(entry->d_name, S_IFDIR)) continue;
    if (entry->d_type == DT_DIR) {
      folders.push_back(child);
    } else if (::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      struct stat self {};
      const bool link = entry->d_type == DT_LNK ||
                        (::lstat(child.c_str(), &self) == 0 && S_ISLNK(self.st_mode));
      if (link) FDeferredLinks.push_back(child);
      else folders.push_back(child);
    }
  }
  ::closedir(dir);
  // A folder below the root that cannot be watched is still rescanned by the reconcile.
  for (const std::string& child : folders) AddTree(rootIndex, child, throughLink);
  return true;
}

bool THostRootWatcher::AddTreeLinksLast(std::size_t rootIndex, const std::string& folder) {
  FDeferredLinks.clear();
  const bool added = AddTree(rootIndex, folder);
  // A folder's watch reports under the path it was first watched by, so the
  // real folders come first and a link to one of them finds it watched.
  while (!FDeferredLinks.empty()) {
    const std::string link = FDeferredLinks.front();
    FDeferredLinks.pop_front();
    AddTree(rootIndex, link, true);
  }
  return added;
}

bool THostRootWatcher::Watches(std::int64_t rootId) const {
  return std::any_of(FRoots.begin(), FRoots.end(), [&](const TFSIndexedRoot& r) { return r.Id == rootId; });
}

bool THostRootWatcher::WatchesFully(std::int64_t rootId) const {
  for (std::size_t i = 0; i < FRoots.size(); ++i)
    if (FRoots[i].Id == rootId) return !FUnwatched.count(i);
  return false;
}

std::vector<std::string> THostRootWatcher::TakeUnwatchedFolders(std::int64_t rootId) {
  for (std::size_t i = 0; i < FRoots.size(); ++i) {
    if (FRoots[i].Id != rootId) continue;
    auto found = FUnwatched.find(i);
    if (found == FUnwatched.end()) return {};
    const std::vector<std::string> folders(found->second.begin(), found->second.end());
    FUnwatched.erase(found);
    // Watches may have been freed since; a folder that still cannot be
    // watched goes back on the list.
    for (const std::string& folder : folders) AddTreeLinksLast(i, folder);
    return folders;
  }
  return {};
}

void THostRootWatcher::ForgetTree(const std::string& folder) {
  const std::string below = folder + "/";
  for (auto& [rootIndex, folders] : FUnwatched)
    std::erase_if(folders, [&](const std::string& f) { return f == folder || f.compare(0, below.size(), below) == 0; });
  std::erase_if(FUnwatched, [](const auto& entry) { return entry.second.empty(); });
  DropViews([&](const TView& view) {
    return view.Folder == folder || view.Folder.compare(0, below.size(), below) == 0;
  });
}

void THostRootWatcher::NoteWholeRoot(std::size_t rootIndex) {
  TChanges& changes = FChanged[rootIndex];
  changes.WholeRoot = true;
  changes.Paths.clear();
}

void THostRootWatcher::NotePath(std::size_t rootIndex, const std::string& path) {
  TChanges& changes = FChanged[rootIndex];
  if (changes.WholeRoot) return;
  changes.Paths.insert(path);
  if (changes.Paths.size() > FS_WATCHER_PATH_LIMIT) NoteWholeRoot(rootIndex);
}

void THostRootWatcher::ReadEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {  // events were lost: any root may have changed
        for (std::size_t i = 0; i < FRoots.size(); ++i) NoteWholeRoot(i);
        continue;
      }
      auto found = FWatches.find(event->wd);
      if (found == FWatches.end()) continue;
      const TWatch watch = found->second;
      if (event->mask & IN_IGNORED) {
        FWatches.erase(found);
        continue;
      }
      const std::string name = event->len == 0 ? std::string() : std::string(event->name);
      if (!name.empty() && watch.HoldsIgnored && FIgnoredNames.count(name)) continue;
      // The entry's mode as the walks see it, links followed; a name gone
      // already counts as a file's.
      std::uint32_t mode = (event->mask & IN_ISDIR) ? S_IFDIR : S_IFREG;
      for (const TView& view : watch.Views) {
        const std::size_t rootIndex = view.RootIndex;
        const TFSIndexedRoot& root = FRoots[rootIndex];
        if (name.empty()) {
          // The watched folder itself: below the root its parent reports it.
          if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && view.Folder == root.RootPath) NoteWholeRoot(rootIndex);
          continue;
        }
        const std::string path = JoinPath(view.Folder, name);
        if (!(event->mask & IN_ISDIR) && view.Claim.Listed) {
          struct stat st {};
          if (::stat(path.c_str(), &st) == 0) mode = st.st_mode;
        }
        // What the folder's owner writes and enters is the owner's change.
        const bool write = !view.Claim.OwnerWrites(name, mode);
        const bool enter = S_ISDIR(mode) && !view.Claim.OwnerEnters(name, mode);
        if (!write && !enter) continue;
        if (event->mask & IN_ISDIR) {
          if (event->mask & (IN_MOVED_FROM | IN_DELETE)) ForgetTree(path);
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && enter && root.Recursive &&
              (name[0] != '.' || root.IncludeHidden)) {
            AddTreeLinksLast(rootIndex, path);
            if (FUnwatched.count(rootIndex)) FLastError = "Could not watch every folder of root: " + root.RootPath;
          }
        }
        NotePath(rootIndex, path);
      }
    }
  }
}

bool THostRootWatcher::WaitForChange(int timeoutMs, std::int64_t& changedRootId,
                                     std::vector<std::string>& changedPaths) {
  changedRootId = 0;
  changedPaths.clear();
  if (FRoots.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  if (FChanged.empty()) {
    pollfd descriptor {FFd, POLLIN, 0};
    const int rc = ::poll(&descriptor, 1, timeoutMs);
    if (rc < 0 && errno != EINTR) {
      FLastError = "Watcher wait failed.";
      return false;
    }
  }
  ReadEvents();
  if (FChanged.empty()) return false;
  auto first = FChanged.begin();
  changedRootId = FRoots[first->first].Id;
  if (!first->second.WholeRoot) changedPaths.assign(first->second.Paths.begin(), first->second.Paths.end());
  FChanged.erase(first);
  return true;
}

}  // namespace tarvon::fs
