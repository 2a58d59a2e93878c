#include "SafeFileOps.h"

#include "AsideFolders.h"
#include "EntryMoves.h"

#include "Errors.h"
#include "FileIo.h"
#include "ParallelRun.h"
#include "RunLocks.h"
#include "RunMarks.h"
#include "StagedCopy.h"
#include "TreeFileCopier.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>
#include <set>
#include <tuple>
#include <utility>
#include <vector>


namespace tarvon {

using namespace staged;

namespace {

std::pair<dev_t, ino_t> Identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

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

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  struct stat sf {};
  if (::stat(folder.c_str(), &sf) != 0) return false;
  const auto isFolder = [&](const struct stat& st) { return st.st_dev == sf.st_dev && st.st_ino == sf.st_ino; };
  // Climb from the deepest existing ancestor of path up to the root, by
  // the path's text...
  std::string current = ExpandFileName(path);
  std::string deepest;
  for (;;) {
    struct stat sc {};
    if (::stat(current.c_str(), &sc) == 0) {
      if (isFolder(sc)) return true;
      if (deepest.empty() && S_ISDIR(sc.st_mode)) deepest = current;
    }
    if (current == "/" || current.empty()) break;
    current = ExtractFileDir(current);
  }
  if (deepest.empty()) return false;
  // ...and by the folders that really hold it: a link on the way leads into
  // another tree, whose folders the text never names (a copy into a link to
  // its own subfolder would fill the source with copies of itself).
  TFd at(::open(deepest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; at.Fd >= 0 && depth < 4096; ++depth) {
    struct stat here {}, parent {};
    if (::fstat(at.Fd, &here) != 0) return false;
    if (isFolder(here)) return true;
    TFd up(::openat(at.Fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up.Fd < 0 || ::fstat(up.Fd, &parent) != 0) return false;
    if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) return false;  // the root
    std::swap(at.Fd, up.Fd);
  }
  return false;
}

std::string FirstFolderThatIsNoFolder(const std::string& root, const std::string& path) {
  const std::string top = ExpandFileName(root);
  const std::string item = ExpandFileName(path);
  const std::string prefix = top == "/" ? "/" : top + "/";
  if (item.size() <= prefix.size() || item.compare(0, prefix.size(), prefix) != 0)
    throw EError(item + " does not lie inside " + top + ".");
  for (std::size_t slash = item.find('/', prefix.size()); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    const std::string folder = item.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) return "";  // nothing below it is there either
      throw EError("Cannot look at " + folder + ": " + Reason());
    }
    if (!S_ISDIR(st.st_mode)) return folder;
  }
  return "";
}

namespace {

bool Contains(const std::vector<std::pair<dev_t, ino_t>>& list, const std::pair<dev_t, ino_t>& identity) {
  return std::find(list.begin(), list.end(), identity) != list.end();
}

// The mode a copied folder is created with: never more open to others
// than the source while the copy fills it, and writable by its owner until
// FinishCopiedFolders gives it the exact mode.
mode_t FillingMode(mode_t mode) { return (mode & 0777) | S_IRWXU; }

struct TWalkState {
  std::vector<std::pair<dev_t, ino_t>> Path;  // the folders from the walk's source down to here
  std::set<std::pair<dev_t, ino_t>> Linked;   // the folders entered through a link so far
  TFolderRef Root;                            // the walk's target folder
  TTreeCopyWalkResult Result;
};

std::vector<std::pair<std::string, unsigned char>> ListFolder(const TFolderHandle& folder) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  const int fd = ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    throw EError("Cannot open folder " + folder.Path() + ": " + Reason());
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::move(name), entry->d_type);
  }
  ::closedir(dir);
  return entries;
}

// Copies the folder source (whose attributes sourceInfo holds) into target,
// both held; created: the walk made target.
void WalkLevel(const TFolderRef& source, const TFolderRef& target, const std::string& relative,
               const struct stat& sourceInfo, bool created, const TTreeCopyWalk& options, TWalkState& state) {
  using TLinks = TTreeCopyWalk::TLinks;
  if (created || options.FinishExistingFolders) {
    std::string unread;
    TAttributes attributes = CarriedAttributes(source->Fd(), &unread);
    if (!unread.empty()) throw EError("Cannot copy the folder " + source->Path() + ": " + unread + ".");
    state.Result.Folders.push_back({target->Path(), sourceInfo.st_mode & 07777, sourceInfo.st_atim,
                                    sourceInfo.st_mtim, state.Root, relative, std::move(attributes),
                                    sourceInfo.st_uid, sourceInfo.st_gid});
  }
  state.Path.push_back(Identity(sourceInfo));
  const auto entries = ListFolder(*source);
  const int from = source->Fd();
  for (const auto& [name, type] : entries) {
    if (options.Cancelled && options.Cancelled()) throw EError("Operation cancelled.");
    if (options.Excluded && options.Excluded(source->PathOf(name))) continue;
    const std::string below = relative.empty() ? name : relative + "/" + name;
    const bool follow = options.Links == TLinks::tlFollow;
    const auto onFile = [&] {
      if (options.OnFileAt) options.OnFileAt({source, name, follow}, {target, name}, below, created);
      else if (options.OnFile) options.OnFile(source->PathOf(name), target->PathOf(name), below, created);
    };
    // The listing's type spares a stat for the plain files that most trees are made of.
    if (type == DT_REG) {
      onFile();
      continue;
    }
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && options.SkipVanished) continue;
      throw EError("Cannot read " + source->PathOf(name) + ": " + Reason());
    }
    bool linked = false;
    if (S_ISLNK(st.st_mode)) {
      if (options.Links == TLinks::tlKeep) {
        CopyLinkAt({source, name}, {target, name}, options.ReplaceLinks, options.KeepEarlierLinks);
        if (options.OnLinkMade) options.OnLinkMade({target, name}, st, below);
        continue;
      }
      if (options.Links == TLinks::tlSkip) {
        ++state.Result.LinksLeftOut;
        continue;
      }
      if (::fstatat(from, name.c_str(), &st, 0) != 0) {
        ++state.Result.Skipped.DanglingLinks;
        continue;
      }
      linked = true;
    }
    if (S_ISDIR(st.st_mode)) {
      // The copy itself, where the target lies inside the source (reached
      // through a link): entering it would copy the copy without end.
      if (Contains(options.ExcludedFolders, Identity(st)) || Identity(st) == state.Root->Identity()) continue;
      // A linked folder is entered once per walk: links that lead to it again
      // (a loop, or a second route) would copy it again and again, doubling
      // with every level of such links.
      if (Contains(state.Path, Identity(st)) || (linked && state.Linked.count(Identity(st)) > 0)) {
        if (linked) ++state.Result.LinkedFoldersLeftOut;
        continue;
      }
      if (linked) state.Linked.insert(Identity(st));
      TFolderRef sourceChild;
      try {
        sourceChild = linked ? source->FollowedChild(name) : source->Child(name);
      } catch (const EError&) {
        struct stat gone {};
        if (options.SkipVanished && ::fstatat(from, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
          continue;
        throw;
      }
      bool made = false;
      TFolderRef targetChild = target->MakeChild(name, FillingMode(st.st_mode), &made);
      if (made && options.OnFolderMade) options.OnFolderMade(target, name, targetChild);
      WalkLevel(sourceChild, targetChild, below, st, made, options, state);
    } else if (S_ISREG(st.st_mode)) {
      onFile();
    } else if (options.SpecialsFail) {
      throw EError("Cannot copy the special file " + source->PathOf(name) + ".");
    } else {
      state.Result.Skipped.Count(st.st_mode);
    }
  }
  state.Path.pop_back();
}

bool ChangedBefore(const struct stat& st, const timespec& limit) {
  return st.st_ctim.tv_sec < limit.tv_sec ||
         (st.st_ctim.tv_sec == limit.tv_sec && st.st_ctim.tv_nsec < limit.tv_nsec);
}

// Removes the temporary siblings in folder of the targets named leaves (as
// bytes), changed before limit.
void RemovePartsIn(const std::string& folder, const std::set<std::string>& leaves, const timespec& limit) {
  if (leaves.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (IsPartName(name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  if (names.empty()) return;
  const std::size_t nameMax = FolderNameMax(folder);
  std::set<std::string> parts;
  for (const std::string& leaf : leaves) parts.insert(PartLeaf(leaf, nameMax));
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return;
  for (const std::string& name : names) {
    if (!parts.count(PartNameLeaf(name))) continue;
    struct stat st {};
    // Only a temporary that a run which has ended marked as its own: a
    // person's file of the same name stays, whatever its age.
    if (::fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && ChangedBefore(st, limit) &&
        IsDeadRunsFile(held, name))
      ::unlinkat(held, name.c_str(), 0);
  }
  ::close(held);
}

// The temporaries below target of the copy of the source folder: in each
// target folder those of the files its source folder holds.
void RemovePartsBelow(const std::string& source, const std::string& target, const timespec& limit, bool followLinks,
                      std::set<std::pair<dev_t, ino_t>>& entered) {
  DIR* dir = ::opendir(source.c_str());
  if (!dir) return;
  std::set<std::string> files;
  std::vector<std::pair<std::string, unsigned char>> others;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_REG) files.insert(std::move(name));
    else if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
      others.emplace_back(std::move(name), entry->d_type);
  }
  ::closedir(dir);
  std::vector<std::string> folders;
  for (const auto& [name, type] : others) {
    struct stat st {};
    const std::string from = JoinPath(source, name);
    if ((followLinks ? ::stat(from.c_str(), &st) : ::lstat(from.c_str(), &st)) != 0) continue;
    if (S_ISREG(st.st_mode)) files.insert(name);
    else if (S_ISDIR(st.st_mode) && entered.insert(Identity(st)).second) folders.push_back(name);
  }
  RemovePartsIn(target, files, limit);
  for (const std::string& name : folders) {
    const std::string to = JoinPath(target, name);
    // Nothing was copied below a target folder that does not exist, nor
    // through one that is a link (a copy never enters one).
    struct stat own {};
    if (::lstat(to.c_str(), &own) == 0 && S_ISDIR(own.st_mode))
      RemovePartsBelow(JoinPath(source, name), to, limit, followLinks, entered);
  }
}
}  // namespace

void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite, bool flush) {
  TStagedCopy staged = StageCopy(source, target, overwrite, false);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopyFileInPlaceOf(const std::string& source, const std::string& target, const TItemIdentity& chosen,
                           bool flush) {
  TStagedCopy staged = StageCopy(source, target, true, false, false, false, &chosen);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopyFileAt(const std::string& source, const TEntryAt& target, bool overwrite, bool flush,
                    const TItemIdentity* chosen) {
  TStagedCopy staged = StageCopyAt({nullptr, source, true}, target, overwrite, false, false, false, chosen);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopySteadyFile(const std::string& source, const std::string& target, bool flush) {
  TStagedCopy staged = StageCopy(source, target, true, true);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

TCopiedFileStamp CopyFileIntoStagingAt(const TSourceAt& source, const TEntryAt& target, bool steady) {
  TStagedCopy staged = StageCopyAt(source, target, false, steady, true);
  CloseStaged(staged, true);
  return {staged.Mode, staged.Modified};
}

void FlushFileSystemOf(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Fd < 0 || ::syncfs(fd.Fd) != 0) throw EError("Cannot write " + path + ": " + Reason());
}

std::vector<std::string> RemoveInterruptedCopies(const std::string& source, const std::string& target,
                                                 const timespec& changedBefore, bool followLinks) {
  // Temporaries on file systems that keep no mark are named by their runs' journals.
  RemoveDeadRunsJournaledFiles();
  // What a killed replacement had set aside goes back first, before anything
  // below looks at the name it had. Its record is gone once settled: an item
  // kept aside is named by no one but the caller.
  std::vector<std::string> kept = RestoreDeadRunsAsides();
  const std::string path = StripTrailingSlash(target);
  if (path.empty()) return kept;
  const std::string folder = ExtractFileDir(path);
  RemovePartsIn(folder.empty() ? "." : folder, {ExtractFileName(path)}, changedBefore);
  struct stat st {};
  if ((followLinks ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode))
    return kept;
  std::set<std::pair<dev_t, ino_t>> entered{Identity(st)};
  struct stat own {};
  if (::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode))
    RemovePartsBelow(source, path, changedBefore, followLinks, entered);
  return kept;
}

TSkippedEntries& TSkippedEntries::operator+=(const TSkippedEntries& other) {
  DanglingLinks += other.DanglingLinks;
  Fifos += other.Fifos;
  Sockets += other.Sockets;
  Devices += other.Devices;
  return *this;
}

void TSkippedEntries::Count(mode_t mode) {
  if (S_ISFIFO(mode)) ++Fifos;
  else if (S_ISSOCK(mode)) ++Sockets;
  else if (S_ISCHR(mode) || S_ISBLK(mode)) ++Devices;
}

TTreeCopyResult& TTreeCopyResult::operator+=(const TTreeCopyResult& other) {
  LinkedFoldersLeftOut += other.LinkedFoldersLeftOut;
  LinksLeftOut += other.LinksLeftOut;
  for (const std::string& named : other.LinksLeftOutNamed)
    if (LinksLeftOutNamed.size() < kNamedLinks) LinksLeftOutNamed.push_back(named);
  EntriesLeftOut += other.EntriesLeftOut;
  for (const std::string& named : other.EntriesLeftOutNamed)
    if (EntriesLeftOutNamed.size() < kNamedLinks) EntriesLeftOutNamed.push_back(named);
  EntriesRefused += other.EntriesRefused;
  for (const std::string& named : other.EntriesRefusedNamed)
    if (EntriesRefusedNamed.size() < kNamedLinks) EntriesRefusedNamed.push_back(named);
  Skipped += other.Skipped;
  AttributesNotKept += other.AttributesNotKept;
  if (AttributesNotKeptOn.empty()) AttributesNotKeptOn = other.AttributesNotKeptOn;
  return *this;
}

void TTreeCopyResult::LeaveOutLink(const std::string& path) {
  ++LinksLeftOut;
  if (LinksLeftOutNamed.size() < kNamedLinks) LinksLeftOutNamed.push_back(path);
}

void TTreeCopyResult::LeaveOutEntry(const std::string& name) {
  ++EntriesLeftOut;
  if (EntriesLeftOutNamed.size() < kNamedLinks) EntriesLeftOutNamed.push_back(name);
}

void TTreeCopyResult::RefuseEntry(const std::string& name) {
  ++EntriesRefused;
  if (EntriesRefusedNamed.size() < kNamedLinks) EntriesRefusedNamed.push_back(name);
}

bool IsEarlierCopy(const std::string& source, const std::string& target) {
  const std::string folder = ExtractFileDir(target);
  try {
    return IsEarlierCopyAt({nullptr, source, true},
                           {TFolderHandle::OpenChosen(folder.empty() ? "." : folder), ExtractFileName(target)});
  } catch (const EError&) {
    return false;  // no folder there, so no copy either
  }
}

bool IsEarlierCopyAt(const TSourceAt& source, const TEntryAt& target) {
  struct stat from {}, to {};
  return ::fstatat(target.Folder->Fd(), target.Name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(to.st_mode) &&
         ::fstatat(source.Folder ? source.Folder->Fd() : AT_FDCWD, source.Name.c_str(), &from,
                   source.Follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
         from.st_size == to.st_size && from.st_mtim.tv_sec == to.st_mtim.tv_sec &&
         from.st_mtim.tv_nsec == to.st_mtim.tv_nsec;
}

TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk) {
  struct stat st {};
  const bool vanished = ::stat(source.c_str(), &st) != 0;
  if (vanished && (errno != ENOENT || !walk.SkipVanished))
    throw EError("Cannot open folder " + source + ": " + Reason());
  // The target's folder is the one the person chose, or lies below it.
  const std::string path = StripTrailingSlash(target);
  const std::string parent = ExtractFileDir(path).empty() ? "." : ExtractFileDir(path);
  // The target may be TargetRoot itself (a run's own folder it holds, which
  // others may rename and replace by a link): the copy goes into that very
  // folder, never by its name.
  const bool intoRoot = walk.TargetRoot && path == StripTrailingSlash(walk.TargetRoot->Path());
  TFolderRef folder;
  if (intoRoot) {
    if (!walk.RootMayExist) throw ETargetExists(path);
  } else if (walk.TargetRoot) {
    folder = OpenFolderBelow(walk.TargetRoot, parent, true);
  } else {
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + Reason());
    folder = TFolderHandle::OpenChosen(parent);
  }
  const std::string leaf = ExtractFileName(path);
  if (vanished) {  // an empty copy
    if (folder) folder->MakeChild(leaf, 0755);
    return {};
  }
  TFolderRef from = walk.SourceIdentity ? TFolderHandle::OpenSame(source, *walk.SourceIdentity)
                                        : TFolderHandle::OpenChosen(source);
  if (walk.SourceIdentity && ::fstat(from->Fd(), &st) != 0)
    throw EError("Cannot open folder " + source + ": " + Reason());
  bool made = false;
  TFolderRef to;
  if (intoRoot) {
    to = walk.TargetRoot;
    if (walk.TargetIdentity && to->Identity() != *walk.TargetIdentity)
      throw EOverwriteTargetChanged(path, "another item took its name");
  } else if (walk.TargetIdentity) {
    // Only the folder the person chose: one put under its name since (a
    // folder moved away and another made) is someone else's.
    TItemIdentity chosen;
    chosen.Type = TItemIdentity::TType::Folder;
    std::tie(chosen.Device, chosen.Inode) = *walk.TargetIdentity;
    TItemIdentity now = ItemIdentityAt(folder->Fd(), leaf);
    if (now.Type == chosen.Type && now.Device == chosen.Device && now.Inode == chosen.Inode) {
      to = folder->Child(leaf);
      now = ItemIdentityAt(folder->Fd(), leaf);
    }
    if (!to || to->Identity() != *walk.TargetIdentity) throw EOverwriteTargetChanged(path, IdentityChange(chosen, now));
  } else if (walk.RootMayExist) {
    to = folder->MakeChild(leaf, FillingMode(st.st_mode), &made);
  } else {
    if (::mkdirat(folder->Fd(), leaf.c_str(), FillingMode(st.st_mode)) != 0) {
      if (errno == EEXIST) throw ETargetExists(path);
      throw EError("Cannot create folder " + path + ": " + Reason());
    }
    made = true;
    to = folder->Child(leaf);
  }
  if (made && walk.OnFolderMade) walk.OnFolderMade(folder, leaf, to);
  TWalkState state;
  state.Root = to;
  WalkLevel(from, to, "", st, made, walk, state);
  return std::move(state.Result);
}

std::string FinishCopiedFolders(const std::vector<TCopiedFolder>& folders) {
  std::string failure;
  const auto put = [&](int fd, const TCopiedFolder& folder) {
    const std::string why = PutAttributes(fd, folder.Attributes);
    if (!why.empty() && failure.empty()) failure = "Cannot copy the folder " + folder.Target + ": " + why + ".";
  };
  // The folders from a walk's root down to the last one finished, reused
  // by its siblings and parents.
  std::vector<std::pair<std::string, TFolderRef>> chain;
  const TFolderHandle* chainRoot = nullptr;
  // Deepest first: a folder's own times are set after nothing changes in it any more.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const timespec times[2] = {it->Accessed, it->Modified};
    if (!it->Root) {
      // Never through a link: one swapped in since the walk leads elsewhere.
      struct stat st {};
      if (::lstat(it->Target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      const TFd folder(::open(it->Target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.Fd >= 0) {
        if (it->Owner != static_cast<uid_t>(-1)) KeepOwner(folder.Fd, it->Owner, it->Group);
        put(folder.Fd, *it);
      }
      ::fchmodat(AT_FDCWD, it->Target.c_str(), it->Mode, AT_SYMLINK_NOFOLLOW);
      ::utimensat(AT_FDCWD, it->Target.c_str(), times, AT_SYMLINK_NOFOLLOW);
      continue;
    }
    if (chainRoot != it->Root.get()) {
      chain.assign(1, {"", it->Root});
      chainRoot = it->Root.get();
    }
    // Keep the part of the chain that leads to this folder, then open the rest.
    while (chain.size() > 1) {
      const std::string& known = chain.back().first;
      if (it->Relative.size() >= known.size() && it->Relative.compare(0, known.size(), known) == 0 &&
          (it->Relative.size() == known.size() || it->Relative[known.size()] == '/'))
        break;
      chain.pop_back();
    }
    try {
      while (chain.back().first.size() < it->Relative.size()) {
        const std::string& known = chain.back().first;
        const std::size_t begin = known.empty() ? 0 : known.size() + 1;
        std::size_t end = it->Relative.find('/', begin);
        if (end == std::string::npos) end = it->Relative.size();
        TFolderRef next = chain.back().second->Child(it->Relative.substr(begin, end - begin));
        chain.emplace_back(it->Relative.substr(0, end), std::move(next));
      }
    } catch (const EError&) {
      continue;  // no longer a folder of this copy's: left alone
    }
    const int fd = chain.back().second->Fd();
    if (it->Owner != static_cast<uid_t>(-1)) KeepOwner(fd, it->Owner, it->Group);
    put(fd, *it);
    ::fchmod(fd, it->Mode);
    ::futimens(fd, times);
  }
  return failure;
}

namespace {
// Makes to a hard link of first, a file this copy made. Where no link can be
// made (another file system below the target, a file system without them),
// to becomes a copy of first instead.
void LinkCopiedFile(const TEntryAt& first, const TEntryAt& to, const TCopyTargetRules& rules) {
  const int from = first.Folder->Fd(), at = to.Folder->Fd();
  if (::linkat(from, first.Name.c_str(), at, to.Name.c_str(), 0) == 0) return;
  if (errno == EEXIST) {
    struct stat a {}, b {};
    if (::fstatat(from, first.Name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(at, to.Name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return;
    if (!rules.Replace) throw ETargetExists(to.Path());
    if (S_ISDIR(b.st_mode)) throw EError("Cannot replace the folder " + to.Path() + " with a file.");
    // Under a temporary name beside the target first, then in place of the
    // item found there, as every replacement goes.
    const TItemIdentity found = ItemIdentityAt(at, to.Name);
    std::string temporary;
    TFd reserved(MakePartAt(to, temporary));
    ::unlinkat(at, temporary.c_str(), 0);
    if (::linkat(from, first.Name.c_str(), at, temporary.c_str(), 0) != 0)
      throw EError("Cannot create " + to.Path() + ": " + Reason());
    std::string why;
    try {
      why = PublishInPlaceOf(*to.Folder, temporary, to.Name, found);
    } catch (...) {
      ::unlinkat(at, temporary.c_str(), 0);
      throw;
    }
    if (why.empty()) return;
    ::unlinkat(at, temporary.c_str(), 0);
    throw EOverwriteTargetChanged(to.Path(), why);
  }
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
    throw EError("Cannot create " + to.Path() + ": " + Reason());
  TStagedCopy staged = StageCopyAt({first.Folder, first.Name, false}, to, rules.Replace, false);
  CloseStaged(staged, true);
  NameStaged(staged);
}
}  // namespace

namespace {

// A folder a copy made, in its parent: taken back, only while it is that
// very folder and empty, when a move's copy fails.
struct TMadeFolder {
  TFolderRef Parent;
  std::string Name;
  std::pair<dev_t, ino_t> Identity;
};

TTreeCopyResult CopyTreeOnce(const std::string& source, const std::string& target, const TTreeCopyProgress& progress,
                             std::vector<TMadeFolder>& made);

}  // namespace

TTreeCopyResult SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress) {
  std::vector<TMadeFolder> made;
  try {
    return CopyTreeOnce(source, target, progress, made);
  } catch (...) {
    // Deepest first, once the copy's own temporaries are gone.
    if (progress.ForMove)
      for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveIfStillAt(it->Parent->Fd(), it->Name, it->Identity.first, it->Identity.second);
    throw;
  }
}

namespace {

TTreeCopyResult CopyTreeOnce(const std::string& source, const std::string& target, const TTreeCopyProgress& progress,
                             std::vector<TMadeFolder>& made) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EError("Cannot open folder " + source + ".");
  if (IsInsideFolder(source, target))
    throw EError("Cannot copy a folder into itself: " + source + " -> " + target);
  const TCopyTargetRules& rules = progress.Target;
  TCopyBatch batch(progress.OnFile, progress.Durable);
  TTreeFileCopier copier(batch, !progress.ForMove, rules.Replace);
  TTreeCopyWalk walk;
  walk.FinishExistingFolders = progress.FinishExistingFolders;
  walk.ReplaceLinks = rules.Replace;
  walk.KeepEarlierLinks = rules.KeepEarlierCopies;
  // A folder that was free when the copy was planned and is taken now is
  // someone else's (perhaps a link to elsewhere): never merged into.
  walk.RootMayExist = rules.Replace || rules.KeepEarlierCopies;
  if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::Folder)
    walk.TargetIdentity = std::pair<dev_t, ino_t>{rules.Chosen.Device, rules.Chosen.Inode};
  walk.Links = progress.Links;
  walk.SpecialsFail = progress.ForMove;
  walk.SkipVanished = !progress.ForMove;
  walk.TargetRoot = progress.TargetRoot;
  if (progress.ForMove)
    walk.OnFolderMade = [&](const TFolderRef& parent, const std::string& name, const TFolderRef& folder) {
      made.push_back({parent, name, folder->Identity()});
    };
  walk.Cancelled = [&] {
    if (!progress.Cancelled || !progress.Cancelled()) return false;
    // What was copied before the cancel stays.
    copier.StopAndFinish();
    batch.Flush();
    return true;
  };
  // Hard links: the first name of a file is copied, the others become links
  // to that copy once it has its name.
  std::map<std::pair<dev_t, ino_t>, TEntryAt> firstCopies;
  std::vector<std::pair<TEntryAt, TEntryAt>> links;
  walk.OnFileAt = [&](const TSourceAt& from, const TEntryAt& to, const std::string&, bool newFolder) {
    if (progress.KeepHardLinks) {
      struct stat file {};
      if (::fstatat(from.Folder->Fd(), from.Name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
          file.st_nlink > 1) {
        const auto [first, isFirst] = firstCopies.emplace(Identity(file), to);
        if (!isFirst) {
          links.emplace_back(first->second, to);
          return;
        }
      }
    }
    if (!newFolder && !rules.Replace && rules.KeepEarlierCopies && IsEarlierCopyAt(from, to)) return;
    copier.Add(from, to, newFolder);
  };
  TTreeCopyWalkResult walked;
  try {
    walked = WalkTreeForCopy(source, target, walk);
  } catch (const EError&) {
    // The files met before the walk failed are copied as they would have
    // been one by one, and one of them that fails is the failure to report.
    copier.Finish();
    throw;
  }
  copier.Finish();
  batch.Flush();
  for (const auto& [first, to] : links) LinkCopiedFile(first, to, rules);
  if (!links.empty() && progress.Durable) FlushFileSystemOf(target);
  // A folder whose attributes the target could not take fails the copy, so
  // a move keeps its source.
  if (const std::string failure = FinishCopiedFolders(walked.Folders); !failure.empty()) throw EError(failure);
  TTreeCopyResult result;
  result.LinkedFoldersLeftOut = walked.LinkedFoldersLeftOut;
  result.LinksLeftOut = walked.LinksLeftOut;
  result.Skipped = walked.Skipped;
  return result;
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
