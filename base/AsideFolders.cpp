#include "AsideFolders.h"

#include "AppDirs.h"
#include "Base64.h"
#include "Errors.h"
#include "EntryMoves.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "ItemIdentity.h"
#include "RunMarks.h"
#include "Strings.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {

constexpr const char* kMarkPrefix = "asides-";
constexpr const char* kLinesSuffix = ".lines";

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

TAsideJournal& AsideJournal() {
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
  TAsideJournal& journal = AsideJournal();
  const std::lock_guard<std::mutex> lock(journal.Lock);
  const auto begin = [&] {
    const std::string dir = RunJournalsFolder();
    if (!ForceDirectories(dir, 0700)) throw EError("Cannot create " + dir + ": " + Reason());
    journal.Lines = CreateRunMarkFile(dir, kMarkPrefix) + kLinesSuffix;
    journal.Owner = ::getpid();
  };
  // A journal whose folder is gone (removed, or the data folder moved to
  // another place) is begun anew where new records are to go; what the old
  // one recorded stays there for a start to settle.
  const bool moved = journal.Owner == ::getpid() && ExtractFileDir(journal.Lines) != RunJournalsFolder();
  if (journal.Owner != ::getpid() || moved) {
    if (!make) return;
    begin();
  }
  try {
    journal.Append(line);
  } catch (const EError&) {
    if (!make || DirectoryExists(ExtractFileDir(journal.Lines))) throw;
    begin();
    journal.Append(line);
  }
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

// An exchange of two names (ReplaceEntryIfStillAt): "o+ ID :exchange" and
// the fields below, each folder by its path, device and inode, so that the
// next start acts only in the very folders the run worked in; then, where
// the file system keeps one, the birth time of the item kept ("born <seconds>
// <nanoseconds>", which an older build did not write), and last the word
// that says what the person was told (KeptAndTold).
constexpr const char* kExchangeKind = "exchange";
enum TExchangeField : std::size_t {
  efToFolder, efToDevice, efToInode, efToName,
  efFromFolder, efFromDevice, efFromInode, efFromName,
  efKeptType, efKeptDevice, efKeptInode, efKeptSize, efKeptTime,
  efIncomingDevice, efIncomingInode, efIncomingType, efIncomingSize, efIncomingTime,
  efCount
};

std::string Number(unsigned long long value) { return std::to_string(value); }

constexpr const char* kBornLead = "born ";

// Where the word after an exchange record's fields (the birth time of the
// item kept) is there, and where the word that says what was told stands.
bool HasKeptBorn(const std::vector<std::string>& fields) {
  return fields.size() > efCount && StartsWith(fields[efCount], kBornLead);
}
std::size_t ToldAt(const std::vector<std::string>& fields) { return efCount + (HasKeptBorn(fields) ? 1 : 0); }

std::string BornWord(const timespec& born) {
  return kBornLead + std::to_string(static_cast<long long>(born.tv_sec)) + " " +
         std::to_string(static_cast<long long>(born.tv_nsec));
}

// The folder that holds the entry name of the held folder (a name may be a
// path, as with AT_FDCWD), its path, device and inode, and the entry's leaf.
struct TEntryPlace {
  std::string Folder;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Leaf;
};

TEntryPlace PlaceOf(int folder, const std::string& name) {
  const std::string within = ExtractFileDir(name);
  const int fd = ::openat(folder, within.empty() ? "." : within.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EError("Cannot record the replacement of " + name + ": " + Reason());
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const std::string path = known ? ResolvedPathOfDescriptor(fd) : "";
  ::close(fd);
  if (!known || !StartsWith(path, "/")) throw EError("Cannot record the replacement of " + name);
  return {path, st.st_dev, st.st_ino, ExtractFileName(name)};
}

// The incoming item under its new name, by id, so that it loses the run's
// mark the moment it is named for good.
std::mutex GExchangesLock;
std::map<std::string, std::pair<TEntryPlace, std::pair<dev_t, ino_t>>> GExchanges;

// Takes the mark of a run off the item at name in folder while it is the
// item incoming (a regular file: the mark is a file's own), whatever run made it.
void ClearMarkOfIncoming(int folder, const std::string& name, std::pair<dev_t, ino_t> incoming) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == incoming.first && st.st_ino == incoming.second)
    ClearRunsMark(fd);
  ::close(fd);
}

std::string Exchanging(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                       const TItemIdentity& kept, const TItemIdentity& incoming) {
  const TEntryPlace to = PlaceOf(toFolder, toName), from = PlaceOf(fromFolder, fromName);
  std::vector<std::string> fields(efCount);
  fields[efToFolder] = to.Folder;
  fields[efToDevice] = Number(to.Device);
  fields[efToInode] = Number(to.Inode);
  fields[efToName] = to.Leaf;
  fields[efFromFolder] = from.Folder;
  fields[efFromDevice] = Number(from.Device);
  fields[efFromInode] = Number(from.Inode);
  fields[efFromName] = from.Leaf;
  fields[efKeptType] = std::string(1, static_cast<char>(kept.Type));
  fields[efKeptDevice] = Number(kept.Device);
  fields[efKeptInode] = Number(kept.Inode);
  fields[efKeptSize] = std::to_string(kept.Size);
  fields[efKeptTime] = kept.Time;
  fields[efIncomingDevice] = Number(incoming.Device);
  fields[efIncomingInode] = Number(incoming.Inode);
  fields[efIncomingType] = std::string(1, static_cast<char>(incoming.Type));
  fields[efIncomingSize] = std::to_string(incoming.Size);
  fields[efIncomingTime] = incoming.Time;
  // A file system may give the number of a removed file to the next one made
  // under the name the item kept takes: its birth time tells them apart.
  timespec born{};
  if (const TItemIdentity now = ItemIdentityAt(toFolder, toName);
      now.Device == kept.Device && now.Inode == kept.Inode && BirthTimeAt(toFolder, toName, born))
    fields.push_back(BornWord(born));
  std::string id;
  try {
    id = RecordOtherAside(kExchangeKind, fields);
  } catch (const EError& e) {
    // Without its record a kill could leave the item replaced under another
    // name where nobody looks: nothing is exchanged.
    throw EError("Cannot replace " + JoinPath(to.Folder, to.Leaf) + ": the replacement could not be recorded first (" +
                 e.what() + ").");
  }
  const std::lock_guard<std::mutex> lock(GExchangesLock);
  GExchanges[id] = {to, {incoming.Device, incoming.Inode}};
  return id;
}

void Exchanged(const std::string& id) {
  std::optional<std::pair<TEntryPlace, std::pair<dev_t, ino_t>>> exchange;
  {
    const std::lock_guard<std::mutex> lock(GExchangesLock);
    if (const auto found = GExchanges.find(id); found != GExchanges.end()) {
      exchange = found->second;
      GExchanges.erase(found);
    }
  }
  if (exchange) {
    const int folder = ::open(exchange->first.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ClearMarkOfIncoming(folder, exchange->first.Leaf, exchange->second);
      ::close(folder);
    }
  }
  DropOtherAside(id);
}

}  // namespace

// Named on every program's link line (base/CMakeLists.txt), so that a
// program that replaces entries records them even where it never restores.
extern "C" const bool tarvon_aside_records_watch = [] {
  WatchAsideFolders({Making, Unmade, Made, Dropped, Exchanging, Exchanged});
  return true;
}();

namespace {

struct TRecordedAside {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Folder, Name, Aside;
  bool operator==(const TRecordedAside&) const = default;
};

// A record of another kind: "o+ ID :KIND :FIELD..." (each word Base64 after
// its colon, so an empty one is a word too), struck by "o- ID".
struct TOtherAside {
  std::string Id, Kind;
  std::vector<std::string> Fields;
  bool operator==(const TOtherAside&) const = default;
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
  // Takes an open folder (or -1).
  explicit TOpenFolder(int fd) : FFd(fd) {}
  ~TOpenFolder() {
    if (FFd >= 0) ::close(FFd);
  }
  TOpenFolder(const TOpenFolder&) = delete;
  TOpenFolder& operator=(const TOpenFolder&) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

// How many folders a start looks through for a folder that was moved away
// from the path a record gives: the records are few, and a start must not
// walk a whole disk for one.
constexpr std::size_t kMovedFolderLooks = 5000;

// Where the folder that stood at recorded (the device and inode given) is
// now, when a person has moved it since: looked for below the nearest folder
// of its old path that still stands, then below each folder above that, on
// its own file system only and never through a link, at most
// kMovedFolderLooks folders in all; and only while proves says it is the
// very folder (a folder made since may have the number of one removed).
// "" when it is not found (deleted, moved beyond the look, or out of this
// user's reach).
std::string FindMovedFolder(const std::string& recorded, dev_t device, ino_t inode,
                            const std::function<bool(const std::string& found)>& proves) {
  std::size_t looks = 0;
  std::string searched;  // the subtree already looked through
  for (std::string base = ExtractFileDir(recorded); StartsWith(base, "/") && looks < kMovedFolderLooks;
       base = ExtractFileDir(base)) {
    struct stat st {};
    if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> queue{base};
      for (std::size_t at = 0; at < queue.size() && looks < kMovedFolderLooks; ++at, ++looks) {
        std::vector<TFolderEntry> entries;
        try {
          entries = ReadFolderEntries(queue[at]);
        } catch (const std::exception&) {
          continue;
        }
        for (const TFolderEntry& entry : entries) {
          const std::string path = JoinPath(queue[at], entry.Name);
          struct stat found {};
          if (entry.Kind != TFolderEntry::TKind::fkFolder || path == searched ||
              ::lstat(path.c_str(), &found) != 0 || !S_ISDIR(found.st_mode) || found.st_dev != device)
            continue;
          if (found.st_ino == inode && proves(path)) return path;
          queue.push_back(path);
        }
      }
      searched = base;
    }
    if (base == "/") break;
  }
  return "";
}

// Puts back what one recorded folder holds; the path of an item kept there,
// with why when it is not where the record says. A folder a person has moved
// since is looked for where it is now, and settled there.
std::string Restore(const TRecordedAside& recorded) {
  TRecordedAside at = recorded;
  TOpenFolder folder(AT_FDCWD, at.Folder);
  if (folder.Fd() < 0 || !ItemIdentityAt(folder.Fd(), at.Aside).Exists()) {
    // The aside folder itself, by its own random name as well as its number.
    const std::string moved = FindMovedFolder(JoinPath(at.Folder, at.Aside), at.Device, at.Inode,
                                              [&](const std::string& found) { return ExtractFileName(found) == at.Aside; });
    if (moved.empty()) {
      // Gone with its folder, or out of reach: named once, by the path it had.
      if (folder.Fd() >= 0) return "";
      return JoinPath(at.Folder, at.Aside + "/" + at.Name) + " (the folder " + at.Folder +
             " is no longer where it was: it was moved or deleted after a replacement there was stopped)";
    }
    at.Folder = ExtractFileDir(moved);
  }
  const TOpenFolder holder(AT_FDCWD, at.Folder);
  const TOpenFolder aside(holder.Fd(), at.Aside);
  struct stat st {};
  if (aside.Fd() < 0 || ::fstat(aside.Fd(), &st) != 0 || st.st_dev != at.Device || st.st_ino != at.Inode ||
      st.st_uid != ::geteuid())
    return "";
  struct stat item {};
  if (::fstatat(aside.Fd(), at.Name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
      !MoveToFreeNameAt(aside.Fd(), at.Name, holder.Fd(), at.Name))
    return JoinPath(at.Folder, at.Aside + "/" + at.Name);
  RemoveIfStillAt(holder.Fd(), at.Aside, at.Device, at.Inode);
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

// Opens the folder at path while it is the very folder recorded (device and
// inode): one moved or swapped for another since is not acted in.
int OpenRecordedFolder(const std::string& path, const std::string& device, const std::string& inode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && std::to_string(static_cast<unsigned long long>(st.st_dev)) == device &&
      std::to_string(static_cast<unsigned long long>(st.st_ino)) == inode)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// What SettleExchange makes of a record: the item it keeps, as the person is
// told of it ("" none), and the record to keep for the next start (none:
// it is spent).
struct TSettledExchange {
  std::string Kept;
  std::optional<std::vector<std::string>> Again;
};

// The word after an exchange record's fields once the person has been told
// why the record stays (its folder is gone; its folder let the item be
// neither removed nor moved back): later starts look again in silence,
// unless the reason changes.
constexpr const char* kToldFolderGone = "told: folder gone";
constexpr const char* kToldUnchangeable = "told: folder unchangeable";

// The record kept for the next start, and the item named (text) unless the
// person was told so already.
TSettledExchange KeptAndTold(const std::vector<std::string>& fields, const char* told, const std::string& text) {
  TSettledExchange settled;
  const std::size_t toldAt = ToldAt(fields);
  settled.Again = fields;
  settled.Again->resize(toldAt);
  settled.Again->push_back(told);
  if (fields.size() <= toldAt || fields[toldAt] != told) settled.Kept = text;
  return settled;
}

// Finishes an exchange of names that a run which has ended recorded (see
// Exchanging): the item kept, found exactly as recorded under the incoming
// item's old name, goes when the incoming item holds the name (the
// replacement happened, as its caller had proved it might), goes back under
// the name while that is free, and is kept and named otherwise; another item
// found there beside the incoming one came out of its place (written in the
// instant of the exchange) and is named. The incoming item loses the run's
// mark. A folder of the record that is no longer where it was (moved or
// deleted since, or another folder there now) leaves both items where they
// are, unseen: the item kept is named once by the path it had, saying so,
// and the record stays, so that a start after the folder is back settles it.
// So does a folder that lets the item kept be neither removed nor moved back
// (read-only now): named once, settled by a start once it lets them.
TSettledExchange SettleExchange(const std::vector<std::string>& fields) {
  if (fields.size() < efCount) return {};
  const std::string& toName = fields[efToName];
  const std::string& fromName = fields[efFromName];
  if (toName.empty() || toName.find('/') != std::string::npos || fromName.empty() ||
      fromName.find('/') != std::string::npos)
    return {};
  // A folder a person has moved since is looked for where it is now: the
  // exchange is settled there, and a record kept for later starts names it
  // by that path.
  std::vector<std::string> now = fields;
  // Looked for once: a start after the person was told it is gone looks only where it was.
  const bool toldGone = fields.size() > ToldAt(fields) && fields[ToldAt(fields)] == kToldFolderGone;
  const auto openNow = [&](TExchangeField folder, TExchangeField device, TExchangeField inode) {
    int fd = OpenRecordedFolder(now[folder], now[device], now[inode]);
    if (fd >= 0 || toldGone) return fd;
    // Proven by what it holds: the item kept, or the incoming one, under its
    // recorded name, number, size and time.
    const auto holds = [&](const std::string& found, TExchangeField name, TExchangeField itemDevice,
                           TExchangeField itemInode, TExchangeField itemSize, TExchangeField itemTime) {
      const TOpenFolder open(AT_FDCWD, found);
      const TItemIdentity item = open.Fd() < 0 ? TItemIdentity{} : ItemIdentityAt(open.Fd(), fields[name]);
      return item.Exists() && Number(item.Device) == fields[itemDevice] && Number(item.Inode) == fields[itemInode] &&
             std::to_string(item.Size) == fields[itemSize] && item.Time == fields[itemTime];
    };
    const std::string moved =
        FindMovedFolder(now[folder], static_cast<dev_t>(std::strtoull(now[device].c_str(), nullptr, 10)),
                        static_cast<ino_t>(std::strtoull(now[inode].c_str(), nullptr, 10)), [&](const std::string& found) {
                          return holds(found, efFromName, efKeptDevice, efKeptInode, efKeptSize, efKeptTime) ||
                                 holds(found, efToName, efIncomingDevice, efIncomingInode, efIncomingSize,
                                       efIncomingTime) ||
                                 holds(found, efFromName, efIncomingDevice, efIncomingInode, efIncomingSize,
                                       efIncomingTime);
                        });
    if (moved.empty() || (fd = OpenRecordedFolder(moved, now[device], now[inode])) < 0) return -1;
    // The other folder of the record, where it was the same one, moved with it.
    for (const auto [other, otherDevice, otherInode] :
         {std::tuple{efToFolder, efToDevice, efToInode}, std::tuple{efFromFolder, efFromDevice, efFromInode}})
      if (now[otherDevice] == now[device] && now[otherInode] == now[inode]) now[other] = moved;
    return fd;
  };
  const TOpenFolder to(openNow(efToFolder, efToDevice, efToInode));
  const TOpenFolder from(openNow(efFromFolder, efFromDevice, efFromInode));
  const std::string fromPath = JoinPath(now[efFromFolder], fromName);
  if (to.Fd() < 0 || from.Fd() < 0) {
    const std::string& gone = to.Fd() < 0 ? now[efToFolder] : now[efFromFolder];
    return KeptAndTold(now, kToldFolderGone,
                       fromPath + " (the folder " + gone +
                           " is no longer where it was: it was moved or deleted after a replacement there was stopped; "
                           "the item that stood as " + toName + " is in that folder under the name " + fromName + ")");
  }
  const auto identity = [&](TExchangeField type, TExchangeField device, TExchangeField inode, TExchangeField size,
                            TExchangeField time) {
    TItemIdentity item;
    if (fields[type].size() != 1) return item;
    item.Type = static_cast<TItemIdentity::TType>(fields[type][0]);
    item.Device = static_cast<dev_t>(std::strtoull(fields[device].c_str(), nullptr, 10));
    item.Inode = static_cast<ino_t>(std::strtoull(fields[inode].c_str(), nullptr, 10));
    item.Size = std::strtoll(fields[size].c_str(), nullptr, 10);
    item.Time = fields[time];
    return item;
  };
  const TItemIdentity kept = identity(efKeptType, efKeptDevice, efKeptInode, efKeptSize, efKeptTime);
  const TItemIdentity incoming =
      identity(efIncomingType, efIncomingDevice, efIncomingInode, efIncomingSize, efIncomingTime);
  if (!kept.Exists() || kept.Type == TItemIdentity::TType::Folder || !incoming.Exists()) return {};
  const TItemIdentity atTo = ItemIdentityAt(to.Fd(), toName), atFrom = ItemIdentityAt(from.Fd(), fromName);
  // The incoming item as recorded, size and time too: a file made under the
  // name since may have the number its inode had.
  const bool replaced = IdentityChange(incoming, atTo).empty();
  // The incoming file under the name, written into since or not, keeps no
  // mark of the run that ended.
  if (atTo.Device == incoming.Device && atTo.Inode == incoming.Inode && IsDeadRunsFile(to.Fd(), toName))
    ClearMarkOfIncoming(to.Fd(), toName, {incoming.Device, incoming.Inode});
  if (!atFrom.Exists() || (atFrom.Device == incoming.Device && atFrom.Inode == incoming.Inode)) return {};
  // The item kept as recorded, and born when it was (where the record says):
  // a file made since under its name and number, its size and time set to
  // the old one's, is not it.
  const auto bornAsRecorded = [&] {
    if (!HasKeptBorn(fields)) return true;
    timespec born{};
    return BirthTimeAt(from.Fd(), fromName, born) && BornWord(born) == fields[efCount];
  };
  if (IdentityChange(kept, atFrom).empty() && bornAsRecorded()) {
    // A folder that lets nothing be removed or moved now (made read-only, or
    // a file system mounted read-only since): the record stays for a start
    // that can settle it, and the item is named once.
    const auto unchangeable = [&](int error, const std::string& what) {
      return KeptAndTold(now, kToldUnchangeable,
                         fromPath + " (the item that stood as " + toName + " could not be " + what +
                             " after a replacement there was stopped: " + Reason(error) +
                             "; it is in that folder under the name " + fromName + ")");
    };
    if (replaced) {
      if (RemoveIfStillAt(from.Fd(), fromName, kept.Device, kept.Inode) || errno == ENOENT || errno == ESTALE) return {};
      return unchangeable(errno, "removed");
    }
    if (atTo.Exists()) return {fromPath, std::nullopt};
    if (MoveToFreeNameAt(from.Fd(), fromName, to.Fd(), toName)) return {};
    if (errno == EEXIST) return {fromPath, std::nullopt};
    return unchangeable(errno, "put back under its name");
  }
  // Not what the record names: what came out changed in the instant of the
  // exchange, or is another item; with the incoming item under the name, it
  // is the one that stood there, and stays where it is, named.
  return {replaced ? fromPath : "", std::nullopt};
}

// One restore at a time in a process: each rewrites what a journal has left.
std::mutex GRestoreLock;

// Hands the records of each journal of a run that has ended (its mark's name
// first) to handle, which returns what stays recorded: the journal is
// written anew with that, or, with nothing left, removed with the run's mark.
void ForEachDeadRunsJournal(
    const std::function<TJournalRecords(const std::string& mark, const TJournalRecords&)>& handle) {
  const std::lock_guard<std::mutex> lock(GRestoreLock);
  try {
    const std::string dir = RunJournalsFolder();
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
        if (left.Local == records.Local && left.Other == records.Other && left.Unrecorded == records.Unrecorded &&
            !left.Empty())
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
    for (const TOtherAside& other : records.Other) {
      if (other.Kind != kExchangeKind) {
        left.Other.push_back(other);
        continue;
      }
      TSettledExchange settled = SettleExchange(other.Fields);
      if (!settled.Kept.empty()) kept.push_back(std::move(settled.Kept));
      if (settled.Again) left.Other.push_back({other.Id, other.Kind, std::move(*settled.Again)});
    }
    return left;
  });
  return kept;
}

std::string RecordOtherAside(const std::string& kind, const std::vector<std::string>& fields) {
  std::string id;
  {
    TAsideJournal& journal = AsideJournal();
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
  RestoreDeadRunsOtherAsidesTogether(kind, [&](const std::vector<std::vector<std::string>>& records) {
    std::vector<bool> spent(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
      try {
        spent[i] = restore(records[i]);
      } catch (...) {
      }
    }
    return spent;
  });
}

void RestoreDeadRunsOtherAsidesTogether(
    const std::string& kind,
    const std::function<std::vector<bool>(const std::vector<std::vector<std::string>>& fields)>& restore) {
  // The records are read, and settled afterwards, under the lock; restore
  // itself (which may wait on a server) runs without it.
  std::vector<std::pair<std::string, TOtherAside>> found;
  ForEachDeadRunsJournal([&](const std::string& mark, const TJournalRecords& records) {
    for (const TOtherAside& other : records.Other)
      if (other.Kind == kind) found.emplace_back(mark, other);
    return records;
  });
  if (found.empty()) return;
  std::vector<std::vector<std::string>> fields;
  for (const auto& [mark, other] : found) fields.push_back(other.Fields);
  std::vector<bool> answers;
  try {
    answers = restore(fields);
  } catch (...) {
  }
  std::set<std::pair<std::string, std::string>> spent;
  for (std::size_t i = 0; i < found.size() && i < answers.size(); ++i)
    if (answers[i]) spent.emplace(found[i].first, found[i].second.Id);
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
