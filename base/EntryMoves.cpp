#include "EntryMoves.h"

#include "Errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

bool MoveToFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == EINVAL || errno == ENOSYS) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  }
  throw EError("Cannot move " + from + " to " + to + ": " + Reason());
}

bool RemoveEntryIfStill(const std::string& path, const TItemIdentity& identity) {
  if (!identity.Exists()) return false;
  TItemIdentity now = LocalItemIdentity(path);
  if (identity.Type == TItemIdentity::TType::Folder) {
    // A folder's time moves with every entry it gains or loses.
    now.Time = identity.Time;
    if (now != identity) return false;
    if (::rmdir(path.c_str()) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return false;
  } else {
    if (now != identity) return false;
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
  }
  throw EError("Cannot remove " + path + ": " + Reason());
}

}  // namespace tarvon
