#include "SafeFileOps.h"

#include "Errors.h"
#include "FileIo.h"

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

namespace {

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

constexpr off_t kWholeCopyBytes = 1 << 20;

// Copies the file in to the empty out. Only the data is copied: the holes
// of a sparse file stay holes, so a mostly empty disk image neither fills
// the disk nor takes the time of its full length. A file system that cannot
// tell data from holes is copied whole.
void CopyBytes(int in, int out, const std::string& source, const struct stat& st) {
  bool useRange = true;
  // A small file whose blocks cover its length has no holes worth keeping:
  // copied whole (as long as it was when opened), it spares the questions
  // about its holes, which cost more than its bytes. (Files that claim no
  // length, as the kernel's own do, are read to their end.)
  if (st.st_size > 0 && st.st_size <= kWholeCopyBytes && st.st_blocks * 512 >= st.st_size) {
    CopyRange(in, out, 0, st.st_size, useRange, source);
    return;
  }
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
// not to a temporary sibling; Temporary then names target. fresh: target
// lies in a folder this copy created, so it did not exist when the copy
// began (and one that appears meanwhile is never replaced).
TStagedCopy StageCopy(const std::string& source, const std::string& target, bool overwrite, bool steady,
                      bool direct = false, bool fresh = false) {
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
    const bool exists = !direct && !fresh && ::stat(target.c_str(), &existing) == 0;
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
      CopyBytes(in.Fd, staged.Out.Fd, source, st);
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

// Many copies for the price of few waits on the disk: each file comes staged
// and closed (its write-back started when durable); every few thousand files
// (and at Flush) one sync of the file system makes them all durable, and then
// they are named in order, each named file reported. Not durable: each is
// named as it comes. A batch dropped before its Flush removes the temporaries
// it still holds.
class TCopyBatch {
public:
  TCopyBatch(std::function<void(const std::string&, std::uint64_t)> onNamed, bool durable)
      : FOnNamed(std::move(onNamed)), FDurable(durable) {}
  ~TCopyBatch() {
    for (std::size_t i = FNext; i < FStaged.size(); ++i) ::unlink(FStaged[i].Temporary.c_str());
  }
  TCopyBatch(const TCopyBatch&) = delete;
  TCopyBatch& operator=(const TCopyBatch&) = delete;

  bool Durable() const { return FDurable; }

  // Reports a copy of source that took its name already (not durable).
  void Named(const std::string& source, std::uint64_t size) {
    FTotal += size;
    if (FOnNamed) FOnNamed(source, FTotal);
  }

  // Takes a closed copy of source (see StageClosed); on failure its temporary is removed.
  void Add(TStagedCopy staged, const std::string& source) {
    if (!FDurable) {
      NameStaged(staged);
      return Named(source, staged.Size);
    }
    if (FSyncFd.Fd < 0) {
      const std::string folder = ExtractFileDir(staged.Target);
      FSyncFd.Fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (FSyncFd.Fd < 0) {
        ::unlink(staged.Temporary.c_str());
        throw EError("Cannot write " + staged.Target + ": " + Reason());
      }
    }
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

// Copies source to a temporary sibling of target (replacing an existing
// target once named) and closes it, its write-back started when it is to be
// made durable; not named yet.
TStagedCopy StageClosed(const std::string& source, const std::string& target, bool durable, bool fresh) {
  TStagedCopy staged = StageCopy(source, target, true, false, false, fresh);
  if (durable) ::sync_file_range(staged.Out.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  CloseStaged(staged, true);
  return staged;
}

// How many files of a tree are copied at once. Small files cost mostly
// waits in the kernel (creating, naming, metadata), which several threads
// overlap; past eight they only contend. Never more than the cores this
// process may run on.
unsigned TreeCopyThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const unsigned usable = count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
  return std::clamp(usable, 1u, 8u);
}

// The files of one tree walk, copied on a few threads while the walk goes on.
// The threads copy each file to its temporary sibling and give the copies
// their names in the walk's order (a durable batch names them itself, after
// its sync); the walk's thread reports them in that order. So a failure, a
// cancel and the progress read as they would if the files were copied one
// after another: the named files are always the first ones the walk met, a
// failure is the first one in the walk's order, and every copy after it is
// removed.
class TTreeFileCopier {
public:
  // skipVanished: a source deleted since the walk listed it is left out.
  TTreeFileCopier(TCopyBatch& batch, bool skipVanished)
      : FBatch(batch), FDurable(batch.Durable()), FSkipVanished(skipVanished), FMostThreads(TreeCopyThreads()) {}
  ~TTreeFileCopier() { Abandon(); }
  TTreeFileCopier(const TTreeFileCopier&) = delete;
  TTreeFileCopier& operator=(const TTreeFileCopier&) = delete;

  // Queues the copy of source to target (replacing an existing target;
  // fresh: see StageCopy). Reports the copies named so far first, and throws
  // the failure of the first failed copy once everything before it is reported.
  void Add(std::string source, std::string target, bool fresh) {
    if (FBroken) return;
    FPending.push_back({std::move(source), std::move(target), fresh});
    // Handed over a few at a time, unless a thread is waiting for work: each
    // hand-over takes the lock the threads take for every copy.
    if (FPending.size() >= kHandOver || FIdle.load(std::memory_order_relaxed) > 0) HandOver();
  }

  // Waits for every queued copy and reports them in order; throws the first failure.
  void Finish() {
    HandOver();
    while (!FBroken && FQueued > 0) TakeDone(true);
  }

  // Drops the copies not started yet, then finishes the ones under way and
  // the ones before them.
  void StopAndFinish() {
    FPending.clear();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      for (TRun& run : FRuns)
        for (; run.Next < run.End; ++run.Next) Job(run.Next).State = TState::tsDropped;
    }
    Finish();
  }

private:
  // Enough to keep every thread busy while the first one waits for a large
  // file; few enough that memory stays flat on trees of millions of files.
  static constexpr std::size_t kMostQueued = 4096;
  static constexpr std::size_t kHandOver = 32;
  // How many copies one thread names at a time, between two takes of the lock.
  static constexpr std::size_t kNameAtOnce = 64;

  struct TPending {
    std::string Source, Target;
    bool Fresh;
  };

  // Queues the pending copies, after reporting the ones done so far (and,
  // while too many are queued, waiting for them).
  void HandOver() {
    if (FBroken || FPending.empty()) return;
    TakeDone(false);
    while (!FBroken && FQueued + FPending.size() > kMostQueued) TakeDone(true);
    if (FBroken) return;
    std::unique_lock<std::mutex> lock(FMutex);
    for (TPending& pending : FPending) {
      std::string folder = ExtractFileDir(pending.Target);
      const std::size_t number = FFirst + FJobs.size();
      FJobs.emplace_back();
      TJob& job = FJobs.back();
      job.Source = std::move(pending.Source);
      job.Target = std::move(pending.Target);
      job.Fresh = pending.Fresh;
      if (!FRuns.empty() && FRuns.back().End == number && FRuns.back().Folder == folder) ++FRuns.back().End;
      else FRuns.push_back({std::move(folder), number, number + 1});
    }
    FQueued += FPending.size();
    const std::size_t added = FPending.size();
    FPending.clear();
    lock.unlock();
    const std::size_t idle = FIdle.load(std::memory_order_relaxed);
    if (idle > 1 && added > 1) FWork.notify_all();
    else if (idle > 0) FWork.notify_one();
    for (std::size_t i = idle; i < added && FThreads.size() < FMostThreads; ++i)
      FThreads.emplace_back([this] { WorkerLoop(); });
  }

  // Wakes the walk's thread when it waits for the head and the head is done.
  void WakeMainIfDone(std::unique_lock<std::mutex>& lock) {
    if (!FMainWaits || !HeadIsDone()) return;
    FMainWaits = false;
    lock.unlock();
    FChanged.notify_one();
    lock.lock();
  }

  enum class TState { tsWaiting, tsRunning, tsStaged, tsNamed, tsSkipped, tsFailed, tsDropped };
  struct TJob {
    std::string Source;
    std::string Target;
    bool Fresh = false;
    TState State = TState::tsWaiting;
    std::optional<TStagedCopy> Staged;
    std::exception_ptr Failure;
  };
  // Consecutive jobs whose targets lie in one folder. Files are created and
  // named under their folder's lock in the kernel, so the threads take
  // different folders where they can.
  struct TRun {
    std::string Folder;
    std::size_t Next = 0, End = 0;  // the jobs not started yet, by number
    unsigned Threads = 0;           // threads working on one of its jobs
  };

  TJob& Job(std::size_t number) { return FJobs[number - FFirst]; }

  // Whether the first job is through with the threads: named or skipped (in
  // a durable batch: copied or skipped), failed or dropped.
  bool HeadIsDone() const {
    if (FJobs.empty()) return false;
    const TState state = FJobs.front().State;
    if (state == TState::tsFailed || state == TState::tsDropped) return true;
    if (FDurable) return state == TState::tsStaged || state == TState::tsSkipped;
    return FNamed > FFirst;
  }

  // Reports the jobs at the head of the queue that are done (with wait, at
  // least the head once it is done).
  void TakeDone(bool wait) {
    std::vector<TJob> done;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      if (wait && !FJobs.empty()) {
        // A thread that finds the head done clears FMainWaits and wakes this one.
        FMainWaits = true;
        FChanged.wait(lock, [this] { return HeadIsDone(); });
        FMainWaits = false;
      }
      while (HeadIsDone()) {
        done.push_back(std::move(FJobs.front()));
        FJobs.pop_front();
        ++FFirst;
        --FQueued;
        if (done.back().State == TState::tsFailed || done.back().State == TState::tsDropped) break;
      }
    }
    try {
      for (TJob& job : done) {
        if (job.State == TState::tsFailed) std::rethrow_exception(job.Failure);
        if (job.State == TState::tsDropped) return Abandon();  // the copies after it are not wanted
        if (job.State == TState::tsStaged) FBatch.Add(std::move(*job.Staged), job.Source);
        else if (job.State == TState::tsNamed) FBatch.Named(job.Source, job.Staged->Size);
      }
    } catch (...) {
      Abandon();
      throw;
    }
  }

  // The next job for a thread that just left run (null: none): the first one
  // not started of the earliest folder no other thread works in, else of the
  // earliest folder with one.
  TRun* PickRun() {
    while (!FRuns.empty() && FRuns.front().Next == FRuns.front().End && FRuns.front().Threads == 0) FRuns.pop_front();
    TRun* shared = nullptr;
    for (TRun& run : FRuns) {
      if (run.Next == run.End) continue;
      if (run.Threads == 0) return &run;
      if (!shared) shared = &run;
    }
    return shared;
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      TRun* run = PickRun();
      if (!run && !FStopping) {
        ++FIdle;
        FWork.wait(lock, [&] { return FStopping || (run = PickRun()) != nullptr; });
        --FIdle;
      }
      if (FStopping) return;
      TJob& job = Job(run->Next++);
      ++run->Threads;
      job.State = TState::tsRunning;
      lock.unlock();
      TState state = TState::tsStaged;
      try {
        job.Staged.emplace(StageClosed(job.Source, job.Target, FDurable, job.Fresh));
      } catch (const EError&) {
        // A file deleted since the listing is skipped, as the walk skips vanished entries.
        if (FSkipVanished && !PathExists(job.Source)) {
          state = TState::tsSkipped;
        } else {
          state = TState::tsFailed;
          job.Failure = std::current_exception();
        }
      } catch (...) {
        state = TState::tsFailed;
        job.Failure = std::current_exception();
      }
      lock.lock();
      --run->Threads;
      job.State = state;
      if (!FDurable) NameInOrder(lock);
      WakeMainIfDone(lock);
    }
  }

  // Names the copies from the first one not named yet on, in the walk's
  // order, as long as they are copied; one thread at a time. Stops at a copy
  // that failed, that fails to take its name, or that was dropped.
  void NameInOrder(std::unique_lock<std::mutex>& lock) {
    if (FNaming) return;
    FNaming = true;
    std::vector<TJob*> chunk;
    // A failed or dropped copy taken from the head ends the naming for good.
    while (!FStopping && FNamed >= FFirst) {
      chunk.clear();
      for (std::size_t number = FNamed; number < FFirst + FJobs.size() && chunk.size() < kNameAtOnce; ++number) {
        TJob& job = Job(number);
        if (job.State != TState::tsStaged && job.State != TState::tsSkipped) break;
        chunk.push_back(&job);
      }
      if (chunk.empty()) break;
      lock.unlock();
      std::size_t named = 0;
      std::exception_ptr failure;
      for (; named < chunk.size(); ++named) {
        if (chunk[named]->State == TState::tsSkipped) continue;
        try {
          NameStaged(*chunk[named]->Staged);
        } catch (...) {
          failure = std::current_exception();  // the temporary is gone
          break;
        }
      }
      lock.lock();
      for (std::size_t i = 0; i < named; ++i)
        if (chunk[i]->State == TState::tsStaged) chunk[i]->State = TState::tsNamed;
      FNamed += named;
      if (failure) {
        chunk[named]->State = TState::tsFailed;
        chunk[named]->Failure = failure;
        chunk[named]->Staged.reset();
        break;
      }
      WakeMainIfDone(lock);
    }
    FNaming = false;
  }

  // Stops the threads once the copies under way end, and removes every
  // temporary not named yet.
  void Abandon() {
    FBroken = true;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& thread : FThreads) thread.join();
    FThreads.clear();
    for (const TJob& job : FJobs)
      if (job.State == TState::tsStaged) ::unlink(job.Staged->Temporary.c_str());
    FJobs.clear();
    FRuns.clear();
    FQueued = 0;
  }

  TCopyBatch& FBatch;
  const bool FDurable;
  const bool FSkipVanished;
  const unsigned FMostThreads;
  bool FBroken = false;
  std::size_t FQueued = 0;  // FJobs.size(), for the walk's thread without the lock
  std::mutex FMutex;
  std::condition_variable FWork;     // a copy to start, or stop
  std::condition_variable FChanged;  // the head is done
  // In the walk's order, from the first one not reported yet (numbered
  // FFirst); the jobs before FNamed are named or skipped. A thread works on
  // its job outside the lock: a deque keeps its elements in place while
  // others are added at the back or taken from the front.
  std::deque<TJob> FJobs;
  std::deque<TRun> FRuns;
  std::size_t FFirst = 0;
  std::size_t FNamed = 0;
  std::atomic<std::size_t> FIdle{0};  // threads waiting for work
  std::vector<TPending> FPending;      // not handed to the threads yet
  bool FNaming = false;     // a thread is naming copies
  bool FMainWaits = false;  // the walk's thread waits for the head
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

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
