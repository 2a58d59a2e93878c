#include "HostFolderWalk.h"

#include "base/Strings.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace tarvon::fs {

namespace {

bool IsPseudoFileSystem(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0UL:      // proc
    case 0x62656572UL:  // sysfs
    case 0x1cd1UL:      // devpts
    case 0x27e0ebUL:    // cgroup
    case 0x63677270UL:  // cgroup2
      return true;
    default:
      return false;
  }
}

bool IsLink(int dirFd, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_LNK;
  struct stat st {};
  return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

THostEntryStat THostEntryStat::From(const struct statx& st) {
  THostEntryStat s;
  s.Mode = st.stx_mode;
  s.Mask = st.stx_mask;
  s.Size = static_cast<std::int64_t>(st.stx_size);
  s.BirthSeconds = st.stx_btime.tv_sec;
  s.AccessSeconds = st.stx_atime.tv_sec;
  s.ModifiedSeconds = st.stx_mtime.tv_sec;
  s.ModifiedNanoseconds = st.stx_mtime.tv_nsec;
  return s;
}

struct statx THostEntryStat::ToStatx() const {
  struct statx st {};
  st.stx_mode = static_cast<std::uint16_t>(Mode);
  st.stx_mask = Mask;
  st.stx_size = static_cast<std::uint64_t>(Size);
  st.stx_btime.tv_sec = BirthSeconds;
  st.stx_atime.tv_sec = AccessSeconds;
  st.stx_mtime.tv_sec = ModifiedSeconds;
  st.stx_mtime.tv_nsec = ModifiedNanoseconds;
  return st;
}

bool StatWalkPath(int dirFd, const char* name, struct statx& st) {
  return ::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

bool IsSystemMode(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

bool ReadWalkEntry(int dirFd, const dirent* entry, const TFSIndexedRoot& root, bool recurse, struct statx& st,
                   bool& linkedFolder) {
  const char* name = entry->d_name;
  if ((name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0')) return false;
  if (!root.IncludeHidden && name[0] == '.') return false;
  if (!StatWalkPath(dirFd, name, st)) return false;
  if (!root.IncludeSystem && IsSystemMode(st.stx_mode)) return false;
  linkedFolder = recurse && S_ISDIR(st.stx_mode) && IsLink(dirFd, entry);
  return true;
}

TWalkFolderOpen OpenWalkFolder(const std::string& path, const std::function<bool(dev_t, ino_t)>& claim, DIR*& dir) {
  dir = nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat self {};
  if (fd >= 0 && ::fstat(fd, &self) == 0) {
    // A folder reached again through a link (or a loop) is listed once only.
    if (!claim(self.st_dev, self.st_ino) || IsPseudoFileSystem(fd)) {
      ::close(fd);
      return TWalkFolderOpen::Skipped;
    }
  }
  dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return TWalkFolderOpen::Failed;
  }
  return TWalkFolderOpen::Opened;
}

THostFolderWalk::THostFolderWalk(const TFSIndexedRoot& root, const std::string& rootPath, bool recursive,
                                 int threads, std::set<std::pair<dev_t, ino_t>> entered,
                                 const std::function<void()>& tick)
    : FEntered(std::move(entered)) {
  // Folders live in a deque while the walk runs, so that a thread keeps its
  // folder while others add theirs; indexes name them across threads.
  std::deque<TFolder> folders;
  // Where each folder stands in the one-thread walk's order: its parent and
  // its entry's place in the parent's listing (the root has none).
  struct TPlace {
    std::int32_t Parent = -1;
    std::int32_t Position = 0;
  };
  std::deque<TPlace> places;
  // Folders (device and inode) listed by this walk, each under the path the
  // one-thread walk would list it under: the first in its order, whichever
  // thread got there first.
  std::map<std::pair<dev_t, ino_t>, std::int32_t> owners;
  std::deque<std::int32_t> queue;
  std::mutex lock;
  std::condition_variable wake;
  int busy = 0;
  std::exception_ptr failure;
  folders.push_back(TFolder{rootPath, false, false, {}});
  places.push_back({});
  queue.push_back(0);

  // Under the lock: the places of a folder's line of parents, from the root.
  auto order = [&](std::int32_t index) {
    std::vector<std::int32_t> line;
    for (; index > 0; index = places[static_cast<std::size_t>(index)].Parent)
      line.push_back(places[static_cast<std::size_t>(index)].Position);
    std::reverse(line.begin(), line.end());
    return line;
  };
  auto claim = [&](std::int32_t index, dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> guard(lock);
    if (FEntered.count({device, inode}) != 0) return false;  // an earlier root's
    const auto [owner, first] = owners.try_emplace({device, inode}, index);
    if (first) return true;
    // Two paths to one folder (a bind mount): the one the one-thread walk
    // meets first keeps it, so that every scan indexes it under one path.
    if (!(order(index) < order(owner->second))) return false;
    owner->second = index;
    return true;
  };
  auto list = [&](TFolder& folder, std::int32_t index) {
    DIR* dir = nullptr;
    const TWalkFolderOpen opened = OpenWalkFolder(
        folder.Path, [&](dev_t device, ino_t inode) { return claim(index, device, inode); }, dir);
    if (opened != TWalkFolderOpen::Opened) {
      folder.Skipped = opened == TWalkFolderOpen::Skipped;
      folder.Unreadable = opened == TWalkFolderOpen::Failed;
      return;
    }
    const std::string prefix = EndsWith(folder.Path, "/") ? folder.Path : folder.Path + "/";
    while (dirent* entry = ::readdir(dir)) {
      struct statx st {};
      bool linkedFolder = false;
      if (!ReadWalkEntry(::dirfd(dir), entry, root, recursive, st, linkedFolder)) continue;
      TEntry& e = folder.Entries.emplace_back();
      e.Name = entry->d_name;
      e.Stat = THostEntryStat::From(st);
      e.LinkedFolder = linkedFolder;
      if (recursive && S_ISDIR(st.stx_mode) && !linkedFolder) {
        std::lock_guard<std::mutex> guard(lock);
        e.Folder = static_cast<std::int32_t>(folders.size());
        folders.push_back(TFolder{prefix + e.Name, false, false, {}});
        places.push_back({index, static_cast<std::int32_t>(folder.Entries.size() - 1)});
        queue.push_back(e.Folder);
        wake.notify_one();
      }
    }
    ::closedir(dir);
  };
  const std::thread::id caller = std::this_thread::get_id();
  auto lastTick = std::chrono::steady_clock::now();
  auto ready = [&] { return !queue.empty() || busy == 0 || failure; };
  // The caller's thread beats while it waits and between its folders.
  auto beat = [&](std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    try {
      tick();
    } catch (...) {
      guard.lock();
      if (!failure) failure = std::current_exception();
      wake.notify_all();
      return;
    }
    lastTick = std::chrono::steady_clock::now();
    guard.lock();
  };
  auto work = [&] {
    const bool beats = tick && std::this_thread::get_id() == caller;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      if (beats) {
        while (!failure && !wake.wait_for(guard, std::chrono::seconds(1), ready)) beat(guard);
        if (!failure && std::chrono::steady_clock::now() - lastTick >= std::chrono::seconds(1)) beat(guard);
      }
      wake.wait(guard, ready);
      if (failure || (queue.empty() && busy == 0)) break;
      const std::int32_t index = queue.front();
      queue.pop_front();
      TFolder& folder = folders[static_cast<std::size_t>(index)];
      ++busy;
      guard.unlock();
      try {
        list(folder, index);
      } catch (...) {
        guard.lock();
        if (!failure) failure = std::current_exception();
        --busy;
        wake.notify_all();
        break;
      }
      guard.lock();
      --busy;
      if (queue.empty() && busy == 0) wake.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < std::max(1, threads); ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  // A folder listed before another path to it turned out to come first is
  // left out, as the one-thread walk would never have listed it.
  std::vector<bool> owning(folders.size(), false);
  for (const auto& [folder, owner] : owners) {
    owning[static_cast<std::size_t>(owner)] = true;
    FEntered.insert(folder);
  }
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (!owning[i] && !folders[i].Skipped && !folders[i].Unreadable && !folders[i].Entries.empty()) {
      folders[i].Skipped = true;
      folders[i].Entries.clear();
    }
  FFolders.assign(std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
}

}  // namespace tarvon::fs
