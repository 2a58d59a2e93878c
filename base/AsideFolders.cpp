#include "AsideFolders.h"

#include "AppDirs.h"
#include "Base64.h"
#include "Errors.h"
#include "EntryMoves.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "RunMarks.h"
#include "Strings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {

constexpr const char* kMarkPrefix = "asides-";
constexpr const char* kLinesSuffix = ".lines";

std::string JournalFolder() { return JoinPath(LocalAppDataDir(), "Tarvon/run-journals"); }

// This process's journal; a forked child starts its own.
struct TAsideJournal {
  std::mutex Lock;
  pid_t Owner = 0;
  std::string Lines;

  void Append(const std::string& line) {
    const int fd = ::open(Lines.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw EError("Cannot write " + Lines + ": " + Reason());
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int error = errno;
    ::close(fd);
    if (!written) throw EError("Cannot write " + Lines + ": " + Reason(error));
  }
};

TAsideJournal& Journal() {
  static TAsideJournal journal;
  return journal;
}

std::string Key(dev_t device, ino_t inode) {
  return std::to_string(static_cast<unsigned long long>(device)) + " " +
         std::to_string(static_cast<unsigned long long>(inode));
}

// Appends a line to this process's journal, made with its mark first when
// make is set (else a process without a journal writes nothing).
void AppendToOwnJournal(const std::string& line, bool make) {
  TAsideJournal& journal = Journal();
  const std::lock_guard<std::mutex> lock(journal.Lock);
  if (journal.Owner != ::getpid()) {
    if (!make) return;
    const std::string dir = JournalFolder();
    if (!ForceDirectories(dir, 0700)) throw EError("Cannot create " + dir + ": " + Reason());
    journal.Lines = CreateRunMarkFile(dir, kMarkPrefix) + kLinesSuffix;
    journal.Owner = ::getpid();
  }
  journal.Append(line);
}

std::string FolderPath(int folder) {
  const std::string path = ResolvedPathOfDescriptor(folder);
  if (!StartsWith(path, "/")) throw EError("Cannot record the folder set aside in " + path);
  return path;
}

// Written before the folder is made: a kill just after leaves an empty folder
// its journal names, which the next start removes.
void Making(int folder, const std::string& aside) {
  AppendToOwnJournal("? 0 0 " + Base64Encode(FolderPath(folder)) + " " + Base64Encode(aside) + "\n", true);
}

void Unmade(int folder, const std::string& aside) {
  try {
    AppendToOwnJournal("x 0 0 " + Base64Encode(FolderPath(folder)) + " " + Base64Encode(aside) + "\n", false);
  } catch (const std::exception&) {
    // Only a folder of this user, empty, at that very name would go: none stands there.
  }
}

// Recorded before the item goes in: a journal that cannot be written refuses
// the replacement, for what a kill then left would be found by nobody.
void Made(int folder, const std::string& name, const std::string& aside, dev_t device, ino_t inode) {
  const std::string path = ResolvedPathOfDescriptor(folder);
  if (!StartsWith(path, "/")) throw EError("Cannot record the folder set aside in " + path);
  AppendToOwnJournal("+ " + Key(device, inode) + " " + Base64Encode(path) + " " + Base64Encode(ExtractFileName(name)) +
                         " " + Base64Encode(aside) + "\n",
                     true);
}

void Dropped(dev_t device, ino_t inode) {
  try {
    AppendToOwnJournal("- " + Key(device, inode) + "\n", false);
  } catch (const std::exception&) {
    // The folder is gone already: a line left standing finds nothing.
  }
}

const bool GWatching = [] {
  WatchAsideFolders({Making, Unmade, Made, Dropped});
  return true;
}();

struct TRecordedAside {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Folder, Name, Aside;
};

// A record of another kind: "o+ ID :KIND :FIELD..." (each word Base64 after
// its colon, so an empty one is a word too), struck by "o- ID".
struct TOtherAside {
  std::string Id, Kind;
  std::vector<std::string> Fields;
};

struct TJournalRecords {
  std::vector<TRecordedAside> Local;
  std::vector<TOtherAside> Other;
  // Folders about to be made that were never recorded as made (folder,
  // aside): each is, if anything, an empty folder of the run's.
  std::vector<std::pair<std::string, std::string>> Unrecorded;
  bool Empty() const { return Local.empty() && Other.empty() && Unrecorded.empty(); }
};

std::string Word(const std::string& bytes) { return ":" + Base64Encode(bytes); }

bool ReadWord(std::istringstream& fields, std::string& bytes) {
  std::string word;
  return static_cast<bool>(fields >> word) && StartsWith(word, ":") && TryBase64DecodeStrict(word.substr(1), bytes);
}

std::string LocalLine(const TRecordedAside& recorded) {
  return "+ " + Key(recorded.Device, recorded.Inode) + " " + Base64Encode(recorded.Folder) + " " +
         Base64Encode(recorded.Name) + " " + Base64Encode(recorded.Aside) + "\n";
}

std::string UnrecordedLine(const std::pair<std::string, std::string>& named) {
  return "? 0 0 " + Base64Encode(named.first) + " " + Base64Encode(named.second) + "\n";
}

std::string OtherLine(const std::string& id, const std::string& kind, const std::vector<std::string>& fields) {
  std::string line = "o+ " + id + " " + Word(kind);
  for (const std::string& field : fields) line += " " + Word(field);
  return line + "\n";
}

TJournalRecords ReadLines(const std::string& text) {
  std::map<std::string, TRecordedAside> live;
  std::vector<std::string> order;
  std::map<std::string, TOtherAside> others;
  std::vector<std::string> otherOrder;
  std::map<std::pair<std::string, std::string>, bool> making;
  std::vector<std::pair<std::string, std::string>> makingOrder;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line cut by a kill or a full disk
    std::istringstream fields(line);
    std::string what;
    if (!(fields >> what)) continue;
    if (what == "o+" || what == "o-") {
      TOtherAside other;
      if (!(fields >> other.Id)) continue;
      if (what == "o-") {
        others.erase(other.Id);
        continue;
      }
      if (!ReadWord(fields, other.Kind)) continue;
      for (std::string field; ReadWord(fields, field);) other.Fields.push_back(field);
      if (!others.count(other.Id)) otherOrder.push_back(other.Id);
      others[other.Id] = other;
      continue;
    }
    std::string folder, name, aside;
    unsigned long long device = 0, inode = 0;
    if (!(fields >> device >> inode)) continue;
    const std::string key = std::to_string(device) + " " + std::to_string(inode);
    if (what == "-") {
      live.erase(key);
      continue;
    }
    if (what == "?" || what == "x") {
      std::pair<std::string, std::string> named;
      if (!(fields >> folder >> aside) || !TryBase64DecodeStrict(folder, named.first) ||
          !TryBase64DecodeStrict(aside, named.second) || !StartsWith(named.first, "/") || named.second.empty() ||
          named.second.find('/') != std::string::npos)
        continue;
      if (what == "?" && !making.count(named)) makingOrder.push_back(named);
      if (what == "?") making[named] = true;
      else making.erase(named);
      continue;
    }
    TRecordedAside recorded{static_cast<dev_t>(device), static_cast<ino_t>(inode), "", "", ""};
    if (what != "+" || !(fields >> folder >> name >> aside) || !TryBase64DecodeStrict(folder, recorded.Folder) ||
        !TryBase64DecodeStrict(name, recorded.Name) || !TryBase64DecodeStrict(aside, recorded.Aside) ||
        !StartsWith(recorded.Folder, "/") || recorded.Name.empty() || recorded.Name.find('/') != std::string::npos ||
        recorded.Aside.empty() || recorded.Aside.find('/') != std::string::npos)
      continue;
    making.erase({recorded.Folder, recorded.Aside});
    if (!live.count(key)) order.push_back(key);
    live[key] = recorded;
  }
  TJournalRecords result;
  for (const std::string& key : order)
    if (live.count(key)) result.Local.push_back(live[key]);
  for (const std::string& id : otherOrder)
    if (others.count(id)) result.Other.push_back(others[id]);
  for (const auto& named : makingOrder)
    if (making.count(named)) result.Unrecorded.push_back(named);
  return result;
}

class TOpenFolder {
public:
  TOpenFolder(int at, const std::string& name)
      : FFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~TOpenFolder() {
    if (FFd >= 0) ::close(FFd);
  }
  TOpenFolder(const TOpenFolder&) = delete;
  TOpenFolder& operator=(const TOpenFolder&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

// Puts back what one recorded folder holds; the path of an item kept there.
std::string Restore(const TRecordedAside& recorded) {
  const TOpenFolder folder(AT_FDCWD, recorded.Folder);
  if (folder.Fd() < 0) return "";
  const TOpenFolder aside(folder.Fd(), recorded.Aside);
  struct stat st {};
  if (aside.Fd() < 0 || ::fstat(aside.Fd(), &st) != 0 || st.st_dev != recorded.Device ||
      st.st_ino != recorded.Inode || st.st_uid != ::geteuid())
    return "";
  struct stat item {};
  if (::fstatat(aside.Fd(), recorded.Name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
      !MoveToFreeNameAt(aside.Fd(), recorded.Name, folder.Fd(), recorded.Name))
    return JoinPath(recorded.Folder, recorded.Aside + "/" + recorded.Name);
  RemoveIfStillAt(folder.Fd(), recorded.Aside, recorded.Device, recorded.Inode);
  return "";
}

// A folder made by a run killed before it recorded it as made: removed only
// while it is an empty folder of this user.
void RemoveIfEmptyAndOwn(const std::string& folderPath, const std::string& aside) {
  const TOpenFolder folder(AT_FDCWD, folderPath);
  struct stat st {};
  if (folder.Fd() >= 0 && ::fstatat(folder.Fd(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
    RemoveIfStillAt(folder.Fd(), aside, st.st_dev, st.st_ino);
}

}  // namespace

namespace {

// One restore at a time in a process: each rewrites what a journal has left.
std::mutex GRestoreLock;

// Hands the records of each journal of a run that has ended (its mark's name
// first) to handle, which returns what stays recorded: the journal is
// written anew with that, or, with nothing left, removed with the run's mark.
void ForEachDeadRunsJournal(
    const std::function<TJournalRecords(const std::string& mark, const TJournalRecords&)>& handle) {
  const std::lock_guard<std::mutex> lock(GRestoreLock);
  try {
    const std::string dir = JournalFolder();
    const TOpenFolder held(AT_FDCWD, dir);
    if (held.Fd() < 0) return;
    for (const TFolderEntry& entry : ReadFolderEntries(dir)) {
      const std::string& mark = entry.Name;
      if (entry.Kind != TFolderEntry::TKind::fkFile || !StartsWith(mark, kMarkPrefix) ||
          mark.size() != std::char_traits<char>::length(kMarkPrefix) + 6 || !IsDeadRunsMark(held.Fd(), mark))
        continue;
      const std::string lines = mark + kLinesSuffix;
      struct stat st {};
      if (::fstatat(held.Fd(), lines.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == ::geteuid()) {
        const TJournalRecords records = ReadLines(ReadFileBytes(JoinPath(dir, lines)));
        const TJournalRecords left = handle(mark, records);
        if (left.Local.size() == records.Local.size() && left.Other.size() == records.Other.size() && !left.Empty())
          continue;  // nothing settled
        if (!left.Empty()) {
          std::string text;
          for (const TRecordedAside& recorded : left.Local) text += LocalLine(recorded);
          for (const TOtherAside& other : left.Other) text += OtherLine(other.Id, other.Kind, other.Fields);
          for (const auto& named : left.Unrecorded) text += UnrecordedLine(named);
          WriteFileAtomic(JoinPath(dir, lines), text);
          continue;
        }
        RemoveIfStillAt(held.Fd(), lines, st.st_dev, st.st_ino);
      }
      struct stat own {};
      if (::fstatat(held.Fd(), mark.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0)
        RemoveIfStillAt(held.Fd(), mark, own.st_dev, own.st_ino);
    }
  } catch (...) {
  }
}

std::uint64_t GNextOtherId = 0;

}  // namespace

std::vector<std::string> RestoreDeadRunsAsides() {
  std::vector<std::string> kept;
  ForEachDeadRunsJournal([&](const std::string&, const TJournalRecords& records) {
    for (const TRecordedAside& recorded : records.Local)
      if (std::string path = Restore(recorded); !path.empty()) kept.push_back(std::move(path));
    for (const auto& [folder, aside] : records.Unrecorded) RemoveIfEmptyAndOwn(folder, aside);
    TJournalRecords left;
    left.Other = records.Other;
    return left;
  });
  return kept;
}

std::string RecordOtherAside(const std::string& kind, const std::vector<std::string>& fields) {
  std::string id;
  {
    TAsideJournal& journal = Journal();
    const std::lock_guard<std::mutex> lock(journal.Lock);
    id = std::to_string(++GNextOtherId);
  }
  AppendToOwnJournal(OtherLine(id, kind, fields), true);
  return id;
}

void RestateOtherAside(const std::string& id, const std::string& kind, const std::vector<std::string>& fields) {
  try {
    AppendToOwnJournal(OtherLine(id, kind, fields), false);
  } catch (const std::exception&) {
    // The record first written stands.
  }
}

void DropOtherAside(const std::string& id) {
  try {
    AppendToOwnJournal("o- " + id + "\n", false);
  } catch (const std::exception&) {
    // A record left standing is looked at again by the next start.
  }
}

void RestoreDeadRunsOtherAsides(const std::string& kind,
                                const std::function<bool(const std::vector<std::string>& fields)>& restore) {
  // The records are read, and settled afterwards, under the lock; restore
  // itself (which may wait on a server) runs without it.
  std::vector<std::pair<std::string, TOtherAside>> found;
  ForEachDeadRunsJournal([&](const std::string& mark, const TJournalRecords& records) {
    for (const TOtherAside& other : records.Other)
      if (other.Kind == kind) found.emplace_back(mark, other);
    return records;
  });
  std::set<std::pair<std::string, std::string>> spent;
  for (const auto& [mark, other] : found) {
    try {
      if (restore(other.Fields)) spent.emplace(mark, other.Id);
    } catch (...) {
    }
  }
  if (spent.empty()) return;
  ForEachDeadRunsJournal([&](const std::string& mark, const TJournalRecords& records) {
    TJournalRecords left;
    left.Local = records.Local;
    left.Unrecorded = records.Unrecorded;
    for (const TOtherAside& other : records.Other)
      if (other.Kind != kind || !spent.count({mark, other.Id})) left.Other.push_back(other);
    return left;
  });
}

}  // namespace tarvon
