#include "tarvon3/locations/ArchiveLocations.h"

#include "tarvon3/locations/LocationEntries.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/locations/ZipWriter.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/LocalNames.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/WriterTurn.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::t3 {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ArchiveErrorText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

struct TZipCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

TZipHandle OpenArchive(const std::string& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &code);
  if (!archive) throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + ZipErrorText(code));
  return TZipHandle(archive);
}

// Writes the archive out (libzip writes a temporary sibling and renames it
// over the file, so the old archive stays intact until the new one is whole).
void CommitArchive(TZipHandle& archive, const std::string& path) {
  if (zip_close(archive.get()) != 0)
    throw EError("Cannot write the ZIP archive " + Quoted(path) + ": " + ArchiveErrorText(archive.get()));
  archive.release();
}

// Stored name with "/" separators and without leading or trailing "/".
std::string NormalizedEntryName(const char* stored) { return NormalizeArchiveInternalPath(stored ? stored : ""); }

bool IsDirectoryEntry(const char* stored) {
  const std::size_t n = stored ? std::strlen(stored) : 0;
  return n > 0 && (stored[n - 1] == '/' || stored[n - 1] == '\\');
}

// Where a walk puts its entries: libzip's archive being updated in place, or
// a new archive written front to back.
class TEntrySink {
public:
  virtual ~TEntrySink() = default;
  // Adds a new entry and returns its index; "/" is added to a folder's name.
  virtual zip_uint64_t AddFolder(const std::string& stored, const struct stat& info) = 0;
  // A link entry holding text (info: the link's own attributes).
  virtual zip_uint64_t AddLink(const std::string& stored, const std::string& text, const struct stat& info) = 0;
  virtual zip_uint64_t AddFile(const std::string& path, const std::string& stored, const struct stat& info) = 0;
  // Gives the existing entry at index the file's content and attributes. A
  // sink that cannot replace treats the name as taken.
  virtual void ReplaceFile(zip_uint64_t, const std::string&, const std::string& name, const struct stat&) {
    throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
  }
};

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

// A new archive: libzip would start a compressor for every entry (its
// working memory allocated, cleared and given back each time, which costs
// more than compressing a small file), so new archives are streamed through
// one reused compressor instead.
class TStreamSink : public TEntrySink {
public:
  explicit TStreamSink(TZipWriter& writer) : FWriter(writer) {}

  zip_uint64_t AddFolder(const std::string& stored, const struct stat& info) override {
    FWriter.AddFolder(stored, info.st_mode, info.st_mtime);
    return FWriter.EntryCount() - 1;
  }

  zip_uint64_t AddFile(const std::string& path, const std::string& stored, const struct stat& info) override {
    FWriter.AddFile(stored, path, info.st_mode, info.st_mtime);
    return FWriter.EntryCount() - 1;
  }

  zip_uint64_t AddLink(const std::string& stored, const std::string& text, const struct stat& info) override {
    FWriter.AddLink(stored, text, info.st_mode, info.st_mtime);
    return FWriter.EntryCount() - 1;
  }

private:
  TZipWriter& FWriter;
};

struct TExistingEntry {
  std::string Name;  // normalised
  bool IsFolder = false;
};

std::vector<TExistingEntry> ExistingEntries(zip_t* archive) {
  std::vector<TExistingEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    entries.push_back({stored ? NormalizedEntryName(stored) : std::string(), stored && IsDirectoryEntry(stored)});
  }
  return entries;
}

// Walks files and folders into a sink, links as link entries (their text,
// never what they point to; left out when SkipLinks says so), skipping
// FIFOs, sockets and devices (a FIFO would block the write). Entries keep
// the order of the walk.
class TArchiveWriter {
public:
  // existing: the archive's entries by index (an unnamed one holds its place).
  // ignoreCase: names match without regard to ASCII case, as when updating an
  // archive in place; a new archive keeps names that differ only in case apart.
  TArchiveWriter(TEntrySink& sink, bool ignoreCase, const std::vector<TExistingEntry>& existing = {})
      : FSink(sink), FIgnoreCase(ignoreCase) {
    for (std::size_t i = 0; i < existing.size(); ++i) {
      if (existing[i].Name.empty() && !existing[i].IsFolder) continue;
      FIndexByName.emplace(Key(existing[i].Name), static_cast<zip_uint64_t>(i));
      RememberFolders(existing[i].Name, existing[i].IsFolder);
    }
  }

  // Adds sourcePath under the inner name; replaceExisting makes an entry of
  // the same name (ASCII case ignored) take the new content.
  void AddPath(const std::string& sourcePath, const std::string& innerName, bool replaceExisting) {
    if (!IsSafeArchiveEntryName(innerName))
      throw EError("The ZIP entry name " + Quoted(innerName) + " leads out of the archive.");
    struct stat info {};
    if (::lstat(sourcePath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (FSkipLinks) throw EError("The source path " + Quoted(sourcePath) + " is a link.");
      return AddLinkEntry(sourcePath, NormalizeArchiveInternalPath(innerName), info);
    }
    if (::lstat(sourcePath.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
      throw EError("The source path " + Quoted(sourcePath) + " does not exist.");
    FWalk.clear();
    AddInner(sourcePath, NormalizeArchiveInternalPath(innerName), info, replaceExisting);
  }

private:
  std::string Key(const std::string& name) const { return FIgnoreCase ? ToLowerAscii(name) : name; }

  void RememberFolders(const std::string& name, bool isFolder) {
    if (!FIgnoreCase) return;  // only Respell() reads them
    std::size_t slash = name.find('/');
    while (slash != std::string::npos) {
      FFolderSpelling.emplace(ToLowerAscii(name.substr(0, slash)), name.substr(0, slash));
      slash = name.find('/', slash + 1);
    }
    if (isFolder && !name.empty()) FFolderSpelling.emplace(ToLowerAscii(name), name);
  }

  // The name a new entry is stored under; never one that leaves the folder
  // an extraction writes into, whoever built it.
  std::string Stored(const std::string& name) const {
    const std::string stored = Respell(name);
    if (!IsSafeArchiveEntryName(stored))
      throw EError("The ZIP entry name " + Quoted(stored) + " leads out of the archive.");
    return stored;
  }

  // The folders of a new name take the spelling the archive already uses, as
  // a copy into an existing folder of another letter case would.
  std::string Respell(const std::string& name) const {
    if (!FIgnoreCase) return name;
    std::size_t slash = name.rfind('/');
    while (slash != std::string::npos) {
      auto found = FFolderSpelling.find(ToLowerAscii(name.substr(0, slash)));
      if (found != FFolderSpelling.end()) return found->second + name.substr(slash);
      slash = slash == 0 ? std::string::npos : name.rfind('/', slash - 1);
    }
    return name;
  }

  void AddInner(const std::string& path, const std::string& name, const struct stat& info, bool replaceExisting) {
    if (S_ISDIR(info.st_mode)) {
      for (const auto& id : FWalk)
        if (id.first == info.st_dev && id.second == info.st_ino) return;
      FWalk.emplace_back(info.st_dev, info.st_ino);
      DIR* dir = ::opendir(path.c_str());
      if (!dir) throw EError("Cannot open folder " + path + ": " + Reason());
      std::vector<std::string> children;
      while (dirent* d = ::readdir(dir)) {
        const std::string child = d->d_name;
        if (child != "." && child != "..") children.push_back(child);
      }
      ::closedir(dir);
      // Every folder has an entry of its own, ahead of its content, so its
      // mode and time come back on extraction and an empty one is kept.
      if (!name.empty()) AddFolderEntry(name, info);
      for (const std::string& child : children) {
        // Refused before anything is written: the archive would read the
        // name as a path of folders and could land on another entry.
        RequireNameArchivesCanHold(child);
        const std::string childPath = JoinPath(path, child);
        struct stat childInfo {};
        if (::lstat(childPath.c_str(), &childInfo) != 0) continue;  // a vanished entry
        const std::string childName = name.empty() ? child : name + "/" + child;
        if (S_ISLNK(childInfo.st_mode)) {
          if (!FSkipLinks) AddLinkEntry(childPath, childName, childInfo);
          continue;
        }
        if (childInfo.st_dev == FExcluded.first && childInfo.st_ino == FExcluded.second) continue;
        if (!S_ISDIR(childInfo.st_mode) && !S_ISREG(childInfo.st_mode)) continue;
        AddInner(childPath, childName, childInfo, replaceExisting);
      }
      FWalk.pop_back();
      return;
    }
    AddFileEntry(path, name, info, replaceExisting);
  }

  void AddLinkEntry(const std::string& path, const std::string& name, const struct stat& info) {
    if (name.empty()) throw EError("Name the item to create inside the archive.");
    std::string text;
    if (!ReadLinkText(path, text)) throw EError("Cannot read the link " + path + ": " + Reason());
    if (FIndexByName.count(Key(name))) throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
    const std::string stored = Stored(name);
    FIndexByName.emplace(Key(name), FSink.AddLink(stored, text, info));
    RememberFolders(stored, false);
  }

  void AddFolderEntry(const std::string& name, const struct stat& info) {
    const std::string key = Key(name);
    if (FIndexByName.count(key)) return;
    const std::string stored = Stored(name);
    FIndexByName.emplace(key, FSink.AddFolder(stored, info));
    RememberFolders(stored, true);
  }

  void AddFileEntry(const std::string& path, const std::string& name, const struct stat& info, bool replaceExisting) {
    if (name.empty()) throw EError("Name the item to create inside the archive.");
    auto existing = FIndexByName.find(Key(name));
    if (existing != FIndexByName.end()) {
      if (!replaceExisting) throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
      FSink.ReplaceFile(existing->second, path, name, info);
    } else {
      const std::string stored = Stored(name);
      FIndexByName.emplace(Key(name), FSink.AddFile(path, stored, info));
      RememberFolders(stored, false);
    }
  }

public:
  // Links are left out of folders (and refused as a source) instead of stored as links.
  void SkipLinks() { FSkipLinks = true; }
  // The archive being written, when it could lie inside a source folder.
  void Exclude(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) FExcluded = {info.st_dev, info.st_ino};
  }

private:
  TEntrySink& FSink;
  bool FIgnoreCase;
  bool FSkipLinks = false;
  std::pair<dev_t, ino_t> FExcluded{0, 0};
  std::unordered_map<std::string, zip_uint64_t> FIndexByName;  // Key() of the normalised name
  std::unordered_map<std::string, std::string> FFolderSpelling;  // lower-cased folder -> stored spelling
  std::vector<std::pair<dev_t, ino_t>> FWalk;
};

// The permissions an extracted file or folder gets: those the archive
// stores for a Unix entry (a file's without its set-id and sticky bits),
// else those of a new one under the person's umask. Copies out of the
// archive keep them, so they must not be the private mode of a temporary file.
mode_t ExtractedMode(zip_t* archive, zip_uint64_t index, bool isFolder) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    const mode_t stored = static_cast<mode_t>((attributes >> 16) & (isFolder ? 07777 : 0777));
    if (stored != 0) return stored;
  }
  return (isFolder ? 0777 : 0666) & ~CurrentUmask();
}

// The stored modification time of an entry; false when the archive holds none.
bool StoredModifiedTime(zip_t* archive, zip_uint64_t index, timespec& time) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0 || !(info.valid & ZIP_STAT_MTIME)) return false;
  time = {info.mtime, 0};
  return true;
}

// Whether the entry at index is a link (a Unix entry of link type): its
// content is the link's text.
bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
         S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// Reads the entry at index whole into out, or piece by piece into write.
void ReadEntry(zip_t* archive, zip_uint64_t index, const std::string& stored,
               const std::function<void(const char*, std::size_t)>& write) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) throw EError("Cannot read " + Quoted(stored) + " from the ZIP archive: " + ArchiveErrorText(archive));
  char buffer[1 << 16];
  try {
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0)
        throw EError("Cannot read " + Quoted(stored) + " from the ZIP archive: " +
                     zip_error_strerror(zip_file_get_error(file)));
      write(buffer, static_cast<std::size_t>(n));
    }
  } catch (...) {
    zip_fclose(file);
    throw;
  }
  zip_fclose(file);
}

// Writes the entry at index as the new file at (never through a link there),
// with mode and, when the archive holds one, its time.
void WriteEntryToFile(zip_t* archive, zip_uint64_t index, const std::string& stored, const TEntryAt& at, mode_t mode,
                      const std::string& folder) {
  const std::string target = at.Path();
  // A later entry of the same name wins, as before; a link there is never followed.
  const int fd = ::openat(at.Folder->Fd(), at.Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + target + ": " + Reason());
  std::string failure;
  bool full = false;
  try {
    ReadEntry(archive, index, stored, [&](const char* p, std::size_t left) {
      while (left > 0) {
        const ssize_t written = ::write(fd, p, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == ENOSPC || errno == EDQUOT))
          throw ENoSpace("Cannot write " + target + ": " + Reason(), folder);
        if (written < 0) throw EError("Cannot write " + target + ": " + Reason());
        p += written;
        left -= static_cast<std::size_t>(written);
      }
    });
  } catch (const EError& e) {
    failure = e.what();
    full = dynamic_cast<const ENoSpace*>(&e) != nullptr;
  }
  ::fchmod(fd, mode);
  timespec modified{};
  if (StoredModifiedTime(archive, index, modified)) {
    const timespec times[2] = {modified, modified};
    ::futimens(fd, times);
  }
  if (::close(fd) != 0 && failure.empty()) {
    full = errno == ENOSPC || errno == EDQUOT;
    failure = "Cannot write " + target + ": " + Reason();
  }
  if (full) throw ENoSpace(failure, folder);
  if (!failure.empty()) throw EError(failure);
}

}  // namespace

std::string ArchiveTemporaryPath(const std::string& path) {
  const std::string ext = ExtractFileExt(path);
  const std::string name = ExtractFileName(path);
  const std::string stem = ext.empty() || ext == name ? path : path.substr(0, path.size() - ext.size());
  return stem + ".tmpzip";
}

namespace {
// The entries of folder named prefix + six letters or digits, of the type
// wanted (regular files, or folders), whose status changed before changedBefore.
std::vector<std::string> RandomSuffixLeftovers(const std::string& folder, const std::string& prefix, bool folders,
                                               const timespec& changedBefore) {
  std::vector<std::string> leftovers;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return leftovers;
  while (dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size()), candidate.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    if (st.st_ctim.tv_sec < changedBefore.tv_sec ||
        (st.st_ctim.tv_sec == changedBefore.tv_sec && st.st_ctim.tv_nsec < changedBefore.tv_nsec))
      leftovers.push_back(JoinPath(folder, candidate));
  }
  ::closedir(dir);
  return leftovers;
}
}  // namespace

namespace {
const std::string kUpdateMarkerText = "An update of this ZIP archive by Tarvon3 is under way.\n";

std::string UpdateMarkerPath(const std::string& archive) {
  return JoinPath(ExtractFileDir(archive), "." + ExtractFileName(archive) + ".tarvon-update");
}

bool Before(const timespec& a, const timespec& b) { return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec); }
}  // namespace

std::string MarkArchiveUpdate(const std::string& zipFileName) {
  const std::string marker = UpdateMarkerPath(zipFileName);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + marker + ": " + Reason());
  const bool written = ::write(fd, kUpdateMarkerText.data(), kUpdateMarkerText.size()) ==
                       static_cast<ssize_t>(kUpdateMarkerText.size());
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(marker.c_str());
    throw EError("Cannot write " + marker + ": " + Reason(error));
  }
  return marker;
}

void RemoveInterruptedArchiveUpdates(const std::string& zipFileName, const timespec& changedBefore) {
  try {
    const std::string archive = LinkedFileOf(ExpandFileName(zipFileName));
    const std::string marker = UpdateMarkerPath(archive);
    struct stat mark {};
    if (::lstat(marker.c_str(), &mark) != 0 || !S_ISREG(mark.st_mode) || mark.st_uid != ::geteuid() ||
        mark.st_size != static_cast<off_t>(kUpdateMarkerText.size()) || !Before(mark.st_ctim, changedBefore) ||
        ReadFileBytes(marker) != kUpdateMarkerText)
      return;  // no killed update of ours: whatever has that shape of name is someone's
    for (const std::string& leftover :
         RandomSuffixLeftovers(ExtractFileDir(archive), ExtractFileName(archive) + ".", false, changedBefore)) {
      struct stat st {};
      if (::lstat(leftover.c_str(), &st) == 0 && !Before(st.st_ctim, mark.st_ctim)) ::unlink(leftover.c_str());
    }
    ::unlink(marker.c_str());
  } catch (...) {
  }
}

namespace {
constexpr const char* kStageMarkerName = ".tarvon-zip-stage-owner";
const std::string kStageMarkerText = "Staging of a copy out of a ZIP archive by Tarvon3.\n";

bool HoldsStageMarker(const std::string& folder) {
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  struct stat st {};
  if (::fstatat(held->Fd(), kStageMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(kStageMarkerText.size()))
    return false;
  const int fd = ::openat(held->Fd(), kStageMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(kStageMarkerText.size(), '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  return n == static_cast<ssize_t>(text.size()) && text == kStageMarkerText;
}
}  // namespace

void MarkArchiveStage(const std::string& folder) {
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  const int fd = ::openat(held->Fd(), kStageMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + JoinPath(folder, kStageMarkerName) + ": " + Reason());
  const bool written = ::write(fd, kStageMarkerText.data(), kStageMarkerText.size()) ==
                       static_cast<ssize_t>(kStageMarkerText.size());
  const int error = errno;
  ::close(fd);
  if (!written) throw EError("Cannot write " + JoinPath(folder, kStageMarkerName) + ": " + Reason(error));
}

void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore) {
  for (const std::string& leftover : RandomSuffixLeftovers(folder, kArchiveStagePrefix, true, changedBefore)) {
    try {
      // Only a staging folder a copy of ours made: a person's folder of
      // that shape of name holds no marker.
      if (!HoldsStageMarker(leftover)) continue;
      TTempPath stage(leftover);  // removed as a staged extraction is, read-only folders too
    } catch (...) {
    }
  }
}

int TArchiveChildList::Add(const std::string& name, const std::string& internalPath, bool isDirectory,
                           std::int64_t size, std::time_t modifiedAt) {
  const std::string key = ToLowerAscii(name);
  auto found = FIndexByName.find(key);
  if (found != FIndexByName.end()) {
    TArchiveChildInfo& child = FChildren[found->second];
    if (!child.IsDirectory && isDirectory) {
      child.IsDirectory = true;
      child.Size = -1;
    }
    if (modifiedAt > 0 && (child.ModifiedAt == 0 || child.ModifiedAt < modifiedAt)) child.ModifiedAt = modifiedAt;
    return static_cast<int>(found->second);
  }
  FChildren.push_back({name, internalPath, isDirectory, isDirectory ? -1 : size, modifiedAt});
  FIndexByName.emplace(key, FChildren.size() - 1);
  return static_cast<int>(FChildren.size() - 1);
}

TFileEntryArray BuildArchiveEntries(const std::string& zipFileName, const std::string& internalPath) {
  const std::string inner = NormalizeArchiveInternalPath(internalPath);
  const std::string prefix = inner.empty() ? "" : inner + "/";
  const std::string here = BuildArchiveVirtualPath(zipFileName, inner);

  TFileEntryArray entries;
  entries.push_back(FolderLinkEntry(here + "/..", "..", ParentDirectoryPath(here), true, false, "--"));

  TZipHandle archive = OpenArchive(ExpandFileName(zipFileName), ZIP_RDONLY);
  TArchiveChildList children;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &info) != 0 || !info.name)
      continue;
    if (!IsSafeArchiveEntryName(info.name)) continue;
    const std::string name = NormalizedEntryName(info.name);
    if (name.empty()) continue;
    std::string rel = name;
    if (!prefix.empty()) {
      if (name.size() < prefix.size() || !EqualsIgnoreCase(name.substr(0, prefix.size()), prefix)) continue;
      rel = name.substr(prefix.size());
    }
    if (rel.empty()) continue;
    const std::time_t mtime = (info.valid & ZIP_STAT_MTIME) ? info.mtime : 0;
    const std::size_t slash = rel.find('/');
    if (slash == std::string::npos) {
      const bool folder = IsDirectoryEntry(info.name);
      const std::int64_t size = (info.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(info.size) : -1;
      children.Add(rel, prefix + rel, folder, size, mtime);
    } else {
      const std::string segment = rel.substr(0, slash);
      children.Add(segment, prefix + segment, true, -1, mtime);
    }
  }

  for (const TArchiveChildInfo& child : children.Children()) {
    TFileEntry entry;
    entry.Id = entry.FullPath = BuildArchiveVirtualPath(zipFileName, child.InternalPath);
    entry.Name = child.Name;
    entry.Kind = child.IsDirectory ? TItemKind::ikFolder : TItemKind::ikFile;
    entry.SizeBytes = child.IsDirectory ? -1 : child.Size;
    entry.SizeText = child.IsDirectory ? "--" : FormatFileSize(child.Size);
    entry.ModifiedAt = child.ModifiedAt > 0 ? FormatModifiedTime(child.ModifiedAt) : "";
    entry.CanEnter = child.IsDirectory;
    entry.Flags = {"zip"};
    entries.push_back(entry);
  }
  SortEntries(entries);
  return entries;
}

namespace {
// The names a failure of an extraction gives are those of the archive's
// entries: the staging folder is ours, and gone once the failure is told.
[[noreturn]] void RethrowNamingEntries(const std::string& stagePath, const std::string& zipFileName) {
  const auto renamed = [&](std::string text) {
    const std::string entries = BuildArchiveVirtualPath(zipFileName, "");
    text = ReplaceAll(text, stagePath + "/", entries);
    return ReplaceAll(text, stagePath, entries);
  };
  try {
    throw;
  } catch (const ENoSpace& e) {
    throw ENoSpace(renamed(e.what()), e.Folder);
  } catch (const ETargetExists& e) {
    throw EError(renamed(e.what()));
  } catch (const EError& e) {
    throw EError(renamed(e.what()));
  }
}
}  // namespace

bool ExtractArchiveEntryToTemp(const std::string& archivePath, std::string& tempFileName, std::string* extractionRoot,
                               const std::string& stageFolder, std::vector<std::string>* caseTwins,
                               TArchiveEntriesLeftOut* leftOut) {
  tempFileName.clear();
  if (extractionRoot) extractionRoot->clear();
  if (caseTwins) caseTwins->clear();
  TArchiveEntriesLeftOut ignored;
  TArchiveEntriesLeftOut& left = leftOut ? *leftOut : ignored;
  std::string zipFileName, inner;
  if (!TrySplitArchiveVirtualPath(NormalizeDirectoryPath(archivePath), zipFileName, inner) || inner.empty())
    return false;

  TZipHandle archive = OpenArchive(zipFileName, ZIP_RDONLY);
  struct TSelected {
    zip_uint64_t Index;
    std::string Stored;
    std::string Rest;  // the part of the name below the selected item ("" for the item itself)
    bool IsFolder;
  };
  std::vector<TSelected> selected;
  bool resultIsFolder = false;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!stored) continue;
    const std::string name = NormalizedEntryName(stored);
    const bool folderEntry = IsDirectoryEntry(stored);
    const bool below = name.size() > inner.size() && name[inner.size()] == '/' &&
                       EqualsIgnoreCase(name.substr(0, inner.size()), inner);
    // A name that would leave the extraction folder is never written; the
    // rest of the item comes out and the caller tells how many stayed behind.
    if (below && !IsSafeArchiveEntryName(stored)) {
      ++left.Entries;
      continue;
    }
    if (EqualsIgnoreCase(name, inner)) {
      selected.push_back({static_cast<zip_uint64_t>(i), stored, "", folderEntry});
      resultIsFolder = resultIsFolder || folderEntry;
    } else if (below) {
      selected.push_back({static_cast<zip_uint64_t>(i), stored, name.substr(inner.size()), folderEntry});
      resultIsFolder = true;
    }
  }
  if (selected.empty()) return false;
  // A file or link entry that other entries use as their folder cannot come
  // out beside them under its name: it is left out, and counted.
  std::set<std::string> folderRests;
  for (const TSelected& entry : selected) {
    if (entry.IsFolder || (resultIsFolder && entry.Rest.empty())) folderRests.insert(entry.Rest);
    for (std::size_t slash = entry.Rest.find('/', 1); slash != std::string::npos; slash = entry.Rest.find('/', slash + 1))
      folderRests.insert(entry.Rest.substr(0, slash));
    if (!entry.Rest.empty() && resultIsFolder) folderRests.insert("");
  }

  // Entries whose names differ only in letter case meet at one path below
  // the extraction folder. A single file is the entry of exactly its name (or
  // the first); its twins come out beside it under numbered names, for the
  // caller to bring along. Inside a folder a later twin takes a numbered
  // name of its own. So no entry's bytes ever replace another's.
  if (!resultIsFolder) {
    std::stable_partition(selected.begin(), selected.end(),
                          [&](const TSelected& entry) { return NormalizedEntryName(entry.Stored.c_str()) == inner; });
  }
  TTempPath root(stageFolder.empty() ? CreateBulkTempDir("Tarvon3Zip-") : CreateBulkTempDir(kArchiveStagePrefix, stageFolder));
  const std::string target = JoinPath(root.Path(), inner);
  // Beside a target, the staging is marked ours for the sweep after a kill
  // (unless the item itself bears the marker's name, then it is left to stay).
  if (!stageFolder.empty() && inner.substr(0, inner.find('/')) != kStageMarkerName) MarkArchiveStage(root.Path());
  try {
  // Everything is written below the extraction folder's handle, never
  // through a link: a link entry is made as a link, and a later entry whose
  // path leads through it fails instead of writing where the link points.
  const TFolderRef top = TFolderHandle::OpenChosen(root.Path());
  OpenFolderBelow(top, resultIsFolder ? target : ExtractFileDir(target), true);
  const auto entryAt = [&](const std::string& path) {
    return TEntryAt{OpenFolderBelow(top, ExtractFileDir(path), true), ExtractFileName(path)};
  };
  std::set<std::string> written;
  const auto freeOut = [&](const std::string& out) {
    return written.count(out) ? FirstFreeNumberedPath(out, [&](const std::string& candidate) {
      return !written.count(candidate) && !PathExists(candidate);
    })
                              : out;
  };
  // Folders with entries of their own take their stored mode and time once
  // nothing more is written into them; until then they stay writable.
  std::vector<TCopiedFolder> folders;
  for (const TSelected& entry : selected) {
    const std::string out = target + entry.Rest;
    if (entry.IsFolder) {
      OpenFolderBelow(top, out, true);
      TCopiedFolder folder;
      folder.Target = out;
      folder.Root = top;
      folder.Relative = out.substr(root.Path().size() + 1);
      folder.Mode = ExtractedMode(archive.get(), entry.Index, true);
      if (!StoredModifiedTime(archive.get(), entry.Index, folder.Modified)) folder.Modified = {0, UTIME_OMIT};
      folder.Accessed = folder.Modified;
      folders.push_back(std::move(folder));
      continue;
    }
    if (folderRests.count(entry.Rest)) {
      ++(IsLinkEntry(archive.get(), entry.Index) ? left.Links : left.Entries);
      continue;
    }
    const std::string file = freeOut(out);
    written.insert(file);
    if (file != out && !resultIsFolder && caseTwins) caseTwins->push_back(file);
    if (file != out && !resultIsFolder && !caseTwins) continue;
    if (IsLinkEntry(archive.get(), entry.Index)) {
      std::string text;
      ReadEntry(archive.get(), entry.Index, entry.Stored, [&](const char* p, std::size_t n) {
        if (text.size() + n > 4096) throw EError("The link " + Quoted(entry.Stored) + " in the ZIP archive is too long.");
        text.append(p, n);
      });
      if (text.empty() || text.find('\0') != std::string::npos)
        throw EError("The link " + Quoted(entry.Stored) + " in the ZIP archive holds no usable target.");
      MakeLinkAt(entryAt(file), text, false);
      continue;
    }
    WriteEntryToFile(archive.get(), entry.Index, entry.Stored, entryAt(file), ExtractedMode(archive.get(), entry.Index, false),
                     stageFolder.empty() ? ExtractFileDir(root.Path()) : stageFolder);
  }
  // Parents ahead of their children (an archive may store them in any
  // order), so that the deepest are finished first.
  std::sort(folders.begin(), folders.end(),
            [](const TCopiedFolder& a, const TCopiedFolder& b) { return a.Target < b.Target; });
  FinishCopiedFolders(folders);
  } catch (const EError&) {
    RethrowNamingEntries(root.Path(), zipFileName);
  }
  if (!PathExists(target)) return false;
  tempFileName = target;
  if (extractionRoot) *extractionRoot = root.Release();
  else root.Release();
  return true;
}

std::string SafeArchiveEntryName(const std::string& sourcePath) {
  const std::string name = ExtractFileName(StripTrailingSlash(sourcePath));
  return name.empty() || name == "/" ? "item" : name;
}

bool CreateZipFromPaths(const std::vector<std::string>& sourcePaths, const std::string& zipFileName) {
  std::vector<TZipSourceItem> items;
  for (const std::string& source : sourcePaths) {
    items.push_back({source, SafeArchiveEntryName(source)});
    RequireNameArchivesCanHold(items.back().EntryName);
  }
  return CreateZipFromItems(items, zipFileName, false);
}

bool CreateZipFromItems(const std::vector<TZipSourceItem>& items, const std::string& zipFileName, bool skipLinks) {
  if (items.empty()) throw EError("No files or folders were provided for ZIP creation.");
  for (const TZipSourceItem& item : items) {
    const std::string name = NormalizeArchiveInternalPath(item.EntryName);
    if (name.empty() || !IsSafeArchiveEntryName(item.EntryName))
      throw EError("The ZIP entry name " + Quoted(item.EntryName) + " is not a relative path.");
  }
  // A link keeps being a link: the archive it names is the one written.
  const std::string target = LinkedFileOf(ExpandFileName(Trim(zipFileName)));
  const std::string folder = Trim(ExtractFileDir(Trim(zipFileName)));
  if (folder.empty() || Trim(zipFileName).empty())
    throw EError("The ZIP target path " + Quoted(zipFileName) + " is not in a valid directory.");
  if (!ForceDirectories(ExtractFileDir(target)))
    throw EError("Unable to create the target directory " + Quoted(ExtractFileDir(target)) + ".");

  // Held from reading the archive to renaming the new one over it: another
  // program's writer of the same archive waits, so neither loses the other's entries.
  const TWriterTurn writing(target);
  const std::string temp = ArchiveTemporaryPath(target);
  if (PathExists(temp) && ::unlink(temp.c_str()) != 0)
    throw EError("Unable to remove the temporary ZIP file " + Quoted(temp) + ".");
  try {
    TZipWriter archive(temp);
    TStreamSink sink(archive);
    TArchiveWriter writer(sink, false);
    if (skipLinks) writer.SkipLinks();
    writer.Exclude(temp);
    for (const TZipSourceItem& item : items) writer.AddPath(ExpandFileName(item.SourcePath), item.EntryName, false);
    archive.Finish();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string reason = Reason();
    ::unlink(temp.c_str());
    throw EError("The ZIP archive was created, but it could not be renamed to " + Quoted(target) + ": " + reason);
  }
  return true;
}

bool RebuildZipFromDirectory(const std::string& sourceDirectory, const std::string& zipFileName) {
  std::string target;
  try {
    target = LinkedFileOf(ExpandFileName(zipFileName));
  } catch (const std::exception&) {
    return false;
  }
  const TWriterTurn writing(target);
  const std::string temp = ArchiveTemporaryPath(target);
  ::unlink(temp.c_str());
  try {
    DIR* dir = ::opendir(sourceDirectory.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    TZipWriter archive(temp);
    TStreamSink sink(archive);
    TArchiveWriter writer(sink, false);
    for (const std::string& name : names) writer.AddPath(JoinPath(sourceDirectory, name), name, false);
    archive.Finish();
  } catch (const std::exception&) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

namespace {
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

// The update every copy into an archive and every write-back makes; read,
// when given, is what the entry must still hold.
void UpdateArchive(const std::string& sourcePath, const std::string& zipFileName, const std::string& internalPath,
                   const TCopyTargetRules& rules, const TArchiveEntryStamp* read) {
  // libzip renames its new archive over the name it opened: opened through a
  // link, the link would become a plain file and the archive it names would
  // never get the entry.
  const std::string target = LinkedFileOf(ExpandFileName(zipFileName));
  if (!IsSafeArchiveEntryName(internalPath))
    throw EError("The ZIP entry name " + Quoted(internalPath) + " leads out of the archive.");
  const std::string inner = NormalizeArchiveInternalPath(internalPath);
  if (inner.empty()) throw EError("Name the item to create inside the archive " + target + ".");
  const TWriterTurn writing(target);
  TZipHandle archive = OpenArchive(target, ZIP_CREATE);
  const std::vector<TExistingEntry> existing = ExistingEntries(archive.get());
  // Read under this archive's turn: an entry that is here now and was not
  // when the task was planned was put here by another writer since.
  if (!rules.Replace && HoldsName(existing, inner)) {
    if (rules.KeepEarlierCopies && HoldsCopyOf(archive.get(), sourcePath, inner)) return;
    throw ETargetExists(BuildArchiveVirtualPath(zipFileName, inner));
  }
  if (read && StampOf(archive.get(), existing, inner) != *read)
    throw EError("The entry " + Quoted(BuildArchiveVirtualPath(zipFileName, inner)) +
                 " was changed in the archive by someone else after it was read; it was left as it is.");
  TLibzipSink sink(archive.get());
  TArchiveWriter writer(sink, true, existing);
  writer.AddPath(sourcePath, inner, true);
  // Tells a recovery after a kill that the library's temporary beside the
  // archive is ours to remove.
  const std::string marker = MarkArchiveUpdate(target);
  try {
    CommitArchive(archive, target);
  } catch (...) {
    ::unlink(marker.c_str());
    throw;
  }
  ::unlink(marker.c_str());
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
