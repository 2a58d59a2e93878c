#include "SafeFileOps.h"

#include "Errors.h"
#include "FileIo.h"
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
#include <utility>
#include <vector>


namespace tarvon {

using namespace staged;

namespace {

std::pair<dev_t, ino_t> Identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

void RemoveInner(int parentFd, const std::string& name, const std::string& fullPath,
                 const TTreeRemoveProgress& progress) {
  if (progress.Cancelled && progress.Cancelled()) throw EError("Operation cancelled.");
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw EError("Cannot delete " + fullPath + ": " + Reason());
  }
  if (S_ISDIR(st.st_mode)) {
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

// Creates target for a copy of a folder with the given mode: never more open
// to others than the source while the copy fills it, and writable by its
// owner until FinishCopiedFolders gives it the exact mode. An existing
// folder is taken as it is (false): it keeps its own mode and times.
bool MakeCopiedFolder(const std::string& target, mode_t mode) {
  const mode_t filling = (mode & 0777) | S_IRWXU;
  if (::mkdir(target.c_str(), filling) == 0) return true;
  if (errno == ENOENT) {
    const std::string parent = ExtractFileDir(target);
    if (!parent.empty() && !ForceDirectories(parent)) throw EError("Cannot create folder " + target + ": " + Reason());
    if (::mkdir(target.c_str(), filling) == 0) return true;
  }
  if (errno == EEXIST && DirectoryExists(target)) return false;
  throw EError("Cannot create folder " + target + ": " + Reason());
}

struct TWalkState {
  std::vector<std::pair<dev_t, ino_t>> Path;  // the folders from the walk's source down to here
  std::set<std::pair<dev_t, ino_t>> Linked;   // the folders entered through a link so far
  TTreeCopyWalkResult Result;
};

void WalkLevel(const std::string& source, const std::string& target, const std::string& relative,
               const struct stat& sourceInfo, const TTreeCopyWalk& options, TWalkState& state) {
  using TLinks = TTreeCopyWalk::TLinks;
  const bool created = MakeCopiedFolder(target, sourceInfo.st_mode);
  if (created || options.FinishExistingFolders)
    state.Result.Folders.push_back({target, sourceInfo.st_mode & 07777, sourceInfo.st_atim, sourceInfo.st_mtim});
  state.Path.push_back(Identity(sourceInfo));
  DIR* dir = ::opendir(source.c_str());
  if (!dir) {
    if (errno == ENOENT && options.SkipVanished) return state.Path.pop_back();
    throw EError("Cannot open folder " + source + ": " + Reason());
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::move(name), entry->d_type);
  }
  ::closedir(dir);
  for (const auto& [name, type] : entries) {
    if (options.Cancelled && options.Cancelled()) throw EError("Operation cancelled.");
    const std::string from = JoinPath(source, name);
    if (options.Excluded && options.Excluded(from)) continue;
    const std::string to = JoinPath(target, name);
    const std::string below = relative.empty() ? name : relative + "/" + name;
    // The listing's type spares a stat for the plain files that most trees are made of.
    if (type == DT_REG) {
      if (options.OnFile) options.OnFile(from, to, below, created);
      continue;
    }
    struct stat st {};
    bool linked = false;
    if (options.Links == TLinks::tlKeep) {
      if (::lstat(from.c_str(), &st) != 0) throw EError("Cannot read " + from + ": " + Reason());
      if (S_ISLNK(st.st_mode)) {
        CopyLinkItself(from, to);
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) throw EError("Cannot copy the special file " + from + ".");
    } else if (options.Links == TLinks::tlSkip) {
      if (::lstat(from.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    } else {
      if (::stat(from.c_str(), &st) != 0) {
        // A dangling link is skipped in any case; an entry gone since the
        // listing only where vanishing sources are expected.
        if (type == DT_LNK || options.SkipVanished) continue;
        throw EError("Cannot open " + from + ": " + Reason());
      }
      struct stat own {};
      linked = type == DT_LNK || (type == DT_UNKNOWN && ::lstat(from.c_str(), &own) == 0 && S_ISLNK(own.st_mode));
    }
    if (S_ISDIR(st.st_mode)) {
      if (Contains(options.ExcludedFolders, Identity(st))) continue;
      // A linked folder is entered once per walk: links that lead to it again
      // (a loop, or a second route) would copy it again and again, doubling
      // with every level of such links.
      if (Contains(state.Path, Identity(st)) || (linked && state.Linked.count(Identity(st)) > 0)) {
        if (linked) ++state.Result.LinkedFoldersLeftOut;
        continue;
      }
      if (linked) state.Linked.insert(Identity(st));
      WalkLevel(from, to, below, st, options, state);
    } else if (S_ISREG(st.st_mode)) {
      if (options.OnFile) options.OnFile(from, to, below, created);
    }
  }
  state.Path.pop_back();
}

// The temporary siblings in folder of the names in leaves (of every name
// when leaves is null) and, with recurse, every temporary sibling in the
// folders below it (links not followed). Names are compared as bytes.
void RemoveLeftoversIn(const std::string& folder, const std::set<std::string>* leaves, bool recurse) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  const std::size_t suffix = std::char_traits<char>::length(kPartInfix) + kPartRandomLength;
  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recurse) RemoveLeftoversIn(path, nullptr, true);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !IsPartName(name)) continue;
    if (!leaves || leaves->count(name.substr(1, name.size() - 1 - suffix))) ::unlink(path.c_str());
  }
}
}  // namespace

void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite, bool flush) {
  TStagedCopy staged = StageCopy(source, target, overwrite, false);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopySteadyFile(const std::string& source, const std::string& target, bool flush) {
  TStagedCopy staged = StageCopy(source, target, true, true);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

TCopiedFileStamp CopyFileIntoStaging(const std::string& source, const std::string& target, bool steady) {
  TStagedCopy staged = StageCopy(source, target, false, steady, true);
  CloseStaged(staged, true);
  return {staged.Mode, staged.Modified};
}

void FlushFileSystemOf(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Fd < 0 || ::syncfs(fd.Fd) != 0) throw EError("Cannot write " + path + ": " + Reason());
}

void RemoveInterruptedCopies(const std::string& target) { RemoveInterruptedCopies(std::vector<std::string>{target}); }

void RemoveInterruptedCopies(const std::vector<std::string>& targets) {
  // Each folder is listed once, however many targets lie in it: a task of
  // many files in one folder would otherwise list it once per file.
  std::map<std::string, std::set<std::string>> leavesByFolder;
  for (const std::string& target : targets) {
    const std::string path = StripTrailingSlash(target);
    if (path.empty()) continue;
    const std::string dir = ExtractFileDir(path);
    leavesByFolder[dir.empty() ? "." : dir].insert(ExtractFileName(path));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveLeftoversIn(path, nullptr, true);
  }
  for (const auto& [folder, leaves] : leavesByFolder) RemoveLeftoversIn(folder, &leaves, false);
}

TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    if (errno != ENOENT || !walk.SkipVanished) throw EError("Cannot open folder " + source + ": " + Reason());
    if (!ForceDirectories(target)) throw EError("Cannot create folder " + target + ": " + Reason());
    return {};
  }
  TWalkState state;
  WalkLevel(source, target, "", st, walk, state);
  return std::move(state.Result);
}

void FinishCopiedFolders(const std::vector<TCopiedFolder>& folders) {
  // Deepest first: a folder's own times are set after nothing changes in it any more.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::chmod(it->Target.c_str(), it->Mode);
    const timespec times[2] = {it->Accessed, it->Modified};
    ::utimensat(AT_FDCWD, it->Target.c_str(), times, 0);
  }
}

TTreeCopyResult SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EError("Cannot open folder " + source + ".");
  if (IsInsideFolder(source, target))
    throw EError("Cannot copy a folder into itself: " + source + " -> " + target);
  TCopyBatch batch(progress.OnFile, progress.Durable);
  TTreeFileCopier copier(batch, !progress.KeepLinks);
  TTreeCopyWalk walk;
  walk.FinishExistingFolders = progress.FinishExistingFolders;
  walk.Links = progress.KeepLinks   ? TTreeCopyWalk::TLinks::tlKeep
               : progress.SkipLinks ? TTreeCopyWalk::TLinks::tlSkip
                                    : TTreeCopyWalk::TLinks::tlFollow;
  walk.Cancelled = [&] {
    if (!progress.Cancelled || !progress.Cancelled()) return false;
    // What was copied before the cancel stays.
    copier.StopAndFinish();
    batch.Flush();
    return true;
  };
  walk.OnFile = [&](const std::string& from, const std::string& to, const std::string&, bool newFolder) {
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
  FinishCopiedFolders(walked.Folders);
  return {walked.LinkedFoldersLeftOut};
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
