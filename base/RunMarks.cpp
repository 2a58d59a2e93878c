#include "RunMarks.h"

#include "AppDirs.h"
#include "Errors.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "FolderHandle.h"
#include "ItemIdentity.h"
#include "EntryMoves.h"
#include "ProcessTree.h"
#include "RunJournalLines.h"
#include "RunLocks.h"
#include "RunSteps.h"
#include "RunsTemporary.h"
#include "Strings.h"
#include "TemporarySibling.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

namespace {

constexpr const char* kMarkLead = "Made by process ";

// The running kernel's boot id: a process id names a process of this boot only.
std::string BootId() {
  static const std::string id = [] {
    try {
      std::string text = ReadFileBytes("/proc/sys/kernel/random/boot_id");
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      return text;
    } catch (const std::exception&) {
      return std::string();
    }
  }();
  return id;
}

std::string MarkText() {
  return std::string(kMarkLead) + std::to_string(static_cast<long long>(::getpid())) + " of boot " + BootId() +
         "; it goes once that process has ended.\n";
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

constexpr const char* kMarkAttribute = "user.tarvon.run";

// The process and boot a mark's text names; false when it is none of ours.
bool ParseMark(const std::string& text, pid_t& pid, std::string& boot) {
  long long number = 0;
  char bootText[64] = {};
  if (text.rfind(kMarkLead, 0) != 0 ||
      std::sscanf(text.c_str() + std::char_traits<char>::length(kMarkLead), "%lld of boot %63[0-9a-f-]", &number,
                  bootText) != 2 ||
      number < 1)
    return false;
  pid = static_cast<pid_t>(number);
  boot = bootText;
  return true;
}

// Reads the mark in the held folder, and whether a run holds its lock on
// it: false when there is none of ours.
bool ReadMark(int folderFd, const std::string& markerName, pid_t& pid, std::string& boot, TRunsLock& lock) {
  const int fd = ::openat(folderFd, markerName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char buffer[256];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 256) {
    n = ::read(fd, buffer, sizeof buffer);
    lock = ProbeRunsLock(fd);
  }
  ::close(fd);
  return n > 0 && ParseMark(std::string(buffer, static_cast<std::size_t>(n)), pid, boot);
}

// Whether the run a mark names has ended, lock telling whether a run holds
// the lock on the marked file (or on the mark's own file). A lock held is a
// run still going, on this machine or on another one that shares the
// folder, whatever its mark says. A process id names a process of its own
// boot only: a mark of another boot is a run of an earlier boot of this
// machine, or of another machine, which has ended once its lock is free;
// where the file system cannot tell, it is taken as going.
bool HasEnded(pid_t pid, const std::string& boot, TRunsLock lock) {
  if (lock == TRunsLock::Held) return false;
  if (boot != BootId()) return lock == TRunsLock::Free;
  return pid != ::getpid() && ProcessTreeEnded(pid);
}

}  // namespace

void MarkWorkFolder(const std::string& folder, const std::string& markerName) {
  MarkWorkFolder(TFolderHandle::OpenChosen(folder), markerName);
}

void MarkWorkFolder(const TFolderRef& held, const std::string& markerName) {
  // The process's tree lock is taken first, so that a later sweep asking
  // whether this process has ended asks a lock that exists.
  ProcessTreeLockFd();
  const std::string& folder = held->Path();
  const std::string path = held->PathOf(markerName);
  const std::string text = MarkText();
  const auto fail = [&](int error) {
    if (error == ENOSPC || error == EDQUOT) throw ENoSpace("Cannot write " + path + ": " + Reason(error), folder);
    throw EError("Cannot write " + path + ": " + Reason(error));
  };
  // The mark is written whole before it takes its name (an unnamed file
  // linked in), so a kill leaves the folder empty, for its journal, or
  // marked; never holding a mark that names no run. It carries the run's
  // lock from before it is whole, kept for as long as the folder is there.
  const int unnamed = OpenUnnamedFileAt(held->Fd(), O_WRONLY);
  if (unnamed >= 0) {
    const bool locked = TakeRunsLock(unnamed);
    const bool written = ::write(unnamed, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool linked = written && LinkUnnamedFileAt(unnamed, held->Fd(), markerName);
    const int error = errno;
    if (linked && locked) KeepRunsLock(unnamed);
    ::close(unnamed);
    if (!linked) fail(error);
    return;
  }
  // A file system without unnamed files: the mark is named first, in the
  // run's journal from before it exists until it is whole.
  JournalRunsNewFile(held->Fd(), markerName);
  const int fd = ::openat(held->Fd(), markerName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    StrikeRunsNewFile(held->Fd(), markerName);
    throw EError("Cannot write " + path + ": " + Reason(error));
  }
  RunStep("work folder: mark made");
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known) JournalRunsFile(fd, held->Fd(), markerName);
  StrikeRunsNewFile(held->Fd(), markerName);
  if (TakeRunsLock(fd)) KeepRunsLock(fd);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (!written && known) LetGoOfRunsLock(st.st_dev, st.st_ino);
  ::close(fd);
  if (!written) ::unlinkat(held->Fd(), markerName.c_str(), 0);
  if (known) StrikeRunsItem(st.st_dev, st.st_ino);
  if (!written) fail(error);
}

bool IsOwnRunsMark(int folderFd, const std::string& name) {
  try {
    pid_t pid = 0;
    std::string boot;
    TRunsLock lock = TRunsLock::Unknown;
    return ReadMark(folderFd, name, pid, boot, lock) && pid == ::getpid() && boot == BootId();
  } catch (...) {
    return false;
  }
}

bool IsDeadRunsMark(int folderFd, const std::string& name) {
  try {
    pid_t pid = 0;
    std::string boot;
    TRunsLock lock = TRunsLock::Unknown;
    return ReadMark(folderFd, name, pid, boot, lock) && HasEnded(pid, boot, lock);
  } catch (...) {
    return false;
  }
}

bool MarkRunsFile(int fd) {
  // Locked before it bears the mark: no sweep ever finds it marked and free
  // while this run lives.
  TakeRunsLock(fd);
  const std::string text = MarkText();
  return ::fsetxattr(fd, kMarkAttribute, text.data(), text.size(), 0) == 0;
}

std::string RunJournalsFolder() { return JoinPath(LocalAppDataDir(), "Tarvon/run-journals"); }

namespace {

using namespace journal;

// The birth time of the entry name of the held folder ("" for folderFd
// itself), where its file system keeps one (BirthTimeAt).
std::optional<TBorn> BornAt(int folderFd, const std::string& name) {
  timespec born{};
  if (!BirthTimeAt(folderFd, name, born)) return std::nullopt;
  return TBorn{static_cast<long long>(born.tv_sec), static_cast<long long>(born.tv_nsec)};
}

constexpr const char* kJournalSuffix = ".journal";

// This process's journal; a forked child starts its own.
struct TRunJournal {
  // Recursive: a journal written anew (Compact) is written by the atomic
  // writer, which strikes its own temporary from the journal as it finishes.
  std::recursive_mutex Lock;
  pid_t Owner = 0;
  std::string Path;
  std::map<TFileKey, std::vector<std::string>> Live;
  std::map<std::string, TFileKey> LiveFolders;
  std::map<std::string, std::string> LiveLinks;
  std::map<TFileKey, TFileState> LiveStates;
  std::map<TFileKey, TBorn> LiveBorn;
  std::map<std::string, TBorn> LiveFoldersBorn;
  std::set<std::string> LiveNewFiles;
  std::size_t Struck = 0;
  // The journal written anew makes a temporary of its own, whose lines
  // come back here: it is not written anew again meanwhile.
  bool Compacting = false;
  std::atomic<bool> Used{false};

  // Held open, and locked, from before its first line to its removal: a
  // sweep on any machine that shares the data folder leaves the journal of
  // a run that holds it, and the files it names.
  int Fd = -1;

  void Append(const std::string& line) {
    if (Fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(Fd, line.data(), line.size());
  }
  // Opens this process's journal on first use; with Lock held. False when
  // it cannot be made.
  bool Begin() {
    if (Owner == ::getpid()) return true;
    // A forked child starts its own; the parent's stays the parent's.
    if (Fd >= 0) ::close(std::exchange(Fd, -1));
    // The process's tree lock first, so that a sweep asking whether this
    // process has ended asks a lock that exists.
    ProcessTreeLockFd();
    const std::string dir = RunJournalsFolder();
    if (!ForceDirectories(dir, 0700)) return false;
    const std::string path =
        JoinPath(dir, std::to_string(static_cast<long long>(::getpid())) + "-" + BootId() + kJournalSuffix);
    // A sweep that took the file away between its open and the lock (it
    // looked while the file was new and free) leaves it without a name:
    // then another is made.
    for (int attempt = 0; attempt < 5 && Fd < 0; ++attempt) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      TakeRunsLock(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) Fd = fd;
      else ::close(fd);
    }
    if (Fd < 0) return false;
    Owner = ::getpid();
    Path = path;
    Live.clear();
    LiveFolders.clear();
    LiveLinks.clear();
    LiveStates.clear();
    LiveBorn.clear();
    LiveFoldersBorn.clear();
    LiveNewFiles.clear();
    Struck = 0;
    Used = true;
    return true;
  }
  // Once nothing it names is left, the journal goes: a run that ends well
  // leaves none behind. With Lock held.
  void DropWhenEmpty() {
    if (!Live.empty() || !LiveFolders.empty() || !LiveLinks.empty() || !LiveNewFiles.empty()) return;
    ::unlink(Path.c_str());
    if (Fd >= 0) ::close(std::exchange(Fd, -1));
    Owner = 0;
  }
  // Written anew once struck lines outnumber the live ones, so that a long
  // run's journal stays as small as what it still holds. The new file is
  // locked before it takes the journal's name.
  void Compact() {
    if (Compacting || Struck < 4096 || Struck < Live.size() + LiveFolders.size() + LiveLinks.size() + LiveNewFiles.size())
      return;
    std::string text;
    for (const auto& [key, paths] : Live)
      for (const std::string& path : paths) {
        const auto state = LiveStates.find(key);
        const auto born = LiveBorn.find(key);
        text += Line('+', key, path, state == LiveStates.end() ? std::nullopt : std::optional(state->second),
                     born == LiveBorn.end() ? std::nullopt : std::optional(born->second));
      }
    for (const auto& [path, key] : LiveFolders) {
      const auto born = LiveFoldersBorn.find(path);
      text += Line(kFolderMade, key, path, std::nullopt,
                   born == LiveFoldersBorn.end() ? std::nullopt : std::optional(born->second));
    }
    for (const auto& [path, target] : LiveLinks) text += LinkLine(kLinkMade, path, target);
    for (const std::string& path : LiveNewFiles) text += Line(kNewFileMade, {}, path);
    if (text.empty()) return;  // the journal goes whole (DropWhenEmpty)
    Compacting = true;
    try {
      TAtomicFileWriter writer(Path, 0600, TAtomicWrite::HandOver);
      writer.Write(text);
      const int fd = writer.HeldDescriptor();
      TakeRunsLock(fd);
      try {
        writer.Commit();
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(std::exchange(Fd, fd));
      Struck = 0;
    } catch (const std::exception&) {
    }
    Compacting = false;
  }
};

TRunJournal& RunJournal() {
  static TRunJournal journal;
  return journal;
}

void Strike(const TFileKey& key) {
  TRunJournal& journal = RunJournal();
  if (!journal.Used) return;
  std::lock_guard lock(journal.Lock);
  if (journal.Owner != ::getpid() || !journal.Live.erase(key)) return;
  journal.LiveStates.erase(key);
  journal.LiveBorn.erase(key);
  journal.Append(Line('-', key));
  ++journal.Struck;
  journal.Compact();
  journal.DropWhenEmpty();
}

}  // namespace

void JournalRunsFile(int fd, int folderFd, const std::string& name) {
  try {
    struct stat st {};
    const std::string folder = ResolvedPathOfDescriptor(folderFd);
    if (::fstat(fd, &st) != 0 || !StartsWith(folder, "/")) return;
    TRunJournal& journal = RunJournal();
    std::lock_guard lock(journal.Lock);
    if (!journal.Begin()) return;
    const TFileKey key{st.st_dev, st.st_ino};
    const std::string path = JoinPath(folder, name);
    const std::optional<TBorn> born = BornAt(fd, "");
    journal.Live[key].push_back(path);
    if (born) journal.LiveBorn[key] = *born;
    journal.Append(Line('+', key, path, std::nullopt, born));
  } catch (...) {
  }
}

bool MakeJournaledFolderNamed(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;  // never recorded: a name that stands already is not this run's
    return false;
  }
  TRunJournal& journal = RunJournal();
  bool recorded = false;
  {
    std::lock_guard lock(journal.Lock);
    if (journal.Begin() && journal.LiveFolders.emplace(path, TFileKey{}).second) {
      journal.Append(Line(kFolderMade, {}, path));
      recorded = true;
    }
  }
  RunStep("journal: folder recorded");
  if (::mkdir(path.c_str(), mode) == 0) {
    RunStep("journal: folder made");
    // Named by its identity from here: the line before it existed could
    // only name the path, which a folder made there later would answer to.
    if (recorded) JournalRunsFolder(path);
    return true;
  }
  const int error = errno;
  if (recorded) StrikeRunsFolder(path);
  errno = error;
  return false;
}

std::string MakeJournaledFolder(const std::string& folder, const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(folder, prefix + RandomNameLetters(6));
    if (MakeJournaledFolderNamed(path, mode)) return path;
    const int error = errno;
    if (error == EEXIST) continue;
    const std::string message = "Cannot create a working folder in " + folder + ": " + Reason(error);
    if (error == ENOSPC || error == EDQUOT) throw ENoSpace(message, folder);
    throw EError(message);
  }
  throw EError("Cannot create a working folder in " + folder + ": " + Reason(EEXIST));
}

void MarkJournaledFolder(const std::string& path, const std::function<void()>& mark) {
  try {
    mark();
  } catch (...) {
    ::rmdir(path.c_str());
    StrikeRunsFolder(path);
    throw;
  }
  RunStep("journal: folder marked");
  StrikeRunsFolder(path);
}

bool JournalRunsFolder(const std::string& path, std::pair<dev_t, ino_t> expected) {
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const std::optional<TBorn> born = known ? BornAt(fd, "") : std::nullopt;
  ::close(fd);
  const TFileKey key{st.st_dev, st.st_ino};
  if (!known || (expected != TFileKey{} && key != expected)) return false;
  TRunJournal& journal = RunJournal();
  std::lock_guard lock(journal.Lock);
  if (!journal.Begin()) return false;
  journal.LiveFolders.insert_or_assign(path, key);
  if (born) journal.LiveFoldersBorn[path] = *born;
  else journal.LiveFoldersBorn.erase(path);
  journal.Append(Line(kFolderMade, key, path, std::nullopt, born));
  return true;
}

void StrikeRunsFolder(const std::string& path) {
  TRunJournal& journal = RunJournal();
  if (!journal.Used) return;
  std::lock_guard lock(journal.Lock);
  if (journal.Owner != ::getpid() || !journal.LiveFolders.erase(path)) return;
  journal.LiveFoldersBorn.erase(path);
  journal.Append(Line(kFolderStruck, {}, path));
  ++journal.Struck;
  journal.Compact();
  journal.DropWhenEmpty();
}

namespace {

// Records the entry name of the held folder in this process's journal: add
// keeps it live and gives the line. Nothing fails.
void JournalEntry(int folderFd, const std::string& name, const std::function<std::string(TRunJournal&, const std::string&)>& add) {
  try {
    const std::string folder = ResolvedPathOfDescriptor(folderFd);
    if (!StartsWith(folder, "/")) return;
    TRunJournal& journal = RunJournal();
    std::lock_guard lock(journal.Lock);
    if (!journal.Begin()) return;
    journal.Append(add(journal, JoinPath(folder, name)));
  } catch (...) {
  }
}

// Strikes the entry name of the held folder from this process's journal:
// strike takes it off its live set and gives the line, "" when it was not
// there. Nothing fails.
void StrikeEntry(int folderFd, const std::string& name,
                 const std::function<std::string(TRunJournal&, const std::string&)>& strike) {
  try {
    TRunJournal& journal = RunJournal();
    if (!journal.Used) return;
    const std::string path = JoinPath(ResolvedPathOfDescriptor(folderFd), name);
    std::lock_guard lock(journal.Lock);
    if (journal.Owner != ::getpid()) return;
    const std::string line = strike(journal, path);
    if (line.empty()) return;
    journal.Append(line);
    ++journal.Struck;
    journal.Compact();
    journal.DropWhenEmpty();
  } catch (...) {
  }
}

}  // namespace

void JournalRunsLink(int folderFd, const std::string& name, const std::string& text) {
  JournalEntry(folderFd, name, [&](TRunJournal& journal, const std::string& path) {
    journal.LiveLinks[path] = text;
    return LinkLine(kLinkMade, path, text);
  });
}

void StrikeRunsLink(int folderFd, const std::string& name) {
  StrikeEntry(folderFd, name, [](TRunJournal& journal, const std::string& path) {
    return journal.LiveLinks.erase(path) ? LinkLine(kLinkStruck, path, "") : std::string();
  });
}

void JournalRunsItem(int folderFd, const std::string& name, dev_t device, ino_t inode) {
  JournalEntry(folderFd, name, [&](TRunJournal& journal, const std::string& path) {
    const TFileKey key{device, inode};
    journal.Live[key].push_back(path);
    return Line('+', key, path);
  });
}

void JournalRunsItem(int folderFd, const std::string& name, dev_t device, ino_t inode, off_t size,
                     const timespec& modified, const timespec* born) {
  JournalEntry(folderFd, name, [&](TRunJournal& journal, const std::string& path) {
    const TFileKey key{device, inode};
    const TFileState state{static_cast<long long>(size), static_cast<long long>(modified.tv_sec),
                           static_cast<long long>(modified.tv_nsec)};
    std::optional<TBorn> bornAt;
    if (born) bornAt = TBorn{static_cast<long long>(born->tv_sec), static_cast<long long>(born->tv_nsec)};
    journal.Live[key].push_back(path);
    journal.LiveStates[key] = state;
    if (bornAt) journal.LiveBorn[key] = *bornAt;
    return Line('+', key, path, state, bornAt);
  });
}

void StrikeRunsItem(dev_t device, ino_t inode) { Strike({device, inode}); }

void JournalRunsNewFile(int folderFd, const std::string& name) {
  JournalEntry(folderFd, name, [&](TRunJournal& journal, const std::string& path) {
    journal.LiveNewFiles.insert(path);
    return Line(kNewFileMade, {}, path);
  });
}

void StrikeRunsNewFile(int folderFd, const std::string& name) {
  StrikeEntry(folderFd, name, [](TRunJournal& journal, const std::string& path) {
    return journal.LiveNewFiles.erase(path) ? Line(kNewFileStruck, {}, path) : std::string();
  });
}

void ClearRunsMark(int fd) {
  ::fremovexattr(fd, kMarkAttribute);
  struct stat st {};
  if (RunJournal().Used && ::fstat(fd, &st) == 0) Strike({st.st_dev, st.st_ino});
}

void TakeOffRunsMark(int fd) { ::fremovexattr(fd, kMarkAttribute); }

void ClearRunsMark(const std::string& path) {
  ::lremovexattr(path.c_str(), kMarkAttribute);
  struct stat st {};
  if (RunJournal().Used && ::lstat(path.c_str(), &st) == 0) Strike({st.st_dev, st.st_ino});
}

namespace {

// Whether the file system that holds path gives each inode number once in a
// boot (ramfs and tmpfs count their numbers up): a freed number never comes
// back there as another item's.
bool NumbersGivenOnce(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && (fs.f_type == RAMFS_MAGIC || fs.f_type == TMPFS_MAGIC);
}

// Whether the entry at path (st: as just looked at), which has the device and
// inode a dead run's journal line names, is the very item the line meant: its
// birth time, where the line has one, is the one recorded; where it has none
// (its file system kept none then, or an older build wrote it), the file
// bears the mark of a run that has ended, or its file system keeps no birth
// times now either and the line recorded its size and time, which it still
// has (stateKept), or the run was of this boot on a file system that has
// not given its numbers out twice since (ramfs). A new item that took a
// freed number and the name stays (ext3, or ext4 with small inodes, gives a
// freed number to the next file made at once). A folder goes only while
// empty, so of a folder of this boot what goes is at most a name that no
// one but its run chose.
bool IsStillTheItem(const std::string& path, const struct stat& st, const std::optional<TBorn>& born, bool sameBoot,
                    bool stateKept) {
  const std::optional<TBorn> now = BornAt(AT_FDCWD, path);
  if (born) return now && *now == *born;
  if (S_ISREG(st.st_mode)) {
    const int folder = ::open(ExtractFileDir(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool marked = folder >= 0 && IsDeadRunsFile(folder, ExtractFileName(path));
    if (folder >= 0) ::close(folder);
    if (marked) return true;
  }
  if (now) return false;
  return stateKept || (sameBoot && (S_ISDIR(st.st_mode) || NumbersGivenOnce(path)));
}

}  // namespace

void RemoveDeadRunsJournaledFiles() {
  try {
    const std::string dir = RunJournalsFolder();
    for (const TFolderEntry& entry : ReadFolderEntries(dir)) {
      const std::string& name = entry.Name;
      if (entry.Kind != TFolderEntry::TKind::fkFile || !EndsWith(name, kJournalSuffix)) continue;
      long long pid = 0;
      char boot[64] = {};
      if (std::sscanf(name.c_str(), "%lld-%63[0-9a-f-]", &pid, boot) != 2 || pid < 1 ||
          name != std::to_string(pid) + "-" + boot + kJournalSuffix)
        continue;
      const std::string journal = JoinPath(dir, name);
      const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // Held while this sweep reads the journal and removes what it names:
      // its run (one of that very name, made since) cannot take it meanwhile.
      const std::unique_ptr<int, void (*)(int*)> held(new int(fd), [](int* open) {
        ::close(*open);
        delete open;
      });
      struct stat own {};
      if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid() ||
          !HasEnded(static_cast<pid_t>(pid), boot, TakeSweepersLock(fd)))
        continue;
      const TBoundedFileRead read = ReadOpenFileIfAtMost(fd, own.st_size, journal, own.st_size);
      if (!read.Read) continue;  // written meanwhile: looked at again by a later sweep
      const TJournalLines lines = ReadJournal(read.Bytes);
      const bool sameBoot = boot == BootId();
      for (const auto& [key, paths] : lines.Files)
        for (const std::string& path : paths) {
          struct stat st {};
          if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ||
              st.st_uid != ::geteuid() || TFileKey{st.st_dev, st.st_ino} != key)
            continue;
          // Written into since its line: not the file the run meant to remove.
          const auto state = lines.States.find(key);
          if (state != lines.States.end() &&
              !(state->second == TFileState{static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                                            static_cast<long long>(st.st_mtim.tv_nsec)}))
            continue;
          const auto born = lines.Born.find(key);
          if (!IsStillTheItem(path, st, born == lines.Born.end() ? std::nullopt : std::optional(born->second), sameBoot,
                              state != lines.States.end()))
            continue;
          RemoveIfStill(path, key.first, key.second);
        }
      // Made after its line and neither marked nor named by identity when
      // the run ended: empty, or something was written into it that is not
      // known to be the run's, and it stays.
      for (const std::string& path : lines.NewFiles) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == 0)
          RemoveIfStill(path, st.st_dev, st.st_ino);
      }
      for (const auto& [path, text] : lines.Links) {
        struct stat st {};
        std::string now;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() &&
            ReadLinkText(path, now) && now == text)
          RemoveIfStill(path, st.st_dev, st.st_ino);
      }
      // Made and not yet marked when the run ended, or emptied of its mark
      // and not yet gone: empty, or it is not left as the run made it and
      // stays; one named with its identity only while it is that folder.
      for (const auto& [path, key] : lines.Folders) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto born = lines.FoldersBorn.find(path);
        if (key == TFileKey{} ||
            (key == TFileKey{st.st_dev, st.st_ino} &&
             IsStillTheItem(path, st, born == lines.FoldersBorn.end() ? std::nullopt : std::optional(born->second),
                            sameBoot, false)))
          RemoveIfStill(path, st.st_dev, st.st_ino);
      }
      RemoveIfStill(journal, own.st_dev, own.st_ino);
    }
  } catch (...) {
  }
}

namespace {
// The process and boot the mark on the open file names; false when it has none of ours.
bool ReadFileMark(int fd, pid_t& pid, std::string& boot) {
  char buffer[256];
  const ssize_t n = ::fgetxattr(fd, kMarkAttribute, buffer, sizeof buffer);
  return n > 0 && ParseMark(std::string(buffer, static_cast<std::size_t>(n)), pid, boot);
}
}  // namespace

bool HasRunsMark(int fd) {
  pid_t pid = 0;
  std::string boot;
  return ReadFileMark(fd, pid, boot);
}

bool IsDeadRunsFile(int folderFd, const std::string& name) {
  try {
    struct stat st {};
    // Never opened unless a regular file of ours: a FIFO would block.
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      return false;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    pid_t pid = 0;
    std::string boot;
    const bool marked = ReadFileMark(fd, pid, boot);
    const bool ended = marked && HasEnded(pid, boot, ProbeRunsLock(fd));
    ::close(fd);
    return ended;
  } catch (...) {
    return false;
  }
}

std::string CreateRunMarkFile(const std::string& folder, const std::string& prefix) {
  ProcessTreeLockFd();
  // Locked, for as long as the mark is there, before it says whose it is,
  // and whole before it has its name: a kill leaves no mark that names no
  // run (which no sweep could tell from a person's file).
  const std::string text = MarkText();
  bool locked = false;
  TRunsTemporary how;
  how.Access = O_WRONLY;
  how.Marked = false;
  how.BeforeName = [&](int fd) {
    locked = TakeRunsLock(fd);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written >= 0 && written != static_cast<ssize_t>(text.size())) errno = ENOSPC;
    return written == static_cast<ssize_t>(text.size());
  };
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  std::string name;
  const int fd = MakeRunsTemporaryAt(held->Fd(), prefix, name, how);
  if (fd < 0) throw EError("Cannot write a file in " + folder + ": " + Reason());
  if (locked) KeepRunsLock(fd);
  ::close(fd);
  return JoinPath(folder, name);
}

std::vector<std::string> RandomlyNamedEntries(const std::string& folder, const std::string& prefix, bool folders,
                                              const timespec& changedBefore) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    if (Before(st.st_ctim, changedBefore)) found.push_back(JoinPath(folder, name));
  }
  ::closedir(dir);
  return found;
}

}  // namespace tarvon
