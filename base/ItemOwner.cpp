#include "ItemOwner.h"

#include "FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

void KeepOwner(int fd, uid_t owner, gid_t group) {
  struct stat made {};
  const int saved = errno;
  if (::fstat(fd, &made) == 0) KeepOwnerOf(fd, made, owner, group);
  errno = saved;
}

bool KeepOwnerOf(int fd, const struct stat& made, uid_t owner, gid_t group) {
  if (made.st_uid == owner && made.st_gid == group) return false;
  const int saved = errno;
  // Only root gives an item to another user; anyone may give one of their
  // own to a group they belong to.
  if (made.st_uid == owner || ::fchown(fd, owner, group) != 0)
    if (made.st_gid != group) (void)::fchown(fd, static_cast<uid_t>(-1), group);
  errno = saved;
  return true;
}

std::optional<TItemOwner> NewItemOwnerIn(int folderFd) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0 || folder.st_uid == ::geteuid()) return std::nullopt;
  return TItemOwner{folder.st_uid, folder.st_gid};
}

namespace {
std::string FolderOf(const std::string& path) {
  std::string folder = ExtractFileDir(StripTrailingSlash(path));
  return folder.empty() ? "." : folder;
}
}  // namespace

std::optional<TItemOwner> NewItemOwnerBeside(const std::string& path) {
  const int saved = errno;
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<TItemOwner> owner;
  if (folder >= 0) {
    owner = NewItemOwnerIn(folder);
    ::close(folder);
  }
  errno = saved;
  return owner;
}

std::optional<TItemOwner> OwnerForNameAt(int folderFd, const std::string& name) {
  const int saved = errno;
  struct stat standing {};
  std::optional<TItemOwner> owner;
  if (::fstatat(folderFd, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(standing.st_mode) || S_ISLNK(standing.st_mode)))
    owner = TItemOwner{standing.st_uid, standing.st_gid};
  else
    owner = NewItemOwnerIn(folderFd);
  errno = saved;
  return owner;
}

bool LinkMayLeadTo(const struct stat& link, const struct stat& target) {
  return ::geteuid() != 0 || link.st_uid == 0 || target.st_uid == link.st_uid;
}

void GiveNewItemOwner(int fd, const std::string& path) {
  if (const std::optional<TItemOwner> owner = NewItemOwnerBeside(path)) KeepOwner(fd, *owner);
}

int OpenOwnFile(const std::string& path, int flags, mode_t mode) {
  const int opening = flags & ~(O_CREAT | O_EXCL);
  // Made here (O_EXCL) or found: only a file this call made changes hands,
  // so nothing that stood under the name, or took it meanwhile, is given away.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), opening | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      GiveNewItemOwner(fd, path);
      return fd;
    }
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
    fd = ::open(path.c_str(), opening, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two looks, or a link that leads nowhere: a link
    // is never followed to make a file where it points.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      errno = ENOENT;
      return -1;
    }
  }
  return -1;
}

bool MakeOwnFolder(const std::string& path, mode_t mode) {
  const std::string leaf = LeafName(path);
  const int parent = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  if (leaf.empty() || ::mkdirat(parent, leaf.c_str(), mode) != 0) {
    const int error = leaf.empty() ? EEXIST : errno;
    ::close(parent);
    errno = error;
    return false;
  }
  if (const std::optional<TItemOwner> owner = NewItemOwnerIn(parent)) {
    // The folder made a moment ago, by its name in the held parent: a link
    // another program put there since is not followed.
    const int made = ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made >= 0) {
      KeepOwner(made, *owner);
      ::close(made);
    }
  }
  ::close(parent);
  return true;
}

}  // namespace tarvon
