#include "VrHostLocalStorage.h"

#include "VrHostNameList.h"
#include "VrHostRestorePlacing.h"
#include "VrHostRestoreStaging.h"
#include "VrHostRunLeftovers.h"
#include "base/RunLocks.h"
#include "VrHostTreeCopy.h"

#include "versioning/sharedcore/VrPathUtils.h"
#include "base/Base64.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/EntryMoves.h"
#include "base/HeldFolderFiles.h"
#include "base/ItemOwner.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::vr {

namespace {

const char* const kDamagedEntries = "The entry list of this version is damaged: ";
// A pending marker's line naming the folder its run made.
const std::string kHeldLead = "held ";

// The "held <device> <inode>" a pending marker's lines hold, if any.
std::optional<std::pair<dev_t, ino_t>> HeldFolderOf(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!StartsWith(line, kHeldLead)) continue;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(line.c_str() + kHeldLead.size(), "%llu %llu%c", &device, &inode, &end) == 2)
      return std::make_pair(static_cast<dev_t>(device), static_cast<ino_t>(inode));
  }
  return std::nullopt;
}

// The folder at name in parent, held, when it is one (never through a link).
TFolderRef FolderAt(const TFolderRef& parent, const std::string& name) {
  if (ItemIdentityAt(parent->Fd(), name).Type != TItemIdentity::TType::Folder) return nullptr;
  try {
    return parent->Child(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The entry list of a version folder held, "" when it has none that is a file.
std::string EntryListOf(const TFolderRef& version) {
  try {
    return ReadFileBytesAt(version, TVrHostLocalStorage::kEntriesFileName);
  } catch (const std::exception&) {
    return "";
  }
}

// The owner of what a folder handle holds (-1 when it cannot be looked at).
long long OwnerOf(const TFolderRef& folder) {
  struct stat st {};
  return ::fstat(folder->Fd(), &st) == 0 ? static_cast<long long>(st.st_uid) : -1;
}

// A sweep (a discard) leaves what it cannot prove a killed run's (this
// run's), and says so: the person may have put a folder of their own at a
// version's name.
void NameKept(const std::string& path, const char* whose = "that an interrupted run left") {
  std::fprintf(stderr, "%s was left as it is: it is not the version %s there.\n", path.c_str(), whose);
}

// A version made as root in a person's store is theirs, as the store is
// (base/ItemOwner.h): its folder, its item folders and its two lists, once
// it has its name (until then it is the run's own, for the sweeps). What it
// holds keeps the owners it was captured with. Given through the handles the
// run holds, never through a link put at a name meanwhile; the folder
// itself last, so nobody else may change its entries until they are given.
void GiveVersionTheStoresOwner(const TFolderRef& store, const TFolderRef& version, std::size_t items) {
  const std::optional<TItemOwner> owner = NewItemOwnerIn(store->Fd());
  if (!owner) return;
  std::vector<std::string> own{TVrHostLocalStorage::kEntriesFileName, TVrHostLocalStorage::kManifestFileName};
  for (std::size_t i = 1; i <= items; ++i) own.push_back(TVrHostLocalStorage::BuildItemFolderName(i));
  for (const std::string& name : own) {
    const int fd = ::openat(version->Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    KeepOwner(fd, *owner);
    ::close(fd);
  }
  KeepOwner(version->Fd(), *owner);
}

// Runs write with a path that reaches the held folder through its handle
// (OpenedPathOf), so that what it writes goes into that very folder; a
// failure names the folder by its own path, as the person knows it.
void WriteThrough(const TFolderRef& folder, const std::function<void(const std::string&)>& write) {
  const std::string opened = OpenedPathOf(*folder);
  NamingOpenedAs(opened, folder->Path(), [&] { write(opened); });
}

// What the entry list says of the copies in a version folder being made:
// the folders as the capture made them and the files as they were copied,
// each with its source's mode and time.
std::vector<TVrStoredEntry> CapturedEntries(const std::string& versionFolder, const std::vector<TVrCopiedFile>& files,
                                            const std::vector<TCopiedFolder>& folders,
                                            const std::vector<TVrHostTreeCopy::TCopiedLink>& links) {
  std::vector<TVrStoredEntry> entries;
  entries.reserve(files.size() + folders.size() + links.size());
  const std::string prefix = versionFolder + "/";
  for (const TCopiedFolder& folder : folders)
    if (StartsWith(folder.Target, prefix))
      entries.push_back({folder.Target.substr(prefix.size()), true, folder.Mode & 07777, folder.Modified, false, "", false, ""});
  for (const TVrCopiedFile& file : files) entries.push_back({file.Tag, false, file.Stamp.Mode, file.Stamp.Modified, false, "", false, ""});
  // A copy that keeps no links (the S3 mirror) needs their texts: the
  // capture recorded each link as it made it.
  for (const TVrHostTreeCopy::TCopiedLink& link : links)
    entries.push_back({link.Tag, false, 0777, link.Modified, true, link.Text, false, ""});
  return entries;
}

// A target's own path as the capture finds it: whether it is a link (with
// its text) and which entry it is, so that a link swapped in during the
// capture fails the version, and a restore knows whether a link it meets
// there is the one the person had.
struct TTargetAsFound {
  TVrStoredEntry Entry;
  dev_t Device = 0;
  ino_t Inode = 0;
  bool SameAs(const TTargetAsFound& other) const {
    return Entry.IsLink == other.Entry.IsLink && Entry.LinkText == other.Entry.LinkText && Device == other.Device &&
           Inode == other.Inode;
  }
};

TTargetAsFound FindTarget(const std::string& path, const std::string& storedPath) {
  TTargetAsFound found;
  found.Entry.Path = storedPath;
  found.Entry.IsTarget = true;
  struct stat st {};
  if (char* parent = ::realpath(ExtractFileDir(path).c_str(), nullptr)) {
    found.Entry.RealParent = parent;
    std::free(parent);
  }
  if (::lstat(path.c_str(), &st) != 0) return found;
  found.Entry.Mode = st.st_mode & 07777;
  found.Entry.Modified = st.st_mtim;
  found.Device = st.st_dev;
  found.Inode = st.st_ino;
  if (S_ISLNK(st.st_mode)) {
    found.Entry.IsLink = true;
    if (!ReadLinkText(path, found.Entry.LinkText)) throw EError("Cannot read the link " + path + ": " + Reason());
  }
  return found;
}

bool ParseNumber(const std::string& text, long long limit, long long& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (limit - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

const char* const TVrHostLocalStorage::kManifestFileName = ".vr_snapshot_files.txt";
const char* const TVrHostLocalStorage::kEntriesFileName = ".vr_snapshot_entries.txt";
const char* const TVrHostLocalStorage::kPartialPrefix = ".partial-";
const char* const TVrHostLocalStorage::kPendingPrefix = ".pending-";
const char* const TVrHostLocalStorage::kPendingTag = "vr-pending";

TVrHostLocalStorage::TVrHostLocalStorage(const std::string& storageRoot, const std::string& ownerDatabase)
    : FStorageRoot(ExpandFileName(Trim(storageRoot))),
      FOwnerDatabase(ownerDatabase.empty() ? "" : ExpandFileName(ownerDatabase)) {}

std::string TVrHostLocalStorage::CreateSnapshotFolderName() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local {};
  ::localtime_r(&seconds, &local);
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<long> random(0, 2147483646);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d-%08lX", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                random(generator));
  return name;
}

std::string TVrHostLocalStorage::BuildItemFolderName(std::size_t position) {
  char name[32];
  std::snprintf(name, sizeof name, "item_%03zu", position);
  return name;
}

std::string TVrHostLocalStorage::DeriveLeafName(const std::string& path, const std::string& fallback) {
  const std::string leaf = ExtractLeafName(path);
  return leaf.empty() || leaf == "/" ? fallback : leaf;
}

void TVrHostLocalStorage::WriteSnapshotFileManifest(const std::string& versionFolder, std::vector<std::string> files) {
  std::sort(files.begin(), files.end(), TVrPathUtils::PathTextLess);
  WriteFileAtomic(JoinPath(versionFolder, kManifestFileName), VrNameListText(files), 0644);
}

std::vector<std::string> TVrHostLocalStorage::ReadSnapshotFileManifest(const std::string& versionFolder) {
  const std::string path = JoinPath(versionFolder, kManifestFileName);
  if (!FileExists(path)) throw EError("Snapshot file manifest was not found: " + path);
  return ParseSnapshotFileManifest(ReadFileBytes(path));
}

std::vector<std::string> TVrHostLocalStorage::ParseSnapshotFileManifest(const std::string& text) {
  return VrParseNameList(text);
}

std::string TVrHostLocalStorage::SnapshotEntriesText(std::vector<TVrStoredEntry> entries) {
  const auto kind = [](const TVrStoredEntry& entry) {
    return entry.IsTarget ? 't' : entry.IsLink ? 'l' : entry.IsFolder ? 'd' : 'f';
  };
  std::sort(entries.begin(), entries.end(), [&](const TVrStoredEntry& a, const TVrStoredEntry& b) {
    return a.Path != b.Path ? a.Path < b.Path : kind(a) < kind(b);
  });
  std::string text;
  for (const TVrStoredEntry& entry : entries) {
    char fields[64];
    std::snprintf(fields, sizeof fields, "%c %04o %lld.%09ld ", kind(entry),
                  static_cast<unsigned>(entry.Mode & 07777), static_cast<long long>(entry.Modified.tv_sec),
                  static_cast<long>(entry.Modified.tv_nsec));
    text += fields;
    if (entry.IsTarget && !entry.IsLink) text += "- ";
    else if (entry.IsLink) text += Base64Encode(entry.LinkText) + " ";
    if (entry.IsTarget && !entry.RealParent.empty()) text += "@" + Base64Encode(entry.RealParent) + " ";
    text += VrNameListLine(entry.Path) + "\n";
  }
  return text;
}

std::vector<TVrStoredEntry> TVrHostLocalStorage::ParseSnapshotEntries(const std::string& text) {
  std::vector<TVrStoredEntry> entries;
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // "<d|f> <four octal digits> <seconds>.<nine digits> <path>"
    const std::size_t timeEnd = line.size() > 7 ? line.find(' ', 7) : std::string::npos;
    const std::string time = timeEnd == std::string::npos ? "" : line.substr(7, timeEnd - 7);
    const std::size_t dot = time.find('.');
    // Times before 1970 have negative seconds (and nanoseconds forward from them).
    const bool before1970 = time.size() > 1 && time[0] == '-';
    long long seconds = 0, nanoseconds = 0;
    if (timeEnd == std::string::npos || timeEnd + 1 == line.size() ||
        (line[0] != 'd' && line[0] != 'f' && line[0] != 'l' && line[0] != 't') ||
        line[1] != ' ' || line[6] != ' ' || line.find_first_not_of("01234567", 2) != 6 ||
        dot == std::string::npos || time.size() - dot != 10 ||
        !ParseNumber(time.substr(before1970, dot - before1970), INT64_MAX, seconds) ||
        !ParseNumber(time.substr(dot + 1), 999999999, nanoseconds))
      throw EError(kDamagedEntries + line);
    std::size_t pathStart = timeEnd + 1;
    std::string linkText;
    bool linked = line[0] == 'l';
    if (line[0] == 'l' || line[0] == 't') {
      // "<Base64 of the link's text> <path>"; a target that was no link: "- <path>"
      const std::size_t textEnd = line.find(' ', pathStart);
      const std::string token = textEnd == std::string::npos ? "" : line.substr(pathStart, textEnd - pathStart);
      if (line[0] == 't' && token != "-") linked = true;
      if (textEnd == std::string::npos || textEnd + 1 == line.size() ||
          (linked && (!TryBase64DecodeStrict(token, linkText) || linkText.empty())))
        throw EError(kDamagedEntries + line);
      pathStart = textEnd + 1;
    }
    // A target's "@<Base64 of the folder that held it>" (a stored path
    // never begins with "@").
    std::string realParent;
    if (line[0] == 't' && line[pathStart] == '@') {
      const std::size_t parentEnd = line.find(' ', pathStart);
      if (parentEnd == std::string::npos || parentEnd + 1 == line.size() ||
          !TryBase64DecodeStrict(line.substr(pathStart + 1, parentEnd - pathStart - 1), realParent) ||
          realParent.empty())
        throw EError(kDamagedEntries + line);
      pathStart = parentEnd + 1;
    }
    TVrStoredEntry& entry = entries.emplace_back();
    entry.RealParent = std::move(realParent);
    entry.Path = VrNameOfListLine(line.substr(pathStart));
    entry.IsFolder = line[0] == 'd';
    entry.IsLink = linked;
    entry.IsTarget = line[0] == 't';
    entry.LinkText = std::move(linkText);
    entry.Mode = static_cast<mode_t>(std::stoi(line.substr(2, 4), nullptr, 8));
    entry.Modified.tv_sec = static_cast<std::time_t>(before1970 ? -seconds : seconds);
    entry.Modified.tv_nsec = static_cast<long>(nanoseconds);
  }
  return entries;
}

std::string TVrHostLocalStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  if (!ForceDirectories(FStorageRoot, 0700))
    throw EError("Cannot create the snapshot store " + FStorageRoot + ": " + Reason());
  // The store as chosen; the version is made, named and given away in it
  // by handles (a person may own the store and rename what is in it).
  const TFolderRef store = TFolderHandle::OpenChosen(FStorageRoot);

  std::string name, stagingName, staging;
  for (int attempt = 1;; ++attempt) {
    name = CreateSnapshotFolderName();
    stagingName = VrOwnedName(kPartialPrefix, name);
    staging = store->PathOf(stagingName);
    errno = EEXIST;
    // The store is swept of partial folders that hold a dead run's own
    // marker only, never of entries merely named like one; one a kill left
    // before its marker is named in the run's journal.
    if (!PathExists(JoinPath(FStorageRoot, name)) && VrMakeMarkedFolder(staging, 0755)) break;
    if (errno != EEXIST || attempt >= 100)
      throw EError("Cannot create a version folder in " + FStorageRoot + ": " + Reason());
  }

  // Held from its making: every later act goes into the folder this run
  // made, whatever is put at its name since. Until it is held (and where it
  // cannot be) nothing is removed by its name: that may be anyone's now.
  TFolderRef held;
  bool named = false;
  bool pendingWritten = false;
  try {
    held = VrHoldRunFolder(store, stagingName, kVrWhileVersioning);
    TVrTreeCopyOptions options;
    options.CaptureRespectGitIgnore = FRespectGitIgnore;
    options.TargetRoot = held;
    options.ExcludedFolders = {store->Identity(), held->Identity()};
    TVrFolderIdentity identity;
    for (const std::string& folder : FExcludedFolders)
      if (VrFolderIdentityOf(folder, identity)) options.ExcludedFolders.push_back(identity);

    // A restore's work folder is the restore's: left out, so that a version
    // never holds it (nor plants it back when restored). One of a dead run
    // that had begun to move entries means the folder is half old, half
    // restored: the capture refuses by name rather than version that mix.
    // (It does not put the old entries back itself: that would delete what
    // the person has changed in the folder since.) One that a restore left
    // marked kept holds what the person was told is theirs now (what a
    // program wrote into a folder after a restore replaced it): the version
    // holds it as any folder of theirs, so that restoring the version brings
    // it back, kept mark and all, if they lose it meanwhile.
    options.LeftOut = [](const std::string& path) {
      if (!restore::IsRestoreWorkFolder(path)) return false;
      if (restore::HoldsEntriesMovedAway(path))
        throw EError("Cannot capture " + path + ": an interrupted restore moved entries of its folder there; "
                     "restore that folder again, or put them back by hand, before making a version.");
      return !restore::IsKeptRestoreWorkFolder(path);
    };

    TVrHostTreeCopy capture(std::move(options));
    std::vector<TTargetAsFound> found;
    // Held until every file is copied: a restore of one of these folders
    // waits for no capture; it is refused while one reads it, and refuses it.
    std::vector<restore::TRestoreFolderLock> locks;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      TVrVersionTargetInfo& target = targets[i];
      const std::string item = BuildItemFolderName(i + 1);
      const std::string relative = item + "/" + DeriveLeafName(target.NormalizedPath, "root");
      held->MakeChild(item, 0755);
      found.push_back(FindTarget(target.NormalizedPath, relative));
      // Gone since the request was checked: a version that held an empty
      // folder in its place would empty the folder when restored.
      if (found.back().Inode == 0)
        throw EError("Cannot make a version of " + target.NormalizedPath + ": it is no longer there.");
      if (target.SourceKind == TVrSourceKind::vrskFile) {
        capture.CopyFile(target.NormalizedPath, JoinPath(staging, relative), relative);
      } else {
        // The walk reads the very folder that was locked (a folder swapped
        // in under the name since fails the version).
        std::optional<TVrFolderIdentity> identity;
        if (DirectoryExists(target.NormalizedPath)) {
          locks.push_back(restore::TRestoreFolderLock::ForCapture(target.NormalizedPath));
          identity = locks.back().Identity();
        }
        capture.CopyFolder(target.NormalizedPath, JoinPath(staging, relative), relative, identity);
      }
      target.StoredPath = relative;
    }
    const std::vector<TVrCopiedFile> copied = capture.Finish();
    locks.clear();
    std::vector<TVrStoredEntry> entries = CapturedEntries(staging, copied, capture.Folders(), capture.Links());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (!FindTarget(targets[i].NormalizedPath, found[i].Entry.Path).SameAs(found[i]))
        throw EError(targets[i].NormalizedPath + " was replaced while the version was made; make the version again.");
      entries.push_back(found[i].Entry);
    }
    std::vector<std::string> files{kEntriesFileName};
    files.reserve(copied.size() + 1);
    for (const TVrCopiedFile& file : copied) files.push_back(file.Tag);
    WriteThrough(held, [&](const std::string& folder) {
      WriteFileAtomic(JoinPath(folder, kEntriesFileName), SnapshotEntriesText(std::move(entries)), 0644);
      WriteSnapshotFileManifest(folder, std::move(files));
    });
    // A folder takes its source's mode once everything is in it: a read-only
    // one accepts nothing more.
    FinishCopiedFolders(capture.Folders());
    RunStep("store: captured");
    // From the rename until the version is recorded the complete folder is
    // listed nowhere; the marker lets a later run reclaim it if this one dies.
    if (!FOwnerDatabase.empty()) {
      WritePendingMarker(name, held->Identity());
      pendingWritten = true;
      RunStep("store: pending marker written");
    }
    // The name goes to the folder this run made and filled, or to nothing:
    // one put at its staging name since is someone else's and stays there
    // (and should another slip in before the rename, the version fails).
    VrCheckRunFolderStands(held, kVrWhileVersioning);
    RunStep("store: partial folder seen");
    const std::string finished = store->PathOf(name);
    if (::renameat2(store->Fd(), stagingName.c_str(), store->Fd(), name.c_str(), RENAME_NOREPLACE) != 0)
      throw EError("Cannot complete the version folder " + finished + ": " + Reason());
    RunStep("store: named");
    const TItemIdentity now = ItemIdentityAt(store->Fd(), name);
    if (now.Type != TItemIdentity::TType::Folder || std::make_pair(now.Device, now.Inode) != held->Identity())
      throw EError(staging + " was replaced " + kVrWhileVersioning + ".");
    named = true;
    // A run killed before this leaves its marker in a folder that no
    // database records, which the pending marker's sweep removes whole.
    if (const TItemIdentity marker = ItemIdentityAt(held->Fd(), kVrRunMarkerName); marker.Exists()) {
      LetGoOfRunsLock(marker.Device, marker.Inode);
      RemoveIfStillAt(held->Fd(), kVrRunMarkerName, marker.Device, marker.Inode);
    }
    GiveVersionTheStoresOwner(store, held, targets.size());
    FStored = held;
  } catch (...) {
    try {
      // Its marker last: a kill part way leaves it the run's. One that no
      // longer stands at its name is emptied and keeps its marker there.
      if (held && !named) VrRemoveRunFolder(held);
      // Only the marker this run wrote: the name may be another's.
      if (pendingWritten) RemoveOwnPendingMarker(name);
    } catch (const std::exception&) {
      // The original failure is what the person needs to see.
    }
    throw;
  }
  return name;
}

std::string TVrHostLocalStorage::PendingMarkerPath(const std::string& folderName) const {
  return JoinPath(FStorageRoot, VrOwnedName(kPendingPrefix, folderName));
}

// "vr-pending", the owner's process id, its user id and the marker's own
// name (as a run's folder marker has them), then the database, the mirror
// root (no line without one) and "held <device> <inode>" of the folder the
// run made (readers before it ignore that line). Written whole or not at
// all; a sweep trusts only such a marker of an ended run, never a file
// merely named like one.
void TVrHostLocalStorage::WritePendingMarker(const std::string& folderName, std::pair<dev_t, ino_t> folder) const {
  const std::string path = PendingMarkerPath(folderName);
  VrWriteWholeNewFile(path, VrNameListText({kPendingTag, std::to_string(::getpid()), std::to_string(::geteuid()),
                                            ExtractFileName(path), FOwnerDatabase, FPendingMirrorRoot,
                                            kHeldLead + std::to_string(folder.first) + " " +
                                                std::to_string(folder.second)}),
                      true);
}

void TVrHostLocalStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  FStored.reset();
  if (FOwnerDatabase.empty()) return;
  RemoveOwnPendingMarker(folderName);
}

// The marker is this run's only while it is a plain file of this user
// naming this run (its process, its user, its own name) and database, as
// WritePendingMarker wrote it; the person who owns the store may have put
// a file of theirs at its name.
void TVrHostLocalStorage::RemoveOwnPendingMarker(const std::string& folderName) const noexcept {
  try {
    LetGoOfRunsLocksBelow(PendingMarkerPath(folderName));
    const TFolderRef store = TFolderHandle::OpenChosen(FStorageRoot);
    const std::string name = ExtractFileName(PendingMarkerPath(folderName));
    if (!ItemIdentityAt(store->Fd(), name).Exists()) return;
    struct stat seen {};
    const std::vector<std::string> lines = VrParseNameList(VrReadOwnSmallFileAt(store->Fd(), name, &seen));
    const bool ours = lines.size() >= 5 && lines[0] == kPendingTag && lines[1] == std::to_string(::getpid()) &&
                      lines[2] == std::to_string(::geteuid()) && lines[3] == name && lines[4] == FOwnerDatabase;
    if (ours)
      VrRemoveReadPendingFile(store, name, seen);
    else
      VrPendingFileKept(store->PathOf(name));
  } catch (const std::exception&) {
    // The marker stays; a later run's sweep settles it.
  }
}

bool TVrHostLocalStorage::IsSnapshotFolderName(const std::string& name) {
  if (name.size() != 26 || name[17] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < 17 && !(c >= '0' && c <= '9')) return false;
    if (i > 17 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void TVrHostLocalStorage::SweepLeftovers(const std::string& storageRoot, const std::string& ownerDatabase,
                                         const std::function<bool(const std::string&)>& isRecorded) {
  const std::string root = ExpandFileName(Trim(storageRoot));
  VrSweepDeadRunsFolders(root, kPartialPrefix);
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return;
  std::vector<std::string> markers;
  while (dirent* entry = ::readdir(dir))
    if (VrIsDeadRunsEntry(root, entry->d_name, kPendingPrefix)) markers.emplace_back(entry->d_name);
  ::closedir(dir);
  TFolderRef store;
  try {
    store = TFolderHandle::OpenChosen(root);
  } catch (const std::exception&) {
    return;  // tried again by the next run
  }
  for (const std::string& marker : markers) {
    const std::string folder = VrRestOfOwnedName(marker, kPendingPrefix);
    try {
      struct stat seen {};
      std::vector<std::string> lines = VrParseNameList(VrReadOwnSmallFileAt(store->Fd(), marker, &seen));
      RunStep("store sweep: pending file read");
      // The marker of the run its name carries: "vr-pending", that run's
      // process and this user, its own name, then the database and the
      // mirror root. One written before markers named their run holds the
      // database and the mirror root alone.
      if (lines.size() >= 5 && lines[0] == kPendingTag) {
        if (lines[1] != std::to_string(VrOwnerOfName(marker, kPendingPrefix)) ||
            lines[2] != std::to_string(::geteuid()) || lines[3] != marker)
          continue;
        lines.erase(lines.begin(), lines.begin() + 4);
      } else if (lines.empty() || lines.size() > 2 || !StartsWith(lines[0], "/")) {
        continue;  // not a marker of this store's runs: whoever's it is, it stays
      }
      // A store may serve databases that sit side by side: another
      // database's folders are judged by its own runs.
      if (lines[0] != ownerDatabase) continue;
      if (!IsSnapshotFolderName(folder) || !ItemIdentityAt(store->Fd(), folder).Exists()) {
        VrRemoveReadPendingFile(store, marker, seen);
        continue;
      }
      // The store's folder goes last: while it is there, a sweep killed
      // part-way finds the marker's work unfinished and does it again.
      if (!isRecorded(folder)) {
        // Only the folder the run made goes, never what stands at its name:
        // a person who owns the store may have moved the run's folder away
        // and made one of their own there. The marker names the run's folder
        // by device and inode; one written before it did, by the owner the
        // run left it with (a version given to a person is not proven so).
        const TFolderRef version = FolderAt(store, folder);
        const std::optional<std::pair<dev_t, ino_t>> made = HeldFolderOf(lines);
        if (!version || (made ? version->Identity() != *made : OwnerOf(version) != ::geteuid())) {
          NameKept(store->PathOf(folder));
          continue;  // the marker stays: the run's own folder may come back to its name
        }
        // The mirror's copy stays the run's (it is never given away) and
        // holds the very entry list of the version it copies.
        std::string mirrorRoot;
        for (std::size_t i = 1; i < lines.size(); ++i)
          if (StartsWith(lines[i], "/")) mirrorRoot = lines[i];
        if (!mirrorRoot.empty() && DirectoryExists(mirrorRoot)) {
          const TFolderRef mirror = TFolderHandle::OpenChosen(mirrorRoot);
          if (ItemIdentityAt(mirror->Fd(), folder).Exists()) {
            const TFolderRef copy = FolderAt(mirror, folder);
            const std::string list = EntryListOf(version);
            if (copy && OwnerOf(copy) == ::geteuid() && !list.empty() && EntryListOf(copy) == list)
              VrRemoveHeldFolder(mirror, folder, copy, kEntriesFileName);
            else
              NameKept(mirror->PathOf(folder));
          }
        }
        RunStep("store sweep: mirror copy removed");
        VrRemoveHeldFolder(store, folder, version);
        RunStep("store sweep: version folder removed");
      }
      VrRemoveReadPendingFile(store, marker, seen);
    } catch (const std::exception&) {
      // Tried again by the next run.
    }
  }
}

std::string TVrHostLocalStorage::StoreSnapshotThen(std::vector<TVrVersionTargetInfo>& targets,
                                                   const std::function<void(const std::string&, const TFolderRef&)>& publish) {
  const std::string name = StoreSnapshot(targets);
  try {
    publish(name, FStored);
  } catch (...) {
    DiscardStored(name);
    throw;
  }
  return name;
}

// The version was given to the store's owner with its name, who may have
// moved it away and put a folder of their own there by now: only the folder
// this run made goes, while it stands at its name. Anything else there
// stays and is named; the run's own, moved away by the owner, is theirs
// where they put it (as a sweep leaves it), so the pending marker goes.
void TVrHostLocalStorage::DiscardStored(const std::string& folderName) noexcept {
  const TFolderRef held = std::exchange(FStored, nullptr);
  // Nothing held proves what stands at the name: the marker stays, for a
  // later run's sweep.
  if (!held || !DiscardHeldVersion(FStorageRoot, folderName, held)) return;
  SnapshotRecorded(folderName);
}

bool TVrHostLocalStorage::DiscardHeldVersion(const std::string& root, const std::string& name,
                                             const TFolderRef& held) noexcept {
  try {
    const TFolderRef folder = TFolderHandle::OpenChosen(root);
    const TItemIdentity now = ItemIdentityAt(folder->Fd(), name);
    if (now.Type == TItemIdentity::TType::Folder && std::make_pair(now.Device, now.Inode) == held->Identity())
      VrRemoveHeldFolder(folder, name, held);
    else if (now.Exists())
      NameKept(folder->PathOf(name), "that this run made");
    return true;
  } catch (const std::exception&) {
    return false;  // the marker stays, so a later run tries again
  }
}

// The database did not record the version: the folder goes as a failed
// publish's does, only while it is the one this run made and holds.
void TVrHostLocalStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  // Only a plain name of this store's own folders is ever removed.
  if (Trim(folderName).empty() || folderName == "." || folderName == ".." ||
      folderName.find('/') != std::string::npos)
    return;
  DiscardStored(folderName);
}

}  // namespace tarvon::vr
