#include "SafeFileOps.h"

#include "Errors.h"
#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

namespace {

std::string Reason() { return std::strerror(errno); }

struct TFd {
  int Fd = -1;
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

void CopyBytes(int in, int out, const std::string& source) {
  bool useRange = true;
  char buffer[1 << 16];
  for (;;) {
    if (useRange) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
        useRange = false;
        continue;
      }
      throw EError("Cannot copy " + source + ": " + Reason());
    }
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EError("Cannot read " + source + ": " + Reason());
    }
    const char* p = buffer;
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw EError("Cannot write a copy of " + source + ": " + Reason());
      }
      p += w;
      n -= w;
    }
  }
}

std::pair<dev_t, ino_t> Identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

void CopyTreeInner(const std::string& source, const std::string& target, std::vector<std::pair<dev_t, ino_t>>& walk,
                   const TTreeCopyProgress& progress, std::uint64_t& total) {
  if (!ForceDirectories(target)) throw EError("Cannot create folder " + target + ": " + Reason());
  DIR* dir = ::opendir(source.c_str());
  if (!dir) throw EError("Cannot open folder " + source + ": " + Reason());
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (progress.Cancelled && progress.Cancelled()) throw EError("Operation cancelled.");
    std::string from = JoinPath(source, name);
    std::string to = JoinPath(target, name);
    struct stat st {};
    if (progress.KeepLinks) {
      if (::lstat(from.c_str(), &st) != 0) throw EError("Cannot read " + from + ": " + Reason());
      if (S_ISLNK(st.st_mode)) {
        std::string link(4096, '\0');
        const ssize_t length = ::readlink(from.c_str(), link.data(), link.size());
        if (length < 0) throw EError("Cannot read the link " + from + ": " + Reason());
        link.resize(static_cast<std::size_t>(length));
        struct stat old {};
        if (::lstat(to.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) ::unlink(to.c_str());
        if (::symlink(link.c_str(), to.c_str()) != 0) throw EError("Cannot create the link " + to + ": " + Reason());
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) throw EError("Cannot copy the special file " + from + ".");
    } else if (progress.SkipLinks) {
      if (::lstat(from.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    } else if (::stat(from.c_str(), &st) != 0) {
      continue;  // dangling link or vanished entry
    }
    if (S_ISDIR(st.st_mode)) {
      bool onPath = false;
      for (const auto& id : walk) onPath = onPath || id == Identity(st);
      if (onPath) continue;
      walk.push_back(Identity(st));
      CopyTreeInner(from, to, walk, progress, total);
      walk.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      SafeCopyFile(from, to, true);
      total += static_cast<std::uint64_t>(st.st_size);
      if (progress.OnFile) progress.OnFile(from, total);
    }
  }
}

void RemoveInner(int parentFd, const std::string& name, const std::string& fullPath,
                 const TTreeRemoveProgress& progress) {
  if (progress.Cancelled && progress.Cancelled()) throw EError("Operation cancelled.");
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw EError("Cannot delete " + fullPath + ": " + Reason());
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw EError("Cannot delete " + fullPath + ": " + Reason());
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      throw EError("Cannot delete " + fullPath + ": " + Reason());
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(std::move(child));
    }
    try {
      for (const std::string& child : names) RemoveInner(::dirfd(dir), child, JoinPath(fullPath, child), progress);
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      throw EError("Cannot delete " + fullPath + ": " + Reason());
  } else if (::unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    throw EError("Cannot delete " + fullPath + ": " + Reason());
  }
  if (progress.OnRemoved) progress.OnRemoved(fullPath);
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  struct stat sf {};
  if (::stat(folder.c_str(), &sf) != 0) return false;
  // Climb from the deepest existing ancestor of path up to the root.
  std::string current = ExpandFileName(path);
  for (;;) {
    struct stat sc {};
    if (::stat(current.c_str(), &sc) == 0 && sc.st_dev == sf.st_dev && sc.st_ino == sf.st_ino) return true;
    if (current == "/" || current.empty()) return false;
    current = ExtractFileDir(current);
  }
}

namespace {
// Finishes a copy into out: bytes, then the source's mode and times, then close.
void WriteCopy(int in, TFd& out, const struct stat& st, const std::string& source, const std::string& target) {
  CopyBytes(in, out.Fd, source);
  ::fchmod(out.Fd, st.st_mode & 07777);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.Fd, times);
  int fd = out.Fd;
  out.Fd = -1;
  if (::close(fd) != 0) throw EError("Cannot write " + target + ": " + Reason());
}
}  // namespace

void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for
  // the regular files that are all we copy.
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.Fd < 0) throw EError("Cannot open " + source + ": " + Reason());
  struct stat st {};
  if (::fstat(in.Fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EError("Not a regular file: " + source);
  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
    throw EError("Cannot copy a file onto itself: " + source);
  if (exists && !overwrite) throw EError("The target already exists: " + target);

  if (!exists) {
    // Nothing to protect: write the new file under its own name (O_EXCL, so a
    // file that appeared meanwhile is never touched) and remove it on failure.
    TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.Fd >= 0) {
      try {
        WriteCopy(in.Fd, out, st, source, target);
      } catch (...) {
        ::unlink(target.c_str());
        throw;
      }
      return;
    }
    if (errno != EEXIST) throw EError("Cannot write " + target + ": " + Reason());
    if (!overwrite) throw EError("The target already exists: " + target);
    if (IsSameFile(source, target)) throw EError("Cannot copy a file onto itself: " + source);
  }

  // An existing file is replaced only by a complete copy: temporary sibling, then rename.
  std::string dir = ExtractFileDir(target);
  std::string tmp = JoinPath(dir.empty() ? "." : dir, "." + ExtractFileName(target) + ".part-XXXXXX");
  TFd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (out.Fd < 0) throw EError("Cannot write " + target + ": " + Reason());
  try {
    WriteCopy(in.Fd, out, st, source, target);
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw EError("Cannot write " + target + ": " + Reason());
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

void SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EError("Cannot open folder " + source + ".");
  if (IsInsideFolder(source, target))
    throw EError("Cannot copy a folder into itself: " + source + " -> " + target);
  std::vector<std::pair<dev_t, ino_t>> walk {Identity(st)};
  std::uint64_t total = 0;
  CopyTreeInner(source, target, walk, progress, total);
}

void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress) {
  std::string full = StripTrailingSlash(path);
  if (full.empty() || full == "/") throw EError("Refusing to delete " + path + ".");
  std::string parent = ExtractFileDir(full);
  if (parent.empty()) parent = ".";
  int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    if (errno == ENOENT) return;
    throw EError("Cannot delete " + path + ": " + Reason());
  }
  try {
    RemoveInner(parentFd, ExtractFileName(full), full, progress);
  } catch (...) {
    ::close(parentFd);
    throw;
  }
  ::close(parentFd);
}

}  // namespace tarvon
