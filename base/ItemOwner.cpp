#include "ItemOwner.h"

#include "Errors.h"
#include "FileIo.h"

#include <cstdlib>
#include <deque>
#include <pwd.h>
#include <vector>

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

namespace {
std::string UserText(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user && user->pw_name ? std::string(user->pw_name) + " (" + std::to_string(uid) + ")" : std::to_string(uid);
}

std::vector<std::string> Segments(const std::string& text) {
  std::vector<std::string> segments;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) segments.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return segments;
}
}  // namespace

void RequireLinksOnTheWayMayLead(const std::string& path) {
  if (::geteuid() != 0 || path.empty()) return;
  std::string reached = "/";
  if (path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return;
    reached = cwd;
    std::free(cwd);
  }
  std::deque<std::string> rest;
  for (std::string& segment : Segments(path)) rest.push_back(std::move(segment));
  // As the system gives up on a loop of links, so does the walk: the open
  // that follows fails on its own.
  for (int links = 0; !rest.empty() && links <= 40;) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      reached = ExtractFileDir(reached);
      if (reached.empty()) reached = "/";
      continue;
    }
    const std::string here = JoinPath(reached, name);
    struct stat link {}, target {};
    if (::lstat(here.c_str(), &link) != 0) return;
    if (!S_ISLNK(link.st_mode)) {
      reached = here;
      continue;
    }
    ++links;
    std::string text;
    if (::stat(here.c_str(), &target) != 0 || !ReadLinkText(here, text)) return;
    if (!LinkMayLeadTo(link, target))
      throw EError("Cannot use " + path + ": the link " + here + " on its way, made by user " + UserText(link.st_uid) +
                   ", leads to " + ResolvedPath(here) + ", which belongs to user " + UserText(target.st_uid) +
                   "; run as root, the program follows a person's link only to that person's own items.");
    if (!text.empty() && text.front() == '/') reached = "/";
    const std::vector<std::string> inner = Segments(text);
    rest.insert(rest.begin(), inner.begin(), inner.end());
  }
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
