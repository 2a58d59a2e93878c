#include "TreeRemoval.h"

#include "Errors.h"
#include "FileIo.h"
#include "ParallelRun.h"
#include "RunLocks.h"
#include "StagedCopy.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

using namespace staged;

namespace {

// A file system mounted on a folder of the tree (a disk, a share, a bind
// mount of a folder elsewhere) is not the tree's: a delete never enters it,
// and stops there, having deleted nothing on it.
void RefuseMountRoot(int parentFd, const std::string& name, const std::string& fullPath) {
  if (IsMountRootAt(parentFd, name))
    throw EError("Cannot delete " + fullPath + ": another file system is mounted there; nothing on it was deleted.");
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
    RefuseMountRoot(parentFd, name, fullPath);
    // Root needs no access bits; for anyone else only their own folder's.
    if (progress.GrantOwnerAccess && ::geteuid() != 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
      ::fchmodat(parentFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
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
  } else {
    // A run's own mark it still locks is let go first (RunLocks.h).
    LetGoOfRunsLock(st.st_dev, st.st_ino);
    if (::unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT)
      throw EError("Cannot delete " + fullPath + ": " + Reason());
  }
  if (progress.OnRemoved) progress.OnRemoved(fullPath);
}

// SafeRemoveTree on several threads (TTreeRemoveProgress::Threads): the
// folders near the top are listed (by handle, never through a link) until
// they hold enough folders to share out; each entry found below them is
// then deleted whole by RemoveInner on one of the threads, and the listed
// folders last, deepest first. What lies right in the folder given, other
// than folders, goes only then: a delete stopped part-way (a kill) leaves
// the folder with its own files, such as the marker that names it as a
// run's work.
void RemoveInnerOnThreads(int parentFd, const std::string& name, const std::string& fullPath,
                          const TTreeRemoveProgress& progress) {
  std::mutex calls;
  TTreeRemoveProgress each;
  each.GrantOwnerAccess = progress.GrantOwnerAccess;
  if (progress.OnRemoved)
    each.OnRemoved = [&](const std::string& path) {
      const std::lock_guard<std::mutex> lock(calls);
      progress.OnRemoved(path);
    };
  if (progress.Cancelled)
    each.Cancelled = [&] {
      const std::lock_guard<std::mutex> lock(calls);
      return progress.Cancelled();
    };
  struct TEntry {
    int ParentFd;
    std::string Name, Path;
  };
  struct TListed {
    TEntry Entry;
    TFd Own;
  };
  constexpr std::size_t kEnoughToShare = 64;
  constexpr std::size_t kMostListed = 256;  // folders held open while their entries go
  std::deque<TListed> listed;
  std::vector<TEntry> jobs, last, level{{parentFd, name, fullPath}};
  while (!level.empty() && level.size() < kEnoughToShare && listed.size() < kMostListed) {
    std::vector<TEntry> next;
    for (TEntry& folder : level) {
      if (each.Cancelled && each.Cancelled()) throw EError("Operation cancelled.");
      struct stat st {};
      if (::fstatat(folder.ParentFd, folder.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        throw EError("Cannot delete " + folder.Path + ": " + Reason());
      }
      if (!S_ISDIR(st.st_mode)) {
        jobs.push_back(std::move(folder));
        continue;
      }
      RefuseMountRoot(folder.ParentFd, folder.Name, folder.Path);
      if (each.GrantOwnerAccess && ::geteuid() != 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(folder.ParentFd, folder.Name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
      TFd fd(::openat(folder.ParentFd, folder.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.Fd < 0) throw EError("Cannot delete " + folder.Path + ": " + Reason());
      DIR* dir = ::fdopendir(::dup(fd.Fd));
      if (!dir) throw EError("Cannot delete " + folder.Path + ": " + Reason());
      while (dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        // Folders are listed in turn; the rest (and what cannot say) are jobs.
        (entry->d_type == DT_DIR ? next : listed.empty() ? last : jobs)
            .push_back({fd.Fd, child, JoinPath(folder.Path, child)});
      }
      ::closedir(dir);
      listed.push_back({std::move(folder), std::move(fd)});
    }
    level = std::move(next);
  }
  jobs.insert(jobs.end(), std::make_move_iterator(level.begin()), std::make_move_iterator(level.end()));

  std::atomic<std::size_t> taken{0};
  std::atomic<bool> failed{false};
  std::vector<std::function<void()>> threads(std::min<std::size_t>(progress.Threads, jobs.size()), [&] {
    for (std::size_t i; !failed && (i = taken++) < jobs.size();) {
      try {
        RemoveInner(jobs[i].ParentFd, jobs[i].Name, jobs[i].Path, each);
      } catch (...) {
        failed = true;
        throw;
      }
    }
  });
  RunInParallel(threads);
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    if (std::next(it) == listed.rend())
      for (const TEntry& entry : last) RemoveInner(entry.ParentFd, entry.Name, entry.Path, each);
    if (each.Cancelled && each.Cancelled()) throw EError("Operation cancelled.");
    const TEntry& folder = it->Entry;
    if (::unlinkat(folder.ParentFd, folder.Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      throw EError("Cannot delete " + folder.Path + ": " + Reason());
    if (each.OnRemoved) each.OnRemoved(folder.Path);
  }
}

}  // namespace

namespace {

// The removal of name in the held folder parentFd (fullPath names it in
// messages), as progress asks: only while it is the item expected, on
// threads where asked.
void RemoveEntryAt(int parentFd, const std::string& name, const std::string& fullPath,
                   const TTreeRemoveProgress& progress) {
  if (progress.Expected) {
    const TItemIdentity now = ItemIdentityAt(parentFd, name);
    if (!now.Exists()) return;
    RequireUnchangedForDelete(fullPath, *progress.Expected, now);
  }
  if (progress.Threads > 1)
    RemoveInnerOnThreads(parentFd, name, fullPath, progress);
  else
    RemoveInner(parentFd, name, fullPath, progress);
}

}  // namespace

void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress) {
  std::string full = StripTrailingSlash(path);
  if (full.empty() || full == "/") throw EError("Refusing to delete " + path + ".");
  std::string parent = ExtractFileDir(full);
  if (parent.empty()) parent = ".";
  const TFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.Fd < 0) {
    if (errno == ENOENT) return;
    throw EError("Cannot delete " + path + ": " + Reason());
  }
  RemoveEntryAt(parentFd.Fd, ExtractFileName(full), full, progress);
}

void SafeRemoveTreeAt(const TFolderRef& folder, const std::string& name, const TTreeRemoveProgress& progress) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw EError("Refusing to delete " + folder->PathOf(name) + ".");
  RemoveEntryAt(folder->Fd(), name, folder->PathOf(name), progress);
}

bool SafeRemoveBelow(const std::string& folder, const std::string& path, const TTreeRemoveProgress& progress) {
  const std::string top = StripTrailingSlash(folder);
  const std::string full = StripTrailingSlash(path);
  const std::string prefix = top == "/" ? "/" : top + "/";
  if (top.empty() || full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string name = ExtractFileName(full);
  if (name.empty() || name == "." || name == "..") return false;
  // The text says "inside"; the handles make it so: a folder on the way that
  // someone made a link (to a person's home, say) is never entered.
  const TFolderRef parent = OpenFolderBelow(TFolderHandle::OpenChosen(top), ExtractFileDir(full), false);
  RemoveEntryAt(parent->Fd(), name, full, progress);
  return true;
}

}  // namespace tarvon
