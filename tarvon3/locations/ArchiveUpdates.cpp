#include "tarvon3/locations/ArchiveUpdates.h"

#include "tarvon3/locations/ArchiveEntryWriter.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/ArchiveZipSupport.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationPaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FileTimes.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "base/WriterTurn.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

using namespace archivezip;

namespace {

// Names are read back as their stored bytes (ZIP_FL_ENC_RAW): a guess would
// turn a name that is not UTF-8 into other text that names no file. Such a
// name is stored as its bytes without the UTF-8 flag (libzip's CP437 kind
// keeps them as given), as zip stores it.
zip_flags_t NameEncoding(const std::string& stored) {
  return IsValidUtf8(stored) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
}

class TLibzipSink : public TEntrySink {
public:
  explicit TLibzipSink(zip_t* archive) : FArchive(archive) {}

  zip_uint64_t AddFolder(const std::string& stored, const struct stat& info) override {
    const zip_int64_t index = zip_dir_add(FArchive, stored.c_str(), NameEncoding(stored));
    if (index < 0) throw EError("Cannot add " + Quoted(stored) + " to the ZIP archive: " + ArchiveErrorText(FArchive));
    SetAttributes(static_cast<zip_uint64_t>(index), info);
    return static_cast<zip_uint64_t>(index);
  }

  zip_uint64_t AddFile(const std::string& path, const std::string& stored, const struct stat& info) override {
    zip_source_t* source = OpenSource(path);
    const zip_int64_t added = zip_file_add(FArchive, stored.c_str(), source, NameEncoding(stored));
    if (added < 0) {
      zip_source_free(source);
      throw EError("Cannot add " + Quoted(stored) + " to the ZIP archive: " + ArchiveErrorText(FArchive));
    }
    SetAttributes(static_cast<zip_uint64_t>(added), info);
    return static_cast<zip_uint64_t>(added);
  }

  zip_uint64_t AddLink(const std::string& stored, const std::string& text, const struct stat& info) override {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw EError("Cannot add " + Quoted(stored) + " to the ZIP archive: out of memory");
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(FArchive, copy, text.size(), 1);
    if (!source) {
      std::free(copy);
      throw EError("Cannot add " + Quoted(stored) + " to the ZIP archive: " + ArchiveErrorText(FArchive));
    }
    const zip_int64_t added = zip_file_add(FArchive, stored.c_str(), source, NameEncoding(stored));
    if (added < 0) {
      zip_source_free(source);
      throw EError("Cannot add " + Quoted(stored) + " to the ZIP archive: " + ArchiveErrorText(FArchive));
    }
    const auto index = static_cast<zip_uint64_t>(added);
    zip_set_file_compression(FArchive, index, ZIP_CM_STORE, 0);
    SetAttributes(index, info);
    return index;
  }

  void ReplaceFile(zip_uint64_t index, const std::string& path, const std::string& name, const struct stat& info) override {
    zip_source_t* source = OpenSource(path);
    if (zip_file_replace(FArchive, index, source, 0) != 0) {
      zip_source_free(source);
      throw EError("Cannot add " + Quoted(name) + " to the ZIP archive: " + ArchiveErrorText(FArchive));
    }
    SetAttributes(index, info);
  }

private:
  zip_source_t* OpenSource(const std::string& path) {
    zip_source_t* source = zip_source_file(FArchive, path.c_str(), 0, -1);
    if (!source) throw EError("Cannot read " + path + ": " + ArchiveErrorText(FArchive));
    return source;
  }

  void SetAttributes(zip_uint64_t index, const struct stat& info) {
    // Deflate at zlib's own default level: libzip's default is the slowest
    // level, several times the time for a few percent of size.
    if (S_ISREG(info.st_mode)) zip_set_file_compression(FArchive, index, ZIP_CM_DEFLATE, 6);
    zip_file_set_external_attributes(FArchive, index, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(info.st_mode & 0xFFFF) << 16);
    zip_file_set_mtime(FArchive, index, info.st_mtime, 0);
  }

  zip_t* FArchive;
};

bool HoldsName(const std::vector<TExistingEntry>& entries, const std::string& inner) {
  for (const TExistingEntry& entry : entries) {
    const std::string& name = entry.Name;
    if (EqualsIgnoreCase(name, inner) || (name.size() > inner.size() && name[inner.size()] == '/' &&
                                          EqualsIgnoreCase(name.substr(0, inner.size()), inner)))
      return true;
  }
  return false;
}

std::uint32_t FileCrc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  uLong crc = crc32(0, nullptr, 0);
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    crc = crc32_z(crc, buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return static_cast<std::uint32_t>(crc);
}

// Whether the archive holds, at name, what the local item at path holds: the
// copy a run killed after its commit made.
bool HoldsCopyOf(zip_t* archive, const std::string& path, const std::string& name) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) {
    try {
      for (const TFolderEntry& child : ReadFolderEntries(path))
        if (!HoldsCopyOf(archive, JoinPath(path, child.Name), name + "/" + child.Name)) return false;
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return true;  // never stored
  zip_stat_t stored;
  zip_stat_init(&stored);
  if (zip_stat(archive, name.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE, &stored) != 0 ||
      !(stored.valid & ZIP_STAT_SIZE) || !(stored.valid & ZIP_STAT_CRC))
    return false;
  if (S_ISLNK(info.st_mode)) {
    std::string text;
    if (!ReadLinkText(path, text) || stored.size != text.size()) return false;
    return stored.crc == static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0),
                                                            reinterpret_cast<const Bytef*>(text.data()), text.size()));
  }
  return stored.size == static_cast<zip_uint64_t>(info.st_size) && stored.crc == FileCrc(path);
}

TArchiveEntryStamp StampOf(zip_t* archive, const std::vector<TExistingEntry>& entries, const std::string& inner) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].IsFolder || !EqualsIgnoreCase(entries[i].Name, inner)) continue;
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive, i, 0, &info) != 0) continue;
    return {true, static_cast<std::uint64_t>(info.size), static_cast<std::uint32_t>(info.crc)};
  }
  return {};
}

// An entry as an item a task may keep: a file entry by its size and CRC.
TItemIdentity IdentityOfEntry(const TArchiveEntryStamp& stamp, const std::vector<TExistingEntry>& entries,
                              const std::string& inner) {
  if (!stamp.Exists) return HoldsName(entries, inner) ? ListedItemIdentity(true, false, -1, "") : TItemIdentity{};
  char crc[16];
  std::snprintf(crc, sizeof crc, "crc32:%08x", static_cast<unsigned>(stamp.Crc));
  return ListedItemIdentity(false, false, static_cast<std::int64_t>(stamp.Size), "", crc);
}

// The archives this process updated, each commit with the archive as it
// stood before and after it and the entry it wrote: a later update tells
// its own process's changes from another writer's by them.
struct TOwnCommit {
  TItemIdentity Before, After;
  TChangeStamps BeforeStamps;
  std::string Inner;
};
std::mutex GOwnCommitsLock;
std::map<std::string, std::deque<TOwnCommit>> GOwnCommits;  // by archive, the latest last
constexpr std::size_t kOwnCommitsKept = 64;

bool OneHoldsTheOther(const std::string& a, const std::string& b) {
  const auto below = [](const std::string& inner, const std::string& outer) {
    return EqualsIgnoreCase(inner, outer) ||
           (inner.size() > outer.size() && inner[outer.size()] == '/' && EqualsIgnoreCase(inner.substr(0, outer.size()), outer));
  };
  return below(a, b) || below(b, a);
}

// Whether what the archive holds below inner is as it was at the moment the
// person chose: the archive has not changed since, or only by commits of
// this process that wrote other entries (an earlier item of the task).
bool UnchangedBelowSince(const TFolderHandle& folder, const std::string& name, const std::string& archive,
                         const std::string& inner, std::int64_t momentNs) {
  TItemIdentity now = ItemIdentityAt(folder.Fd(), name);
  TChangeStamps stamps = ChangeStampsAt(folder.Fd(), name);
  const std::lock_guard<std::mutex> lock(GOwnCommitsLock);
  const std::deque<TOwnCommit>& commits = GOwnCommits[archive];
  for (std::size_t step = 0; step <= commits.size(); ++step) {
    if (ChangedSince(stamps, momentNs).empty()) return true;
    const auto own = std::find_if(commits.rbegin(), commits.rend(), [&](const TOwnCommit& commit) {
      return commit.After == now && !OneHoldsTheOther(commit.Inner, inner);
    });
    if (own == commits.rend()) return false;
    now = own->Before;
    stamps = own->BeforeStamps;
  }
  return false;
}

// The update every copy into an archive and every write-back makes; read,
// when given, is what the entry must still hold.
void UpdateArchive(const std::string& sourcePath, const std::string& zipFileName, const std::string& internalPath,
                   const TCopyTargetRules& rules, const TArchiveEntryStamp* read) {
  // The new archive takes the name the archive was opened by: opened through
  // a link, the link would become a plain file and the archive it names
  // would never get the entry.
  const std::string target = ArchiveFileOf(ExpandFileName(zipFileName));
  if (!IsSafeArchiveEntryName(internalPath))
    throw EError("The ZIP entry name " + Quoted(internalPath) + " leads out of the archive.");
  const std::string inner = NormalizeArchiveInternalPath(internalPath);
  if (inner.empty()) throw EError("Name the item to create inside the archive " + target + ".");
  const TWriterTurn writing(target);
  TArchiveUpdate update(target);
  zip_t* const archive = update.Get();
  const std::vector<TExistingEntry> existing = ExistingEntries(archive);
  // Read under this archive's turn: an entry that is here now and was not
  // when the task was planned was put here by another writer since.
  if (!rules.Replace && HoldsName(existing, inner)) {
    if (rules.KeepEarlierCopies && HoldsCopyOf(archive, sourcePath, inner)) return;
    throw ETargetExists(BuildArchiveVirtualPath(zipFileName, inner));
  }
  // The entry the person agreed to overwrite is replaced only while it is
  // still that entry: another writer's change since is left as it is.
  if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::File) {
    const std::string why = IdentityChange(rules.Chosen, IdentityOfEntry(StampOf(archive, existing, inner), existing, inner));
    if (!why.empty()) {
      // A killed run of this task had put its copy in place of the chosen entry already.
      if (rules.KeepEarlierCopies && HoldsCopyOf(archive, sourcePath, inner)) return;
      throw EOverwriteTargetChanged(BuildArchiveVirtualPath(zipFileName, inner), why);
    }
  }
  if (read && StampOf(archive, existing, inner) != *read)
    throw EError("The entry " + TLocation::Parse(BuildArchiveVirtualPath(zipFileName, inner)).DisplayText() +
                 " was changed in the archive by someone else after it was read; it was left as it is.");
  // A folder entry the copy merges into: its entries are replaced only as
  // they were when the person chose. An entry holds no time of its own
  // change, so the archive's tells: changed since by another writer, what
  // the folder holds may have changed too, and it is left as it is.
  const TFolderRef folder = TFolderHandle::OpenChosen(ExtractFileDir(target));
  const std::string name = ExtractFileName(target);
  if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::Folder &&
      std::any_of(existing.begin(), existing.end(),
                  [&](const TExistingEntry& entry) { return !EqualsIgnoreCase(entry.Name, inner) && HoldsName({entry}, inner); }) &&
      !UnchangedBelowSince(*folder, name, target, inner, rules.ChosenAtNs)) {
    if (rules.KeepEarlierCopies && HoldsCopyOf(archive, sourcePath, inner)) return;
    throw EOverwriteTargetChanged(BuildArchiveVirtualPath(zipFileName, inner), "the archive changed");
  }
  TOwnCommit commit{ItemIdentityAt(folder->Fd(), name), {}, ChangeStampsAt(folder->Fd(), name), inner};
  TLibzipSink sink(archive);
  TArchiveWriter writer(sink, true, existing);
  writer.AddPath(sourcePath, inner, true);
  update.Commit();
  commit.After = ItemIdentityAt(folder->Fd(), name);
  const std::lock_guard<std::mutex> lock(GOwnCommitsLock);
  std::deque<TOwnCommit>& commits = GOwnCommits[target];
  commits.push_back(std::move(commit));
  if (commits.size() > kOwnCommitsKept) commits.pop_front();
}

}  // namespace

void AddPathToArchive(const std::string& sourcePath, const std::string& zipFileName, const std::string& internalPath,
                      const TCopyTargetRules& rules) {
  UpdateArchive(sourcePath, zipFileName, internalPath, rules, nullptr);
}

bool ArchiveEntryExists(const std::string& archivePath) {
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty()) return false;
  if (!FileExists(zipFileName)) return false;
  TZipHandle archive = OpenArchive(zipFileName, ZIP_RDONLY);
  return HoldsName(ExistingEntries(archive.get()), inner);
}

TArchiveEntryStamp ReadArchiveEntryStamp(const std::string& archivePath) {
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty()) return {};
  TZipHandle archive = OpenArchive(zipFileName, ZIP_RDONLY);
  return StampOf(archive.get(), ExistingEntries(archive.get()), inner);
}

TItemIdentity ReadArchiveEntryIdentity(const std::string& archivePath) {
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty()) return {};
  if (!FileExists(zipFileName)) return {};
  inner = NormalizeArchiveInternalPath(inner);
  TZipHandle archive = OpenArchive(zipFileName, ZIP_RDONLY);
  const std::vector<TExistingEntry> entries = ExistingEntries(archive.get());
  return IdentityOfEntry(StampOf(archive.get(), entries, inner), entries, inner);
}

void ReplaceArchiveEntryIfUnchanged(const std::string& archivePath, const std::string& sourceFileName,
                                    const TArchiveEntryStamp& read) {
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty())
    throw EError("Name the item to create inside the archive " + archivePath + ".");
  UpdateArchive(sourceFileName, zipFileName, inner, {}, &read);
}

bool ReplaceArchiveEntryFromFile(const std::string& archivePath, const std::string& sourceFileName) {
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty())
    return false;
  try {
    AddPathToArchive(sourceFileName, zipFileName, inner);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvon::t3
