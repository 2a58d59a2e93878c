#include "HostFolderWalk.h"

#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
  s.DeviceMajor = st.stx_dev_major;
  s.DeviceMinor = st.stx_dev_minor;
  s.Inode = st.stx_ino;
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
  st.stx_dev_major = DeviceMajor;
  st.stx_dev_minor = DeviceMinor;
  st.stx_ino = Inode;
  return st;
}

bool StatWalkPath(int dirFd, const char* name, struct statx& st) {
  return ::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

bool IsSystemMode(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

bool LookupFoundNothing(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

bool ReadWalkEntry(int dirFd, const dirent* entry, const TFSIndexedRoot& root, bool recurse, struct statx& st,
                   bool& linkedFolder, int& lookupError) {
  lookupError = 0;
  const char* name = entry->d_name;
  if ((name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0')) return false;
  if (!root.IncludeHidden && name[0] == '.') return false;
  if (!StatWalkPath(dirFd, name, st)) {
    if (!LookupFoundNothing(errno)) lookupError = errno;
    return false;
  }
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

namespace {

// Compares two steps' keys: the name, followed by "/" for the items below it.
// Names hold no "/", so a key that runs on past the other's end decides by
// its next byte.
bool StepKeyLess(std::string_view a, bool aBelow, std::string_view b, bool bBelow) {
  const std::size_t n = std::min(a.size(), b.size());
  if (const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
  if (a.size() == b.size()) return !aBelow && bBelow;
  if (a.size() < b.size()) return !aBelow || static_cast<unsigned char>('/') < static_cast<unsigned char>(b[n]);
  return bBelow && static_cast<unsigned char>(a[n]) < static_cast<unsigned char>('/');
}

// Listing ahead of the writing stops at this many entries held.
constexpr std::size_t kBufferedEntries = 64 * 1024;

}  // namespace

std::vector<TWalkStep> WalkOrder(std::size_t count, const std::function<std::string_view(std::size_t)>& name,
                                 const std::function<bool(std::size_t)>& enters) {
  std::vector<TWalkStep> steps;
  steps.reserve(count + count / 4);
  for (std::size_t i = 0; i < count; ++i) {
    steps.push_back({static_cast<std::uint32_t>(i), false});
    if (enters(i)) steps.push_back({static_cast<std::uint32_t>(i), true});
  }
  std::sort(steps.begin(), steps.end(), [&](const TWalkStep& a, const TWalkStep& b) {
    return StepKeyLess(name(a.Entry), a.Below, name(b.Entry), b.Below);
  });
  return steps;
}

// The walk's folders while it runs. A folder is pending until a thread (or
// the writing, when it needs it first) lists it, listed until the writing is
// done with it, then forgotten. Pending folders are taken in the walk's
// order: the steps from the root that lead to them.
struct THostFolderWalk::TState {
  enum class TPhase { Pending, Listing, Listed };
  struct TFolder {
    std::string Path;
    std::vector<std::uint32_t> Order;  // the step numbers from the root to it
    TPhase Phase = TPhase::Pending;
    bool Skipped = false;     // another path to it comes first, or a pseudo file system, or an earlier root's
    int Unreadable = 0;       // could not be opened or read: the system's error number
    int LookupError = 0;      // listed, but an entry's status could not be read: the system's error number
    bool Abandoned = false;   // below a folder that is not written: forgotten once listed
    bool Left = false;        // another walk lists it by the rule and leaves this one nothing of it
    THostFolderClaim Claim;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::vector<TEntry> Entries;
    std::vector<TWalkStep> Steps;
  };

  const TFSIndexedRoot& Root;
  const bool Recursive;
  const TClaimOf ClaimOf;
  std::set<std::pair<dev_t, ino_t>>& Entered;
  std::mutex Lock;
  std::condition_variable WorkReady, FolderListed;
  std::map<std::int32_t, TFolder> Folders;
  std::int32_t NextId = 0;
  std::set<std::pair<std::vector<std::uint32_t>, std::int32_t>> Pending;
  // Folders (device and inode) listed by this walk, each under the path that
  // comes first in the walk's order, with that order.
  std::map<std::pair<dev_t, ino_t>, std::pair<std::vector<std::uint32_t>, std::int32_t>> Owners;
  std::size_t Buffered = 0;
  bool Stopping = false;
  std::exception_ptr Failure;
  std::vector<std::thread> Threads;

  TState(const TFSIndexedRoot& root, bool recursive, TClaimOf claimOf, std::set<std::pair<dev_t, ino_t>>& entered)
      : Root(root), Recursive(recursive), ClaimOf(std::move(claimOf)), Entered(entered) {}

  std::int32_t AddPending(std::string path, std::vector<std::uint32_t> order) {
    const std::int32_t id = NextId++;
    TFolder& folder = Folders[id];
    folder.Path = std::move(path);
    folder.Order = std::move(order);
    Pending.insert({folder.Order, id});
    return id;
  }

  // Under the lock: whether the folder at this place may list its device and
  // inode (no earlier root's, no path earlier in the walk's order).
  bool Claim(std::int32_t id, const std::vector<std::uint32_t>& order, dev_t device, ino_t inode) {
    if (Entered.count({device, inode}) != 0) return false;
    const auto [owner, first] = Owners.try_emplace({device, inode}, order, id);
    if (first) return true;
    if (!(order < owner->second.first)) return false;
    owner->second = {order, id};
    return true;
  }

  // Lists a folder taken off the pending set, without the lock.
  void List(std::int32_t id, const std::string& path, const std::vector<std::uint32_t>& order,
            std::vector<TEntry>& entries, std::vector<TWalkStep>& steps, bool& skipped, int& unreadable,
            int& lookupFailure, dev_t& device, ino_t& inode, THostFolderClaim& claim, bool& left) {
    DIR* dir = nullptr;
    const TWalkFolderOpen opened = OpenWalkFolder(
        path,
        [&](dev_t d, ino_t i) {
          device = d;
          inode = i;
          std::lock_guard<std::mutex> guard(Lock);
          return Claim(id, order, d, i);
        },
        dir);
    if (opened != TWalkFolderOpen::Opened) {
      skipped = opened == TWalkFolderOpen::Skipped;
      unreadable = opened != TWalkFolderOpen::Failed ? 0 : errno != 0 ? errno : EIO;
      return;
    }
    try {
      if (ClaimOf) claim = ClaimOf(path);
      if (claim.Listed && !claim.MayEnter) {
        left = true;
        ::closedir(dir);
        return;
      }
      while (dirent* entry = ::readdir(dir)) {
        struct statx st {};
        bool linkedFolder = false;
        int lookupError = 0;
        if (!ReadWalkEntry(::dirfd(dir), entry, Root, Recursive, st, linkedFolder, lookupError)) {
          if (lookupError != 0 && lookupFailure == 0) lookupFailure = lookupError;
          continue;
        }
        // What the folder's owner writes is its; a folder it writes but
        // does not enter is still entered here.
        const bool write = !claim.OwnerWrites(entry->d_name, st.stx_mode);
        if (!write && (claim.OwnerEnters(entry->d_name, st.stx_mode) || !Recursive || !S_ISDIR(st.stx_mode))) continue;
        TEntry& e = entries.emplace_back();
        e.Name = entry->d_name;
        e.Stat = THostEntryStat::From(st);
        e.LinkedFolder = linkedFolder;
        e.Write = write;
      }
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    steps = WalkOrder(
        entries.size(), [&](std::size_t i) { return std::string_view(entries[i].Name); },
        [&](std::size_t i) { return Recursive && S_ISDIR(entries[i].Stat.Mode) && !entries[i].LinkedFolder; });
  }

  // Under the lock: a listing's results, with its folders below made pending.
  void Listed(std::int32_t id, std::vector<TEntry> entries, std::vector<TWalkStep> steps, bool skipped,
              int unreadable, int lookupFailure, dev_t device, ino_t inode, THostFolderClaim claim, bool left) {
    TFolder& folder = Folders.at(id);
    if (folder.Abandoned) {
      Folders.erase(id);
      return;
    }
    folder.Phase = TPhase::Listed;
    folder.Skipped = skipped;
    folder.Unreadable = unreadable;
    folder.LookupError = lookupFailure;
    folder.Device = device;
    folder.Inode = inode;
    folder.Claim = std::move(claim);
    folder.Left = left;
    folder.Entries = std::move(entries);
    folder.Steps = std::move(steps);
    Buffered += folder.Entries.size();
    const std::string prefix = EndsWith(folder.Path, "/") ? folder.Path : folder.Path + "/";
    for (std::uint32_t at = 0; at < folder.Steps.size(); ++at) {
      if (!folder.Steps[at].Below) continue;
      TEntry& entry = folder.Entries[folder.Steps[at].Entry];
      std::vector<std::uint32_t> order = folder.Order;
      order.push_back(at);
      entry.Folder = AddPending(prefix + entry.Name, std::move(order));
    }
  }

  // Under the lock: lists a pending folder on this thread.
  void ListNow(std::unique_lock<std::mutex>& guard, std::int32_t id) {
    TFolder& folder = Folders.at(id);
    Pending.erase({folder.Order, id});
    folder.Phase = TPhase::Listing;
    const std::string path = folder.Path;
    const std::vector<std::uint32_t> order = folder.Order;
    std::vector<TEntry> entries;
    std::vector<TWalkStep> steps;
    bool skipped = false;
    int unreadable = 0, lookupFailure = 0;
    dev_t device = 0;
    ino_t inode = 0;
    THostFolderClaim claim;
    bool left = false;
    guard.unlock();
    try {
      List(id, path, order, entries, steps, skipped, unreadable, lookupFailure, device, inode, claim, left);
    } catch (...) {
      guard.lock();
      if (!Failure) Failure = std::current_exception();
      WorkReady.notify_all();
      FolderListed.notify_all();
      return;
    }
    guard.lock();
    Listed(id, std::move(entries), std::move(steps), skipped, unreadable, lookupFailure, device, inode,
           std::move(claim), left);
    FolderListed.notify_all();
    WorkReady.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
      WorkReady.wait(guard, [&] { return Stopping || Failure || (!Pending.empty() && Buffered < kBufferedEntries); });
      if (Stopping || Failure) return;
      ListNow(guard, Pending.begin()->second);
    }
  }

  // Under the lock: forgets a folder the writing will not enter, and every
  // folder below it.
  void Abandon(std::int32_t id) {
    auto at = Folders.find(id);
    if (at == Folders.end()) return;
    TFolder& folder = at->second;
    if (folder.Phase == TPhase::Listing) {
      folder.Abandoned = true;
      return;
    }
    if (folder.Phase == TPhase::Pending) Pending.erase({folder.Order, id});
    for (const TEntry& entry : folder.Entries)
      if (entry.Folder >= 0) Abandon(entry.Folder);
    Forget(id);
  }

  // Under the lock: lets a written folder go.
  void Forget(std::int32_t id) {
    auto at = Folders.find(id);
    if (at == Folders.end()) return;
    Buffered -= at->second.Phase == TPhase::Listed ? at->second.Entries.size() : 0;
    Folders.erase(at);
    WorkReady.notify_all();
  }
};

THostFolderWalk::THostFolderWalk(const TFSIndexedRoot& root, const std::string& rootPath, bool recursive,
                                 int threads, std::set<std::pair<dev_t, ino_t>> entered, TClaimOf claim)
    : FEntered(std::move(entered)) {
  FState = std::make_unique<TState>(root, recursive, std::move(claim), FEntered);
  FState->AddPending(rootPath, {});
  for (int i = 1; i < std::max(1, threads); ++i) FState->Threads.emplace_back([this] { FState->Work(); });
}

THostFolderWalk::~THostFolderWalk() {
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Stopping = true;
  }
  FState->WorkReady.notify_all();
  for (std::thread& t : FState->Threads) t.join();
}

void THostFolderWalk::Run(const TVisitor& visitor) {
  TState& state = *FState;
  auto lastTick = std::chrono::steady_clock::now();
  // Writes one folder's entries and, at their steps, the folders below it.
  std::function<void(std::int32_t)> write = [&](std::int32_t id) {
    std::unique_lock<std::mutex> guard(state.Lock);
    for (;;) {
      if (state.Failure) std::rethrow_exception(state.Failure);
      TState::TFolder& folder = state.Folders.at(id);
      if (folder.Phase == TState::TPhase::Listed) break;
      if (folder.Phase == TState::TPhase::Pending) {
        state.ListNow(guard, id);
        continue;
      }
      if (!state.FolderListed.wait_for(guard, std::chrono::seconds(1), [&] {
            return state.Failure || state.Folders.at(id).Phase == TState::TPhase::Listed;
          }) && visitor.Tick && std::chrono::steady_clock::now() - lastTick >= std::chrono::seconds(1)) {
        guard.unlock();
        visitor.Tick();
        lastTick = std::chrono::steady_clock::now();
        guard.lock();
      }
    }
    TState::TFolder& folder = state.Folders.at(id);
    bool written = !folder.Skipped && !folder.Unreadable && !folder.Left;
    if (written) {
      // Every path earlier in the order is written by now, so the owner is
      // settled: a later path to this folder can no longer win it.
      const auto owner = state.Owners.find({folder.Device, folder.Inode});
      written = owner != state.Owners.end() && owner->second.second == id;
    }
    if (!written) {
      const int unreadable = folder.Unreadable;
      const std::string path = folder.Path;
      const bool left = folder.Left;
      const THostFolderClaim claim = folder.Claim;
      state.Abandon(id);
      guard.unlock();
      if (unreadable != 0 && visitor.Unreadable) visitor.Unreadable(path, unreadable);
      if (left && visitor.Claimed) visitor.Claimed(path, claim);
      return;
    }
    FEntered.insert({folder.Device, folder.Inode});
    guard.unlock();
    if (visitor.Claimed && (folder.Claim.Listed || !folder.Claim.Elsewhere.empty()))
      visitor.Claimed(folder.Path, folder.Claim);
    // The folder's entries and steps stay put until it is forgotten below.
    const std::string prefix = EndsWith(folder.Path, "/") ? folder.Path : folder.Path + "/";
    std::string path;
    for (const TWalkStep& step : folder.Steps) {
      const TEntry& entry = folder.Entries[step.Entry];
      if (step.Below) {
        write(entry.Folder);
        continue;
      }
      path.assign(prefix).append(entry.Name);
      if (entry.Write || entry.LinkedFolder) visitor.Item(path, entry);
    }
    if (folder.LookupError != 0 && visitor.Unreadable) visitor.Unreadable(folder.Path, folder.LookupError);
    guard.lock();
    state.Forget(id);
  };
  write(0);
}

}  // namespace tarvon::fs
