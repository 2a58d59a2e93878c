#include "SafeFileOps.h"

#include "Errors.h"
#include "FileIo.h"

#include <algorithm>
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
#include <map>
#include <set>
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
  TFd(TFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd& operator=(TFd&&) = delete;
};

// Copies the bytes from..to of in to the same offsets of out
// (copy_file_range where the file systems allow it). Ends early at the end
// of in, which a live file may reach sooner than expected; returns where the
// copy ended.
off_t CopyRange(int in, int out, off_t from, off_t to, bool& useRange, const std::string& source) {
  char buffer[1 << 16];
  off_t at = from;
  while (at < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - at, 1 << 30));
    if (useRange) {
      loff_t inAt = at, outAt = at;
      const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
      if (n > 0) {
        at += n;
        continue;
      }
      if (n == 0) return at;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) {
        useRange = false;
        continue;
      }
      throw EError("Cannot copy " + source + ": " + Reason());
    }
    const ssize_t n = ::pread(in, buffer, std::min(want, sizeof buffer), at);
    if (n == 0) return at;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EError("Cannot read " + source + ": " + Reason());
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw EError("Cannot write a copy of " + source + ": " + Reason());
      }
      done += w;
    }
    at += n;
  }
  return at;
}

// Copies the file in to the empty out. Only the data is copied: the holes
// of a sparse file stay holes, so a mostly empty disk image neither fills
// the disk nor takes the time of its full length. A file system that cannot
// tell data from holes is copied whole.
void CopyBytes(int in, int out, const std::string& source) {
  bool useRange = true;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) {
        if (errno != EINVAL && errno != EOPNOTSUPP) throw EError("Cannot read " + source + ": " + Reason());
        CopyRange(in, out, at, std::numeric_limits<off_t>::max(), useRange, source);
        return;
      }
      // Nothing but a hole from here to the end: the length makes it.
      struct stat st {};
      if (::fstat(in, &st) != 0) throw EError("Cannot read " + source + ": " + Reason());
      if (st.st_size > at && ::ftruncate(out, st.st_size) != 0)
        throw EError("Cannot write a copy of " + source + ": " + Reason());
      return;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = std::numeric_limits<off_t>::max();
    at = CopyRange(in, out, data, hole, useRange, source);
    if (at < hole) return;  // the file ended sooner than it did when asked
  }
}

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
// The temporary sibling a copy is written under: hidden, in the target's
// folder (so the final rename stays within one file system), and named by
// mkstemp so no other process can guess or take it.
constexpr const char* kPartInfix = ".part-";
constexpr std::size_t kPartRandomLength = 6;

std::string PartTemplate(const std::string& target) {
  const std::string dir = ExtractFileDir(target);
  return JoinPath(dir.empty() ? "." : dir, "." + ExtractFileName(target) + kPartInfix + "XXXXXX");
}

bool IsPartName(const std::string& name) {
  const std::size_t infix = std::char_traits<char>::length(kPartInfix);
  if (name.size() < 2 + infix + kPartRandomLength || name[0] != '.') return false;
  const std::size_t random = name.size() - kPartRandomLength;
  if (name.compare(random - infix, infix, kPartInfix) != 0) return false;
  for (std::size_t i = random; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The bytes, mode and times of a copy under its temporary name, not yet
// known to be on the disk nor named as the target.
struct TStagedCopy {
  TFd Out;
  std::string Temporary;
  std::string Target;
  bool Replace = false;  // the target existed and was agreed to be replaced
  std::uint64_t Size = 0;
};

// A copy of a file that someone writes while it is read may hold parts of
// two generations. Size, modification time and change time (to the
// nanosecond) are compared before and after the read; the change time moves
// with every write, even one that restores the modification time. But the
// file system stamps those times from the coarse clock, which advances in
// ticks (several milliseconds, more on a busy machine): a write in the tick
// of the stamp already there leaves the stamps as they were. And a writer
// that stops for a moment in the middle of rewriting a file leaves a mix of
// two generations on the disk itself, which stamps cannot tell from a whole
// file. So a file is read only once it has been left alone for a while (by
// the coarse clock, so every later write stamps a later time).
constexpr int kSteadyAttempts = 5;
constexpr long long kQuietNanoseconds = 100'000'000;
constexpr int kQuietWaits = 20;

long long Nanoseconds(const timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

long long CoarseNow() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}

bool SameStamps(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) && Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

// How much longer the file must be left alone, judged by clock (the coarse
// clock read before the file was looked at); 0 when it has been quiet long
// enough. A change time ahead of the clock by more than a second comes from
// a clock that is not ours (a network file system's server): only the
// stamps judge then.
long long QuietStillNeeded(const struct stat& st, long long clock) {
  const long long changed = Nanoseconds(st.st_ctim);
  if (changed >= clock + 1'000'000'000LL || changed + kQuietNanoseconds < clock) return 0;
  return changed + kQuietNanoseconds - clock + 1;
}

// direct: the bytes go to target itself (a free name in a staging folder),
// not to a temporary sibling; Temporary then names target.
TStagedCopy StageCopy(const std::string& source, const std::string& target, bool overwrite, bool steady,
                      bool direct = false) {
  int quietWaits = 0;
  for (int attempt = 1;; ++attempt) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for
    // the regular files that are all we copy.
    TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.Fd < 0) throw EError("Cannot open " + source + ": " + Reason());
    const long long clock = CoarseNow();
    struct stat st {};
    if (::fstat(in.Fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EError("Not a regular file: " + source);
    struct stat existing {};
    const bool exists = !direct && ::stat(target.c_str(), &existing) == 0;
    if (exists && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)
      throw EError("Cannot copy a file onto itself: " + source);
    if (exists && !overwrite) throw EError("The target already exists: " + target);
    const auto notSteady = [&] {
      return EError("The file was being written all the while it was copied, so no whole copy of it could be made: " +
                    source);
    };
    if (const long long wait = steady ? QuietStillNeeded(st, clock) : 0; wait > 0) {
      // Just written: looked at again once it has been left alone long enough.
      // Waiting is not a failed read, so it does not use up the attempts; on a
      // busy machine the coarse clock can need a few turns to pass the rest.
      // A file written again and again is still refused once the waits add up.
      if (++quietWaits > kQuietWaits) throw notSteady();
      ::usleep(static_cast<useconds_t>(wait / 1000 + 1000));
      --attempt;
      continue;
    }

    // Both ways the bytes go to a temporary sibling first, so the target's name
    // never stands for a partial copy, even when the process is killed.
    std::string tmp = direct ? target : PartTemplate(target);
    TStagedCopy staged{TFd(direct ? ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                  : ::mkostemp(tmp.data(), O_CLOEXEC)),
                       tmp, target, exists, static_cast<std::uint64_t>(st.st_size)};
    if (staged.Out.Fd < 0) throw EError("Cannot write " + target + ": " + Reason());
    try {
      CopyBytes(in.Fd, staged.Out.Fd, source);
      if (steady) {
        struct stat after {};
        if (::fstat(in.Fd, &after) != 0) throw EError("Cannot read " + source + ": " + Reason());
        if (!SameStamps(st, after)) {
          // Written while it was read: a longer rest each time.
          if (attempt >= kSteadyAttempts) throw notSteady();
          ::unlink(tmp.c_str());
          ::usleep(20000u << (attempt - 1));
          continue;
        }
      }
      ::fchmod(staged.Out.Fd, st.st_mode & 07777);
      timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(staged.Out.Fd, times);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
    return staged;
  }
}

// Gives the finished temporary file its final name unless that name is taken
// by now. File systems that refuse RENAME_NOREPLACE get link and unlink,
// which refuse an existing name as well; only where neither exists is the
// name checked before an ordinary rename.
void PublishWithoutReplacing(const std::string& tmp, const std::string& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw EError("The target already exists: " + target);
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    throw EError("Cannot write " + target + ": " + Reason());
  if (::link(tmp.c_str(), target.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return;
  }
  if (errno == EEXIST) throw EError("The target already exists: " + target);
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
    throw EError("Cannot write " + target + ": " + Reason());
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) throw EError("The target already exists: " + target);
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw EError("Cannot write " + target + ": " + Reason());
}

// Closes the staged copy, after flushing it unless flushed says that the
// caller flushes it otherwise. On failure the temporary is removed.
void CloseStaged(TStagedCopy& staged, bool flushed) {
  try {
    if (!flushed && ::fsync(staged.Out.Fd) != 0 && errno != EINVAL && errno != EROFS)
      throw EError("Cannot write " + staged.Target + ": " + Reason());
    const int fd = std::exchange(staged.Out.Fd, -1);
    if (::close(fd) != 0) throw EError("Cannot write " + staged.Target + ": " + Reason());
  } catch (...) {
    ::unlink(staged.Temporary.c_str());
    throw;
  }
}

// Gives a closed, flushed copy its name. A new target takes the name only
// while it is free: a file that appeared meanwhile is someone else's and is
// never replaced. An existing one was agreed to be replaced and is, whole, by
// the rename. On failure the temporary is removed.
void NameStaged(const TStagedCopy& staged) {
  try {
    if (!staged.Replace) PublishWithoutReplacing(staged.Temporary, staged.Target);
    else if (::rename(staged.Temporary.c_str(), staged.Target.c_str()) != 0)
      throw EError("Cannot write " + staged.Target + ": " + Reason());
  } catch (...) {
    ::unlink(staged.Temporary.c_str());
    throw;
  }
}

// Many copies for the price of few waits on the disk: each file is staged,
// its write-back started and closed at once; every few thousand files (and
// at Flush) one sync of the file system makes them all durable, and then
// they are named in order, each named file reported. A batch dropped before
// its Flush removes the temporaries it still holds.
class TCopyBatch {
public:
  TCopyBatch(std::function<void(const std::string&, std::uint64_t)> onNamed, bool durable)
      : FOnNamed(std::move(onNamed)), FDurable(durable) {}
  ~TCopyBatch() {
    for (std::size_t i = FNext; i < FStaged.size(); ++i) ::unlink(FStaged[i].Temporary.c_str());
  }
  TCopyBatch(const TCopyBatch&) = delete;
  TCopyBatch& operator=(const TCopyBatch&) = delete;

  // Copies source to target, replacing an existing target.
  void Add(const std::string& source, const std::string& target) {
    TStagedCopy staged = StageCopy(source, target, true, false);
    if (!FDurable) {
      CloseStaged(staged, true);
      NameStaged(staged);
      FTotal += staged.Size;
      if (FOnNamed) FOnNamed(source, FTotal);
      return;
    }
    ::sync_file_range(staged.Out.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (FSyncFd.Fd < 0) FSyncFd.Fd = ::fcntl(staged.Out.Fd, F_DUPFD_CLOEXEC, 0);
    CloseStaged(staged, true);
    FBytes += staged.Size;
    FStaged.push_back(std::move(staged));
    FSources.push_back(source);
    if (FStaged.size() >= kMaxFiles || FBytes >= kMaxBytes) Flush();
  }

  void Flush() {
    if (FStaged.empty()) return;
    if (::syncfs(FSyncFd.Fd) != 0) throw EError("Cannot write " + FStaged.front().Target + ": " + Reason());
    while (FNext < FStaged.size()) {
      NameStaged(FStaged[FNext]);
      FTotal += FStaged[FNext].Size;
      const std::string& source = FSources[FNext++];
      if (FOnNamed) FOnNamed(source, FTotal);
    }
    FStaged.clear();
    FSources.clear();
    FNext = 0;
    FBytes = 0;
    ::close(std::exchange(FSyncFd.Fd, -1));
  }

private:
  // Few enough unnamed copies that a kill loses little work and memory stays
  // flat; many enough that one sync serves many small files.
  static constexpr std::size_t kMaxFiles = 4096;
  static constexpr std::uint64_t kMaxBytes = 256u << 20;

  std::function<void(const std::string&, std::uint64_t)> FOnNamed;
  bool FDurable;
  std::vector<TStagedCopy> FStaged;
  std::vector<std::string> FSources;
  std::size_t FNext = 0;
  std::uint64_t FBytes = 0;
  std::uint64_t FTotal = 0;
  TFd FSyncFd{-1};
};

void CopyLinkItself(const std::string& from, const std::string& to) {
  std::string link(4096, '\0');
  const ssize_t length = ::readlink(from.c_str(), link.data(), link.size());
  if (length < 0) throw EError("Cannot read the link " + from + ": " + Reason());
  link.resize(static_cast<std::size_t>(length));
  struct stat old {};
  if (::lstat(to.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) ::unlink(to.c_str());
  if (::symlink(link.c_str(), to.c_str()) != 0) throw EError("Cannot create the link " + to + ": " + Reason());
}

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
  if (MakeCopiedFolder(target, sourceInfo.st_mode) || options.FinishExistingFolders)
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
      if (options.OnFile) options.OnFile(from, to, below);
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
      if (options.OnFile) options.OnFile(from, to, below);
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

void CopyFileIntoStaging(const std::string& source, const std::string& target, bool steady) {
  TStagedCopy staged = StageCopy(source, target, false, steady, true);
  CloseStaged(staged, true);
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
  TTreeCopyWalk walk;
  walk.FinishExistingFolders = progress.FinishExistingFolders;
  walk.Links = progress.KeepLinks   ? TTreeCopyWalk::TLinks::tlKeep
               : progress.SkipLinks ? TTreeCopyWalk::TLinks::tlSkip
                                    : TTreeCopyWalk::TLinks::tlFollow;
  walk.Cancelled = [&] {
    if (!progress.Cancelled || !progress.Cancelled()) return false;
    batch.Flush();  // what was copied before the cancel stays
    return true;
  };
  walk.OnFile = [&](const std::string& from, const std::string& to, const std::string&) {
    try {
      batch.Add(from, to);
    } catch (const EError&) {
      // A file deleted since the listing is skipped, as the walk skips vanished entries.
      if (!progress.KeepLinks && !PathExists(from)) return;
      throw;
    }
  };
  const TTreeCopyWalkResult walked = WalkTreeForCopy(source, target, walk);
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
