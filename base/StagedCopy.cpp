#include "StagedCopy.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "FileTimes.h"
#include "RunMarks.h"
#include "RunsTemporary.h"
#include "Strings.h"
#include "TemporarySibling.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <sys/resource.h>
#include <sys/xattr.h>

namespace tarvon::staged {

namespace {

// A failed write of a copy of source to target. A full file system (or a
// used-up quota) is told apart, so the person can learn how much room the
// folder has: the file named here is the one whose write failed, which need
// not be the one that filled the folder.
[[noreturn]] void ThrowWriteFailure(const std::string& what, const std::string& target, int error) {
  if (error == ENOSPC || error == EDQUOT) {
    const std::string folder = ExtractFileDir(target);
    throw ENoSpace(what + " in " + (folder.empty() ? "." : folder) + ": " + Reason(error), folder.empty() ? "." : folder);
  }
  throw EError(what + ": " + Reason(error));
}

// Copies the bytes from..to of in to the same offsets of out
// (copy_file_range where the file systems allow it). Ends early at the end
// of in, which a live file may reach sooner than expected; returns where the
// copy ended.
off_t CopyRange(int in, int out, off_t from, off_t to, bool& useRange, const std::string& source,
                const std::string& target) {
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
      ThrowWriteFailure((errno == ENOSPC || errno == EDQUOT ? "Cannot write a copy of " : "Cannot copy ") + source,
                        target, errno);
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
        ThrowWriteFailure("Cannot write a copy of " + source, target, errno);
      }
      done += w;
    }
    at += n;
  }
  return at;
}

constexpr off_t kWholeCopyBytes = 1 << 20;

// A copy into a file without a name yet (O_TMPFILE), which takes the
// target's name by a link once whole: a kill before leaves nothing behind,
// so it needs no mark, lock or temporary name. Its TemporaryName is empty;
// Out, then Held once it is closed, keeps the file.
bool Unnamed(const TStagedCopy& staged) { return staged.TemporaryName.empty(); }

// The mode a copy of a file of mode source is made with where no one takes
// it before it is whole (an unnamed file, which no one can open before it
// has its name; a file in a staging folder, which takes its real name only
// once complete): the source's permission bits at once (as far as the
// process's mask and the folder's default access list let it), which
// spares most copies a change of mode. Writable by its owner until then: a
// person's extended attributes (user.*) are given only to a file its writer
// may write. Set-id bits come only with the mode given after the owner.
mode_t FreshCopyMode(mode_t source) { return (source & 0777) | S_IWUSR; }

// Whether an unnamed file can be given a name here: the link goes through
// /proc/self/fd, which a system without /proc lacks.
bool UnnamedFilesLink() {
  static const bool links = ::access("/proc/self/fd", X_OK) == 0;
  return links;
}

// Copies the file in to the empty out. Only the data is copied: the holes
// of a sparse file stay holes, so a mostly empty disk image neither fills
// the disk nor takes the time of its full length. A file system that cannot
// tell data from holes is copied whole.
}  // namespace

// The extended attributes a copy carries, as cp -a carries them: a person's
// own (user.*, tags, where a download came from), access lists, an
// executable's capabilities, and the administrator's (trusted.*). The
// suite's own (a run's mark) belong to the file they were put on; security
// labels to the place a file lies.
bool IsCarriedAttribute(const std::string& name) {
  if (StartsWith(name, "user.tarvon.")) return false;
  return StartsWith(name, "user.") || StartsWith(name, "trusted.") || name == "system.posix_acl_access" ||
         name == "system.posix_acl_default" || name == "security.capability";
}

TAttributes CarriedAttributes(int fd, std::string* unread) {
  TAttributes carried;
  std::string names;
  const auto failed = [&](int error) {
    // A file system that keeps none has none to carry.
    if (unread && unread->empty() && error != ENOTSUP && error != EOPNOTSUPP)
      *unread = "its extended attributes could not be read: " + Reason(error);
  };
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size == 0) return carried;
    if (size < 0) {
      failed(errno);
      return carried;
    }
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    names.clear();
    if (errno != ERANGE || attempt == 2) {
      failed(errno);
      return carried;
    }
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty() || !IsCarriedAttribute(name)) continue;
    // A value that grows between the two calls is asked for again; one
    // removed meanwhile is not there to carry.
    for (int attempt = 0;; ++attempt) {
      const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) {
        if (errno != ENODATA) failed(errno);
        break;
      }
      std::string value(static_cast<std::size_t>(size), '\0');
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        carried.emplace_back(name, std::move(value));
        break;
      }
      if (errno != ERANGE || attempt == 2) {
        if (errno != ENODATA) failed(errno);
        break;
      }
    }
  }
  return carried;
}

std::string PutAttributes(int fd, const TAttributes& attributes) {
  std::string failure;
  for (const auto& [name, value] : attributes) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    const int error = errno;
    if (error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES || !failure.empty()) continue;
    failure = "its extended attribute \"" + SanitizeUtf8(name) + "\" could not be written: " + Reason(error);
  }
  return failure;
}

void CopyBytes(int in, int out, const std::string& source, const std::string& target, const struct stat& st) {
  bool useRange = true;
  // A small file whose blocks cover its length has no holes worth keeping:
  // copied whole (as long as it was when opened), it spares the questions
  // about its holes, which cost more than its bytes. (Files that claim no
  // length, as the kernel's own do, are read to their end.)
  if (st.st_size > 0 && st.st_size <= kWholeCopyBytes && st.st_blocks * 512 >= st.st_size) {
    CopyRange(in, out, 0, st.st_size, useRange, source, target);
    return;
  }
  // A larger one is read from its start to its end: the system may read
  // ahead further where it is not in memory yet.
  (void)::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (off_t at = 0;;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) {
        if (errno != EINVAL && errno != EOPNOTSUPP) throw EError("Cannot read " + source + ": " + Reason());
        CopyRange(in, out, at, std::numeric_limits<off_t>::max(), useRange, source, target);
        return;
      }
      // Nothing but a hole from here to the end: the length makes it.
      struct stat st {};
      if (::fstat(in, &st) != 0) throw EError("Cannot read " + source + ": " + Reason());
      if (st.st_size > at && ::ftruncate(out, st.st_size) != 0)
        ThrowWriteFailure("Cannot write a copy of " + source, target, errno);
      return;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = std::numeric_limits<off_t>::max();
    at = CopyRange(in, out, data, hole, useRange, source, target);
    if (at < hole) return;  // the file ended sooner than it did when asked
  }
}


namespace {
constexpr std::size_t kPartOverhead = 1 + std::char_traits<char>::length(kPartInfix) + kPartRandomLength;
}  // namespace

std::size_t FolderNameMax(const std::string& folder) {
  const long most = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return most > static_cast<long>(kPartOverhead) ? static_cast<std::size_t>(most) : 255;
}

std::size_t FolderNameMaxAt(int folder) {
  const long most = ::fpathconf(folder, _PC_NAME_MAX);
  return most > static_cast<long>(kPartOverhead) ? static_cast<std::size_t>(most) : 255;
}

int MakePartAt(const TEntryAt& target, std::string& name, bool journaled) {
  // The sweep after a kill knows a temporary by its mark (or its run's
  // journal), not by its name: it bears one from the instant it has a name.
  TRunsTemporary how;
  how.Access = O_WRONLY;
  how.Journaled = journaled;
  const std::string stem = "." + PartLeaf(target.Name, FolderNameMaxAt(target.Folder->Fd())) + kPartInfix;
  const int fd = MakeRunsTemporaryAt(target.Folder->Fd(), stem, name, how);
  if (fd < 0) ThrowWriteFailure("Cannot write " + target.Path(), target.Path(), errno);
  return fd;
}

std::string PartLeaf(const std::string& leaf, std::size_t nameMax) {
  return TemporarySiblingLeaf(leaf, kPartOverhead, nameMax);
}

std::string PartTemplate(const std::string& target) {
  std::string dir = ExtractFileDir(target);
  if (dir.empty()) dir = ".";
  return JoinPath(dir, "." + PartLeaf(ExtractFileName(target), FolderNameMax(dir)) + kPartInfix + "XXXXXX");
}

std::string PartNameLeaf(const std::string& name) { return name.substr(1, name.size() - kPartOverhead); }

bool IsPartName(const std::string& name) {
  const std::size_t infix = std::char_traits<char>::length(kPartInfix);
  if (name.size() < 2 + infix + kPartRandomLength || name[0] != '.') return false;
  const std::size_t random = name.size() - kPartRandomLength;
  if (name.compare(random - infix, infix, kPartInfix) != 0) return false;
  for (std::size_t i = random; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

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
// not to a temporary sibling; Temporary then names target. fresh: target
// lies in a folder this copy created, so it did not exist when the copy
// began (and one that appears meanwhile is never replaced).
TStagedCopy StageCopy(const std::string& source, const std::string& target, bool overwrite, bool steady,
                      bool direct, bool fresh, const TItemIdentity* chosen) {
  const std::string folder = ExtractFileDir(target);
  return StageCopyAt({nullptr, source, true}, {TFolderHandle::OpenChosen(folder.empty() ? "." : folder), ExtractFileName(target)},
                     overwrite, steady, direct, fresh, chosen);
}

void RequireUnchangedSinceAt(const TEntryAt& target, std::int64_t momentNs) {
  // Nothing tells whether a new entry took the place of one that stood
  // there or a free name: both are changes to the folder the person chose.
  if (const std::string why = ChangedSinceAt(target.Folder->Fd(), target.Name, momentNs); !why.empty())
    throw EOverwriteTargetChanged(target.Path(), why);
}

TStagedCopy StageCopyAt(const TSourceAt& sourceAt, const TEntryAt& targetAt, bool overwrite, bool steady,
                        bool direct, bool fresh, const TItemIdentity* chosen, const std::int64_t* unchangedSince) {
  const std::string source = sourceAt.Path();
  const std::string target = targetAt.Path();
  const int folder = targetAt.Folder->Fd();
  int quietWaits = 0;
  for (int attempt = 1;; ++attempt) {
    // What stands at the target is looked at before anything is read, never
    // what a link there leads to: a link is replaced (when agreed), not
    // written through. The copy replaces only this very item (or the one
    // the person chose), whatever is written there while the copy runs.
    struct stat existing {};
    const bool exists =
        !direct && !fresh && ::fstatat(folder, targetAt.Name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const TItemIdentity found = exists ? ItemIdentityAt(folder, targetAt.Name) : TItemIdentity{};
    if (chosen && overwrite)
      if (const std::string why = IdentityChange(*chosen, found); !why.empty()) throw EOverwriteTargetChanged(target, why);
    // Looked at after the item found: a change in between is seen here,
    // one after it when the copy takes the name (NameStaged).
    if (exists && overwrite && unchangedSince) RequireUnchangedSinceAt(targetAt, *unchangedSince);
    // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for
    // the regular files that are all we copy.
    const int sourceFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (sourceAt.Follow ? 0 : O_NOFOLLOW);
    TFd in(::openat(sourceAt.Folder ? sourceAt.Folder->Fd() : AT_FDCWD, sourceAt.Name.c_str(), sourceFlags));
    if (in.Fd < 0) throw EError("Cannot open " + source + ": " + Reason());
    const long long clock = CoarseNow();
    struct stat st {};
    if (::fstat(in.Fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EError("Not a regular file: " + source);
    // A link there that leads to the source is the file itself to a person.
    struct stat reached {};
    if (exists && ((existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) ||
                   (S_ISLNK(existing.st_mode) && ::fstatat(folder, targetAt.Name.c_str(), &reached, 0) == 0 &&
                    reached.st_dev == st.st_dev && reached.st_ino == st.st_ino)))
      throw EError("Cannot copy a file onto itself: " + source);
    if (exists && !overwrite) throw ETargetExists(target);
    if (exists && S_ISDIR(existing.st_mode)) throw EError("Cannot replace the folder " + target + " with a file.");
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

    // Every way the bytes go to a file apart first, so the target's name
    // never stands for a partial copy, even when the process is killed. A
    // small file's copy is over in a moment: an unnamed file, linked in
    // under the target's name once whole, spares the marked and locked
    // temporary whose making and naming cost more than its bytes.
    std::string tmpName = targetAt.Name;
    int out = -1;
    bool unnamed = false;
    if (direct) {
      out = ::openat(folder, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     FreshCopyMode(st.st_mode));
      if (out < 0) ThrowWriteFailure("Cannot write " + target, target, errno);
    } else if (!exists && st.st_size <= kWholeCopyBytes && UnnamedFilesLink() &&
               (out = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, FreshCopyMode(st.st_mode))) >= 0) {
      unnamed = true;
      tmpName.clear();
    } else {
      out = MakePartAt(targetAt, tmpName);
    }
    TStagedCopy staged{TFd(out), targetAt.Folder, tmpName, targetAt.Name,
                       unnamed ? target : targetAt.Folder->PathOf(tmpName), target, exists, found,
                       static_cast<std::uint64_t>(st.st_size)};
    if (!direct && !unnamed) staged.Held.Fd = ::fcntl(out, F_DUPFD_CLOEXEC, 0);
    try {
      CopyBytes(in.Fd, staged.Out.Fd, source, target, st);
      if (steady) {
        struct stat after {};
        if (::fstat(in.Fd, &after) != 0) throw EError("Cannot read " + source + ": " + Reason());
        if (!SameStamps(st, after)) {
          // Written while it was read: a longer rest each time.
          if (attempt >= kSteadyAttempts) throw notSteady();
          DropStaged(staged);
          ::usleep(20000u << (attempt - 1));
          continue;
        }
      }
      staged.Mode = st.st_mode & 07777;
      staged.Modified = st.st_mtim;
      // The source's owner: at once for a copy into a run's own folder; a
      // temporary beside the target only once it has its name, as until
      // then it is the run's own, which the sweeps after a kill know by its
      // owner (see GiveSourceOwner). The owner first (a change of owner
      // drops an executable's capabilities and may clear set-id bits), then
      // the attributes, then the mode (an access list's mask is the mode's
      // group bits).
      // An unnamed copy is no one's to sweep: it takes the owner at once.
      struct stat made {};
      // Whether the copy may lack its mode: one made with the source's bits
      // has it unless the process's mask or the folder's default access
      // list took some, or a change of owner dropped set-id bits.
      bool setMode = true;
      if ((direct || unnamed) && ::fstat(staged.Out.Fd, &made) == 0)
        setMode = KeepOwnerOf(staged.Out.Fd, made, st.st_uid, st.st_gid) || (made.st_mode & 07777) != staged.Mode;
      else if (direct || unnamed) KeepOwner(staged.Out.Fd, st.st_uid, st.st_gid);
      else if (::fstat(staged.Out.Fd, &made) == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid))
        staged.GiveOwner = {made.st_ino, st.st_uid, st.st_gid};
      // One the copy could not take fails it, so a move keeps its source.
      std::string failure;
      staged.Attributes = CarriedAttributes(in.Fd, &failure);
      if (failure.empty()) failure = PutAttributes(staged.Out.Fd, staged.Attributes);
      if (!failure.empty()) throw EError("Cannot copy " + source + " to " + target + ": " + failure + ".");
      if (setMode || !staged.Attributes.empty()) ::fchmod(staged.Out.Fd, staged.Mode);
      timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(staged.Out.Fd, times);
    } catch (...) {
      DropStaged(staged);
      throw;
    }
    return staged;
  }
}

void DropStaged(const TStagedCopy& staged) {
  // The lock goes first: a network file system keeps a removed file that is
  // still open under a name of its own. An unnamed copy goes with its last
  // descriptor (Out's, where it is not closed yet, goes with staged).
  if (staged.Held.Fd >= 0) ::close(std::exchange(staged.Held.Fd, -1));
  if (staged.Folder && !Unnamed(staged)) ::unlinkat(staged.Folder->Fd(), staged.TemporaryName.c_str(), 0);
}

std::size_t MostCopiesWaiting() {
  static const std::size_t most = [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{4096};
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 16, 4096);
  }();
  return most;
}

namespace {
void PublishWithoutReplacingBetween(int from, const std::string& tmp, int fd, const std::string& target,
                                    const std::string& path) {
  if (MoveToFreeNameAt(from, tmp, fd, target)) return;
  if (errno == EEXIST) throw ETargetExists(path);
  throw EError("Cannot write " + path + ": " + Reason());
}
}  // namespace

void PublishWithoutReplacing(const TFolderHandle& folder, const std::string& tmp, const std::string& target) {
  PublishWithoutReplacingBetween(folder.Fd(), tmp, folder.Fd(), target, folder.PathOf(target));
}

std::string PublishInPlaceOf(const TFolderHandle& folder, const std::string& tmp, const std::string& target,
                             const TItemIdentity& expected) {
  return PublishInPlaceOf(folder, tmp, folder, target, expected);
}

std::string PublishInPlaceOf(const TFolderHandle& from, const std::string& tmp, const TFolderHandle& folder,
                             const std::string& target, const TItemIdentity& expected) {
  const std::string path = folder.PathOf(target);
  if (!expected.Exists()) {
    try {
      PublishWithoutReplacingBetween(from.Fd(), tmp, folder.Fd(), target, path);
      return "";
    } catch (const ETargetExists&) {
      return IdentityChange(expected, ItemIdentityAt(folder.Fd(), target));
    }
  }
  if (expected.Type == TItemIdentity::TType::Folder)
    throw EError("Cannot write " + path + ": a folder stands under its name.");
  return ReplaceEntryIfStillAt(from.Fd(), tmp, folder.Fd(), target, expected);
}

// Closes the staged copy, after flushing it unless flushed says that the
// caller flushes it otherwise. On failure the temporary is removed.
void CloseStaged(TStagedCopy& staged, bool flushed) {
  try {
    if (!flushed && ::fsync(staged.Out.Fd) != 0 && errno != EINVAL && errno != EROFS)
      ThrowWriteFailure("Cannot write " + staged.Target, staged.Target, errno);
    const int fd = std::exchange(staged.Out.Fd, -1);
    // An unnamed file lives while it is open: kept until it has its name.
    if (Unnamed(staged)) staged.Held.Fd = fd;
    else if (::close(fd) != 0) ThrowWriteFailure("Cannot write " + staged.Target, staged.Target, errno);
  } catch (...) {
    DropStaged(staged);
    throw;
  }
}

// Gives a closed, flushed copy its name. A new target takes the name only
// while it is free: a file that appeared meanwhile is someone else's and is
// never replaced. An existing one was agreed to be replaced and is, whole,
// while it is still the item found (or chosen) when the copy began. On
// failure the temporary is removed.
void NameStaged(const TStagedCopy& staged) {
  try {
    if (Unnamed(staged)) {
      // A link takes only a free name: a file that appeared meanwhile stays.
      if (!LinkUnnamedFileAt(staged.Held.Fd >= 0 ? staged.Held.Fd : staged.Out.Fd, staged.Folder->Fd(),
                             staged.TargetName)) {
        if (errno == EEXIST) throw ETargetExists(staged.Target);
        ThrowWriteFailure("Cannot write " + staged.Target, staged.Target, errno);
      }
      if (staged.Held.Fd >= 0) ::close(std::exchange(staged.Held.Fd, -1));
      return;
    }
    if (!staged.Replace) {
      PublishWithoutReplacing(*staged.Folder, staged.TemporaryName, staged.TargetName);
    } else if (const std::string why =
                   PublishInPlaceOf(*staged.Folder, staged.TemporaryName, staged.TargetName, staged.Replaces);
               !why.empty()) {
      throw EOverwriteTargetChanged(staged.Target, why);
    }
    // Kept until now, so a kill before the name leaves a temporary the
    // sweep knows as a run's; the copy itself carries no mark of ours. Taken
    // off the file this copy made, whatever stands under the name by now.
    if (staged.Held.Fd >= 0) ClearRunsMark(staged.Held.Fd);
    else ClearRunsMark(staged.Folder->PathOf(staged.TargetName));
    if (staged.Held.Fd >= 0) ::close(std::exchange(staged.Held.Fd, -1));
  } catch (...) {
    DropStaged(staged);
    throw;
  }
  GiveSourceOwner(staged);
}

void GiveSourceOwner(const TStagedCopy& staged) noexcept {
  if (!staged.GiveOwner) return;
  // The copy as named, while it is still the very file this copy made: an
  // item another program put under the name meanwhile is left as it is.
  const TFd fd(::openat(staged.Folder->Fd(), staged.TargetName.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.Fd < 0 || ::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != staged.GiveOwner->Inode) return;
  KeepOwner(fd.Fd, staged.GiveOwner->Owner, staged.GiveOwner->Group);
  (void)PutAttributes(fd.Fd, staged.Attributes);
  ::fchmod(fd.Fd, staged.Mode);
}

// Copies source to a temporary sibling of target (replacing an existing
// target once named, when replace allows) and closes it, its write-back
// started when it is to be made durable; not named yet.
TStagedCopy StageClosed(const TSourceAt& source, const TEntryAt& target, bool durable, bool fresh, bool replace,
                        const std::int64_t* unchangedSince) {
  TStagedCopy staged = StageCopyAt(source, target, replace, false, false, fresh, nullptr, unchangedSince);
  if (durable) ::sync_file_range(staged.Out.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  CloseStaged(staged, true);
  return staged;
}

}  // namespace tarvon::staged
