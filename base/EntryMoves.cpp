#include "EntryMoves.h"

#include "Errors.h"
#include "FileIo.h"
#include "TemporarySibling.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon {

namespace {

std::atomic<unsigned> GMissingRenameFlags{0};
std::atomic<bool> GNoHardLinks{false};
std::mutex GAfterTheLookMutex;
std::function<void()> GAfterTheLook;
std::function<void()> GWhenSetAside;
std::function<void()> GWhenAsideMade;
std::function<void()> GWhenExchanged;

// A function's own, so that a watcher set while statics are made finds it made.
struct TAsideWatchHeld {
  std::mutex Lock;
  TAsideWatch Watch;
};
TAsideWatchHeld& AsideWatch() {
  static TAsideWatchHeld held;
  return held;
}

int Rename2(int fromFolder, const std::string& from, int toFolder, const std::string& to, unsigned flags) {
  if ((flags & GMissingRenameFlags.load()) != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
}

int Link(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (GNoHardLinks.load()) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0);
}

// What a file system says when it lacks a flag of renameat2.
bool FlagMissing(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// What a file system says when it makes no hard links.
bool LinksMissing(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

class THeldFolder {
public:
  explicit THeldFolder(int fd) : FFd(fd) {}
  ~THeldFolder() {
    if (FFd >= 0) ::close(FFd);
  }
  THeldFolder(const THeldFolder&) = delete;
  THeldFolder& operator=(const THeldFolder&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

// Makes a fresh empty folder of this call's own in folder, named after the
// entry name it is to hold, told to the watch before it is made; its name,
// or "" with errno set. Throws what the watch throws (nothing made then).
std::string MakeAsideFolder(int folder, const std::string& name, const TAsideWatch& watch) {
  static constexpr std::size_t kOverhead = 1 + 7 + 6;  // ".", ".aside-", six letters
  const long most = ::fpathconf(folder, _PC_NAME_MAX);
  const std::string leaf = TemporarySiblingLeaf(ExtractFileName(name), kOverhead,
                                                most > static_cast<long>(kOverhead) ? static_cast<std::size_t>(most) : 255);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = "." + leaf + ".aside-" + RandomNameLetters(6);
    struct stat st {};
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (watch.Making) watch.Making(folder, aside);
    if (::mkdirat(folder, aside.c_str(), 0700) == 0) {
      std::function<void()> meanwhile;
      {
        const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
        meanwhile = std::exchange(GWhenAsideMade, nullptr);
      }
      if (meanwhile) meanwhile();
      return aside;
    }
    const int error = errno;
    if (watch.Unmade) watch.Unmade(folder, aside);
    errno = error;
    if (errno != EEXIST) return "";
  }
  return "";
}

// Renames from onto the entry made (an empty file or folder of this call's
// own at toName) while it is still that entry; else the entry made is
// removed and errno tells why.
bool RenameOntoMade(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
  struct stat made {};
  if (::fstatat(toFolder, toName.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
    errno = EEXIST;  // taken from under us: someone else's now
    return false;
  }
  if (::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0) return true;
  const int error = errno;
  RemoveIfStillAt(toFolder, toName, made.st_dev, made.st_ino);
  errno = error;
  return false;
}

// The path of name in folder, for messages.
std::string PathAt(int folder, const std::string& name) {
  if (folder == AT_FDCWD || (!name.empty() && name[0] == '/')) return name;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  std::string text;
  return ReadLinkText(link, text) ? JoinPath(text, name) : name;
}

}  // namespace

void PretendFileSystemLacks(unsigned renameFlags, bool noLinks) {
  GMissingRenameFlags = renameFlags;
  GNoHardLinks = noLinks;
}

void WatchAsideFolders(TAsideWatch watch) {
  TAsideWatchHeld& held = AsideWatch();
  const std::lock_guard<std::mutex> lock(held.Lock);
  held.Watch = std::move(watch);
}

void RunOnceWhenSetAside(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
  GWhenSetAside = std::move(meanwhile);
}

void RunOnceWhenAsideFolderMade(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
  GWhenAsideMade = std::move(meanwhile);
}

void RunOnceWhenExchanged(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
  GWhenExchanged = std::move(meanwhile);
}

void RunOnceAfterTheLook(std::function<void()> meanwhile) {
  const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
  GAfterTheLook = std::move(meanwhile);
}

void AfterSettingAside() {
  std::function<void()> meanwhile;
  {
    const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
    meanwhile = std::exchange(GWhenSetAside, nullptr);
  }
  if (meanwhile) meanwhile();
}

void AfterTheLook() {
  std::function<void()> meanwhile;
  {
    const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
    meanwhile = std::exchange(GAfterTheLook, nullptr);
  }
  if (meanwhile) meanwhile();
}

bool MoveToFreeNameAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
  if (Rename2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) return true;
  if (!FlagMissing(errno)) return false;
  struct stat st {};
  if (::fstatat(fromFolder, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (Link(fromFolder, fromName, toFolder, toName) == 0) {
      RemoveIfStillAt(fromFolder, fromName, st.st_dev, st.st_ino);
      return true;
    }
    if (!LinksMissing(errno)) return false;
    // No hard links either: an empty file made here holds the name.
    const int made = ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) return false;
    ::close(made);
    return RenameOntoMade(fromFolder, fromName, toFolder, toName);
  }
  // The empty folder made here holds the name: the rename can replace only it.
  if (::mkdirat(toFolder, toName.c_str(), 0700) != 0) return false;
  return RenameOntoMade(fromFolder, fromName, toFolder, toName);
}

bool ExchangeEntriesAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
  return Rename2(fromFolder, fromName, toFolder, toName, RENAME_EXCHANGE) == 0;
}

bool MoveToFreeName(const std::string& from, const std::string& to) {
  if (MoveToFreeNameAt(AT_FDCWD, from, AT_FDCWD, to)) return true;
  if (errno == EEXIST) return false;
  throw EError("Cannot move " + from + " to " + to + ": " + Reason());
}

bool RemoveIfStillAt(int folder, const std::string& name, dev_t device, ino_t inode) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_dev != device || st.st_ino != inode) {
    errno = ESTALE;
    return false;
  }
  return ::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool RemoveIfStill(const std::string& path, dev_t device, ino_t inode) {
  return RemoveIfStillAt(AT_FDCWD, path, device, inode);
}

namespace {

// now: the entry under the name as just looked at.
bool RemoveEntryIfStillSeen(int folder, const std::string& name, const TItemIdentity& identity, TItemIdentity now,
                            const std::string& shownPath) {
  // A folder's time moves with every entry it gains or loses.
  if (identity.Type == TItemIdentity::TType::Folder) now.Time = identity.Time;
  if (now != identity) return false;
  if (RemoveIfStillAt(folder, name, identity.Device, identity.Inode)) return true;
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ESTALE) return false;
  throw EError("Cannot remove " + shownPath + ": " + Reason());
}

}  // namespace

bool RemoveEntryIfStillAt(int folder, const std::string& name, const TItemIdentity& identity,
                          const std::string& shownPath) {
  return identity.Exists() && RemoveEntryIfStillSeen(folder, name, identity, ItemIdentityAt(folder, name), shownPath);
}

bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity) {
  return identity.Exists() && RemoveEntryIfStillSeen(AT_FDCWD, path, identity, LocalItemIdentity(path), path);
}

namespace {

// ReplaceEntryIfStillAt where names cannot be exchanged: see EntryMoves.h.
std::string ReplaceByWayOfAside(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                                const std::string& path, const TItemIdentity& kept) {
  TAsideWatch watch;
  {
    TAsideWatchHeld& watched = AsideWatch();
    const std::lock_guard<std::mutex> lock(watched.Lock);
    watch = watched.Watch;
  }
  const std::string aside = MakeAsideFolder(toFolder, toName, watch);
  if (aside.empty()) throw EError("Cannot replace " + path + ": " + Reason());
  const THeldFolder held(::openat(toFolder, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat own {};
  if (held.Fd() < 0 || ::fstat(held.Fd(), &own) != 0) {
    const int error = errno;
    ::unlinkat(toFolder, aside.c_str(), AT_REMOVEDIR);
    throw EError("Cannot replace " + path + ": " + Reason(error));
  }
  const auto dropAside = [&] {
    if (RemoveIfStillAt(toFolder, aside, own.st_dev, own.st_ino) && watch.Dropped) watch.Dropped(own.st_dev, own.st_ino);
  };
  if (watch.Made) {
    try {
      watch.Made(toFolder, toName, aside, own.st_dev, own.st_ino);
    } catch (...) {
      RemoveIfStillAt(toFolder, aside, own.st_dev, own.st_ino);
      throw;
    }
  }
  const std::string leaf = ExtractFileName(toName);
  if (!MoveToFreeNameAt(toFolder, toName, held.Fd(), leaf)) {
    const int error = errno;
    dropAside();
    if (error == ENOENT) return IdentityChange(kept, {});
    throw EError("Cannot replace " + path + ": " + Reason(error));
  }
  // What stood under the name is in hand now, where nobody else writes.
  AfterSettingAside();
  const std::string why = IdentityChange(kept, ItemIdentityAt(held.Fd(), leaf));
  if (why.empty() && MoveToFreeNameAt(fromFolder, fromName, toFolder, toName)) {
    RemoveIfStillAt(held.Fd(), leaf, kept.Device, kept.Inode);
    dropAside();
    return "";
  }
  const int error = errno;
  // Not the item kept, or the name was taken in the moment it was free: what
  // was taken out goes back, only to a free name.
  if (!MoveToFreeNameAt(held.Fd(), leaf, toFolder, toName))
    throw EError("Cannot replace " + path + ": another item took its name meanwhile; the item that stood there is "
                 "kept at " + JoinPath(ExtractFileDir(path), aside + "/" + leaf));
  dropAside();
  if (!why.empty()) return why;
  if (error == EEXIST) return IdentityChange(kept, ItemIdentityAt(toFolder, toName));
  throw EError("Cannot move onto " + path + ": " + Reason(error));
}

}  // namespace

std::string ReplaceEntryIfStillAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                                  const TItemIdentity& kept) {
  if (kept.Type == TItemIdentity::TType::Folder)
    throw EError("Cannot replace the folder " + PathAt(toFolder, toName) + ".");
  if (const std::string why = IdentityChange(kept, ItemIdentityAt(toFolder, toName)); !why.empty()) return why;
  // Recorded before the names are exchanged: a kill before the item kept is
  // removed (or put back) leaves it under the incoming item's old name, and
  // the record tells the next start which item that is.
  TAsideWatch watch;
  {
    TAsideWatchHeld& watched = AsideWatch();
    const std::lock_guard<std::mutex> lock(watched.Lock);
    watch = watched.Watch;
  }
  const std::string record =
      watch.Exchanging ? watch.Exchanging(fromFolder, fromName, toFolder, toName, kept, ItemIdentityAt(fromFolder, fromName))
                       : "";
  const auto settled = [&] {
    if (!record.empty() && watch.Exchanged) watch.Exchanged(record);
  };
  AfterTheLook();
  // Exchanged, not renamed over: what stood under the name in the last
  // instant comes out in hand, and goes back when it is not the item kept.
  if (Rename2(fromFolder, fromName, toFolder, toName, RENAME_EXCHANGE) == 0) {
    std::function<void()> meanwhile;
    {
      const std::lock_guard<std::mutex> lock(GAfterTheLookMutex);
      meanwhile = std::exchange(GWhenExchanged, nullptr);
    }
    if (meanwhile) meanwhile();
    const std::string why = IdentityChange(kept, ItemIdentityAt(fromFolder, fromName));
    if (why.empty()) {
      RemoveIfStillAt(fromFolder, fromName, kept.Device, kept.Inode);
      settled();
      return "";
    }
    if (Rename2(fromFolder, fromName, toFolder, toName, RENAME_EXCHANGE) != 0)
      throw EError("Cannot put " + PathAt(toFolder, toName) + " back after another program replaced it: " + Reason());
    settled();
    return why;
  }
  const int error = errno;
  settled();
  const std::string path = PathAt(toFolder, toName);
  if (!ItemIdentityAt(fromFolder, fromName).Exists())
    throw EError("Cannot move " + PathAt(fromFolder, fromName) + ": " + Reason(error));
  if (error == ENOENT) return IdentityChange(kept, ItemIdentityAt(toFolder, toName));
  if (!FlagMissing(error)) throw EError("Cannot move " + PathAt(fromFolder, fromName) + " to " + path + ": " + Reason(error));
  return ReplaceByWayOfAside(fromFolder, fromName, toFolder, toName, path, kept);
}

bool ReplaceEntryIfStill(const std::string& from, const std::string& to, const TItemIdentity& kept) {
  if (kept.Type == TItemIdentity::TType::Folder) {
    errno = ESTALE;
    return false;
  }
  const std::string folder = ExtractFileDir(to);
  const THeldFolder held(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.Fd() < 0) throw EError("Cannot move " + from + " to " + to + ": " + Reason());
  if (ReplaceEntryIfStillAt(AT_FDCWD, from, held.Fd(), ExtractFileName(to), kept).empty()) return true;
  errno = ESTALE;
  return false;
}

}  // namespace tarvon
