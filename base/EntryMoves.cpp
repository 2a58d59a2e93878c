#include "EntryMoves.h"

#include "Errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

bool MoveToFreeNameAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
  if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  struct stat st {};
  if (::fstatat(fromFolder, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) != 0) return false;
    RemoveIfStillAt(fromFolder, fromName, st.st_dev, st.st_ino);
    return true;
  }
  // The empty folder made here holds the name: the rename can replace only it.
  if (::mkdirat(toFolder, toName.c_str(), 0700) != 0) return false;
  struct stat made {};
  const bool mine = ::fstatat(toFolder, toName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  if (mine && ::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) == 0) return true;
  const int error = mine ? errno : EEXIST;
  if (mine) RemoveIfStillAt(toFolder, toName, made.st_dev, made.st_ino);
  errno = error;
  return false;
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

bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity) {
  if (!identity.Exists()) return false;
  TItemIdentity now = LocalItemIdentity(path);
  // A folder's time moves with every entry it gains or loses.
  if (identity.Type == TItemIdentity::TType::Folder) now.Time = identity.Time;
  if (now != identity) return false;
  if (RemoveIfStill(path, identity.Device, identity.Inode)) return true;
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT || errno == ESTALE) return false;
  throw EError("Cannot remove " + path + ": " + Reason());
}

bool ReplaceEntryIfStill(const std::string& from, const std::string& to, const TItemIdentity& kept) {
  const auto same = [&](const std::string& path) {
    TItemIdentity now = LocalItemIdentity(path);
    return kept.Type != TItemIdentity::TType::Folder && now == kept;
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    if (same(from)) {
      RemoveIfStill(from, kept.Device, kept.Inode);
      return true;
    }
    ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    errno = ESTALE;
    return false;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    throw EError("Cannot move " + from + " to " + to + ": " + Reason());
  if (!same(to)) {
    errno = ESTALE;
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) throw EError("Cannot move " + from + " to " + to + ": " + Reason());
  return true;
}

}  // namespace tarvon
