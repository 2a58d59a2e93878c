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

// Whether the folder at target, which the walk did not create, is a link:
// the walk then reaches it, and all below it, through a link.
bool IsLinkedFolder(const std::string& target) {
  struct stat st {};
  return ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void CountSkipped(const struct stat& st, TSkippedEntries& skipped) {
  if (S_ISFIFO(st.st_mode)) ++skipped.Fifos;
  else if (S_ISSOCK(st.st_mode)) ++skipped.Sockets;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ++skipped.Devices;
}

// throughLink: the walk reached target's folder through a link.
void WalkLevel(const std::string& source, const std::string& target, const std::string& relative,
               const struct stat& sourceInfo, const TTreeCopyWalk& options, TWalkState& state, bool throughLink) {
  using TLinks = TTreeCopyWalk::TLinks;
  const bool created = MakeCopiedFolder(target, sourceInfo.st_mode);
  // A folder found there through a link belongs to whoever made the link: the
  // copy writes into it but never changes its mode or times.
  throughLink = throughLink || (!created && IsLinkedFolder(target));
  if (created || (options.FinishExistingFolders && !throughLink))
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
        CopyLinkItself(from, to, options.ReplaceLinks);
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) throw EError("Cannot copy the special file " + from + ".");
    } else if (options.Links == TLinks::tlSkip) {
      if (::lstat(from.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    } else {
      if (::stat(from.c_str(), &st) != 0) {
        // A dangling link is skipped in any case (and counted); an entry gone
        // since the listing only where vanishing sources are expected.
        struct stat own {};
        if ((type == DT_LNK || type == DT_UNKNOWN) && ::lstat(from.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
          ++state.Result.Skipped.DanglingLinks;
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
      WalkLevel(from, to, below, st, options, state, throughLink);
    } else if (S_ISREG(st.st_mode)) {
      if (options.OnFile) options.OnFile(from, to, below, created);
    } else {
      CountSkipped(st, state.Result.Skipped);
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
  for (const std::string& name : names) {
    if (!parts.count(PartNameLeaf(name))) continue;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ChangedBefore(st, limit)) ::unlink(path.c_str());
  }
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
    // Nothing was copied below a target folder that does not exist.
    if (DirectoryExists(to)) RemovePartsBelow(JoinPath(source, name), to, limit, followLinks, entered);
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

void RemoveInterruptedCopies(const std::string& source, const std::string& target, const timespec& changedBefore,
                             bool followLinks) {
  const std::string path = StripTrailingSlash(target);
  if (path.empty()) return;
  const std::string folder = ExtractFileDir(path);
  RemovePartsIn(folder.empty() ? "." : folder, {ExtractFileName(path)}, changedBefore);
  struct stat st {};
  if ((followLinks ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode)) return;
  std::set<std::pair<dev_t, ino_t>> entered{Identity(st)};
  if (DirectoryExists(path)) RemovePartsBelow(source, path, changedBefore, followLinks, entered);
}

TSkippedEntries& TSkippedEntries::operator+=(const TSkippedEntries& other) {
  DanglingLinks += other.DanglingLinks;
  Fifos += other.Fifos;
  Sockets += other.Sockets;
  Devices += other.Devices;
  return *this;
}

TTreeCopyResult& TTreeCopyResult::operator+=(const TTreeCopyResult& other) {
  LinkedFoldersLeftOut += other.LinkedFoldersLeftOut;
  Skipped += other.Skipped;
  return *this;
}

bool IsEarlierCopy(const std::string& source, const std::string& target) {
  struct stat from {}, to {};
  return ::lstat(target.c_str(), &to) == 0 && S_ISREG(to.st_mode) && ::stat(source.c_str(), &from) == 0 &&
         from.st_size == to.st_size && from.st_mtim.tv_sec == to.st_mtim.tv_sec &&
         from.st_mtim.tv_nsec == to.st_mtim.tv_nsec;
}

TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    if (errno != ENOENT || !walk.SkipVanished) throw EError("Cannot open folder " + source + ": " + Reason());
    if (!ForceDirectories(target)) throw EError("Cannot create folder " + target + ": " + Reason());
    return {};
  }
  TWalkState state;
  WalkLevel(source, target, "", st, walk, state, false);
  return std::move(state.Result);
}

void FinishCopiedFolders(const std::vector<TCopiedFolder>& folders) {
  // Deepest first: a folder's own times are set after nothing changes in it any more.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    // Never through a link: one swapped in since the walk leads elsewhere.
    struct stat st {};
    if (::lstat(it->Target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ::fchmodat(AT_FDCWD, it->Target.c_str(), it->Mode, AT_SYMLINK_NOFOLLOW);
    const timespec times[2] = {it->Accessed, it->Modified};
    ::utimensat(AT_FDCWD, it->Target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

namespace {
// Makes to a hard link of first, a file this copy made. Where no link can be
// made (another file system below the target, a file system without them),
// to becomes a copy of first instead.
void LinkCopiedFile(const std::string& first, const std::string& to, const TCopyTargetRules& rules) {
  if (::link(first.c_str(), to.c_str()) == 0) return;
  if (errno == EEXIST) {
    if (IsSameFile(first, to)) return;
    if (!rules.Replace) throw ETargetExists(to);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw EError("Cannot replace the folder " + to + " with a file.");
    // Under a temporary name beside the target first, then over it, as every
    // replacement goes.
    std::string temporary = PartTemplate(to);
    TFd reserved(::mkstemp(temporary.data()));
    if (reserved.Fd < 0) throw EError("Cannot create " + to + ": " + Reason());
    ::unlink(temporary.c_str());
    if (::link(first.c_str(), temporary.c_str()) == 0) {
      if (::rename(temporary.c_str(), to.c_str()) == 0) return;
      ::unlink(temporary.c_str());
    }
    throw EError("Cannot create " + to + ": " + Reason());
  }
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
    throw EError("Cannot create " + to + ": " + Reason());
  SafeCopyFile(first, to, rules.Replace, false);
}
}  // namespace

TTreeCopyResult SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EError("Cannot open folder " + source + ".");
  if (IsInsideFolder(source, target))
    throw EError("Cannot copy a folder into itself: " + source + " -> " + target);
  const TCopyTargetRules& rules = progress.Target;
  TCopyBatch batch(progress.OnFile, progress.Durable);
  TTreeFileCopier copier(batch, !progress.KeepLinks, rules.Replace);
  TTreeCopyWalk walk;
  walk.FinishExistingFolders = progress.FinishExistingFolders;
  walk.ReplaceLinks = rules.Replace;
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
  // Hard links: the first name of a file is copied, the others become links
  // to that copy once it has its name.
  std::map<std::pair<dev_t, ino_t>, std::string> firstCopies;
  std::vector<std::pair<std::string, std::string>> links;
  walk.OnFile = [&](const std::string& from, const std::string& to, const std::string&, bool newFolder) {
    if (progress.KeepHardLinks) {
      struct stat file {};
      if (::lstat(from.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink > 1) {
        const auto [first, isFirst] = firstCopies.emplace(Identity(file), to);
        if (!isFirst) {
          links.emplace_back(first->second, to);
          return;
        }
      }
    }
    if (!newFolder && !rules.Replace && rules.KeepEarlierCopies && IsEarlierCopy(from, to)) return;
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
  FinishCopiedFolders(walked.Folders);
  return {walked.LinkedFoldersLeftOut, walked.Skipped};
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
