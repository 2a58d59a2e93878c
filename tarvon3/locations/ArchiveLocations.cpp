#include "tarvon3/locations/ArchiveLocations.h"

#include "tarvon3/locations/ArchiveEntryWriter.h"
#include "tarvon3/locations/ArchiveZipSupport.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationEntries.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/locations/ZipWriter.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/LocalNames.h"
#include "base/MarkedWorkFolders.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/WriterTurn.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::t3 {

using namespace archivezip;

namespace {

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

// The length in bytes of the longest "/"-separated segment of name.
std::size_t LongestSegment(const std::string& name) {
  std::size_t longest = 0;
  for (const std::string& segment : Split(name, '/')) longest = std::max(longest, segment.size());
  return longest;
}

// Whether a stored name is absolute ("/tmp/s/x.txt", "\\tmp\\x.txt"): it
// leads out at once, whatever follows, and its segments name no folder of
// the archive.
bool IsAbsoluteEntryName(const char* stored) { return StartsWith(ReplaceAll(stored, "\\", "/"), "/"); }

// The folder a refused name is listed in: its segments before the first
// ".." (its own last segment aside), "" for the root and for an absolute
// name, whose folders would be listed as the archive's and come out empty.
std::string RefusedEntryFolder(const char* stored) {
  if (IsAbsoluteEntryName(stored)) return "";
  const std::vector<std::string> segments = Split(NormalizedEntryName(stored), '/');
  std::string folder;
  for (std::size_t i = 0; i + 1 < segments.size() && segments[i] != ".."; ++i)
    folder += (folder.empty() ? "" : "/") + segments[i];
  return folder;
}

// A refused entry's row: its stored name whole, as the archive holds it, and
// a path no door extracts (RefusedArchiveEntryName).
TFileEntry RefusedEntry(const std::string& zipFileName, const zip_stat_t& info, std::time_t time) {
  TFileEntry entry;
  entry.Id = entry.FullPath = ExpandFileName(Trim(zipFileName)) + kArchiveVirtualSeparator + info.name;
  entry.Name = info.name;
  const bool folder = IsDirectoryEntry(info.name);
  entry.Kind = folder ? TItemKind::ikFolder : TItemKind::ikFile;
  entry.SizeBytes = -1;  // the size column tells why it is not extracted
  entry.SizeText = "refused";
  entry.ModifiedAt = time > 0 ? FormatModifiedTime(time) : "";
  entry.Flags = {"zip", kRefusedEntryFlag};
  return entry;
}

}  // namespace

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
  TFileEntryArray refused;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &info) != 0 || !info.name)
      continue;
    const std::time_t time = (info.valid & ZIP_STAT_MTIME) ? info.mtime : 0;
    if (!IsSafeArchiveEntryName(info.name)) {
      // Shown, refused, in the folder its name starts in (the archive's root
      // for one leading out at once), the folders on the way listed as
      // folders; never a child of its own name, which may be another's.
      const std::string home = RefusedEntryFolder(info.name);
      if (EqualsIgnoreCase(home, inner)) {
        refused.push_back(RefusedEntry(zipFileName, info, time));
      } else if (home.size() > prefix.size() && (prefix.empty() || EqualsIgnoreCase(home.substr(0, prefix.size()), prefix))) {
        const std::string segment = home.substr(prefix.size(), home.find('/', prefix.size()) - prefix.size());
        children.Add(segment, prefix + segment, true, -1, time);
      }
      continue;
    }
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
  entries.insert(entries.end(), refused.begin(), refused.end());
  SortEntries(entries);
  return entries;
}

namespace {
// The names a failure of an extraction gives are those of the archive's
// entries: the staging folder is ours, and gone once the failure is told.
[[noreturn]] void RethrowNamingEntries(const std::string& stagePath, const std::string& zipFileName) {
  // A path below the staging folder runs to the ": " before the reason.
  const auto renamed = [&](std::string text) {
    for (std::size_t at = text.find(stagePath); at != std::string::npos; at = text.find(stagePath, at)) {
      std::size_t end = text.find(": ", at);
      if (end == std::string::npos) end = text.size();
      const std::string inner = text.substr(at + stagePath.size(), end - at - stagePath.size());
      const std::string shown = TLocation::Parse(BuildArchiveVirtualPath(zipFileName, inner)).DisplayText();
      text.replace(at, end - at, shown);
      at += shown.size();
    }
    return text;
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
                               TTreeCopyResult* leftOut, TArchiveExtraction* extraction) {
  tempFileName.clear();
  if (extractionRoot) extractionRoot->clear();
  if (caseTwins) caseTwins->clear();
  TTreeCopyResult ignored;
  TTreeCopyResult& left = leftOut ? *leftOut : ignored;
  // A row the listing shows refused: told as such, by the name the archive holds.
  if (const std::string refused = RefusedArchiveEntryName(archivePath); !refused.empty())
    throw EError(RefusedArchiveEntryText(ArchiveFileOfPath(archivePath), refused));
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
  bool resultIsFolder = false, leftBelow = false;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!stored) continue;
    const std::string name = NormalizedEntryName(stored);
    const bool folderEntry = IsDirectoryEntry(stored);
    const bool below = name.size() > inner.size() && name[inner.size()] == '/' &&
                       EqualsIgnoreCase(name.substr(0, inner.size()), inner);
    // A name that would leave the extraction folder is never written; the
    // rest of the item comes out and the caller tells which stayed behind.
    // One that only reads as the item's own ("/a.txt" beside "a.txt") is a
    // row of its own in the listing, never the item's bytes.
    if (!IsSafeArchiveEntryName(stored)) {
      if (below && !IsAbsoluteEntryName(stored)) {
        left.RefuseEntry(ShownArchiveEntryName(stored));
        leftBelow = true;
      }
      continue;
    }
    // A name below the item that no file here can take (a segment longer
    // than a file name can be) is left out and named; the rest comes out.
    if (below && LongestSegment(name.substr(inner.size())) > kMaxLocalNameBytes) {
      left.LeaveOutEntry(ShownArchiveEntryName(stored));
      leftBelow = true;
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
  // A folder that holds refused or left out names alone comes out empty.
  if (selected.empty() && !leftBelow) return false;
  resultIsFolder = resultIsFolder || selected.empty();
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
  // Beside a target, the staging is marked ours for the sweep after a kill
  // (unless the item itself bears the marker's name, then it is left to stay).
  TArchiveExtraction root(stageFolder.empty() ? CreateBulkTempDir("Tarvon3Zip-")
                                              : MakeArchiveStage(stageFolder, inner.substr(0, inner.find('/')) != kArchiveStageMarkerName),
                          !stageFolder.empty());
  const std::string target = JoinPath(root.Path(), inner);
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
      if (IsLinkEntry(archive.get(), entry.Index)) left.LeaveOutLink(ShownArchiveEntryName(entry.Stored));
      else left.LeaveOutEntry(ShownArchiveEntryName(entry.Stored));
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
  if (extractionRoot) *extractionRoot = root.Path();
  if (extraction) *extraction = std::move(root);
  else root.Release();
  return true;
}

std::string SafeArchiveEntryName(const std::string& sourcePath) {
  const std::string name = ExtractFileName(StripTrailingSlash(sourcePath));
  return name.empty() || name == "/" ? "item" : name;
}

std::string ArchiveFileOf(const std::string& path) {
  struct stat st {};
  std::string file = path;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    file = ResolvedPath(path);
    if (file.empty() || ::lstat(file.c_str(), &st) != 0)
      throw EError("Cannot write the ZIP archive " + path + ": it is a link to a file that does not exist.");
    if (!S_ISREG(st.st_mode))
      throw EError("Cannot write the ZIP archive " + path + ": it is a link to " +
                   (S_ISDIR(st.st_mode) ? "a folder" : "something that is not a regular file") + ", " + file + ".");
    return file;
  }
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw EError("Cannot write the ZIP archive " + path + ": " +
                 (S_ISDIR(st.st_mode) ? "a folder" : "something that is not a regular file") + " has that name.");
  return file;
}

bool CreateZipFromPaths(const std::vector<std::string>& sourcePaths, const std::string& zipFileName,
                        const TItemIdentity& replaces, TTreeCopyResult* leftOut) {
  std::vector<TZipSourceItem> items;
  for (const std::string& source : sourcePaths) {
    items.push_back({source, SafeArchiveEntryName(source)});
    RequireNameArchivesCanHold(items.back().EntryName);
  }
  return CreateZipFromItems(items, zipFileName, false, replaces, leftOut);
}

namespace {
// Writes a new archive, which add fills, to target: it is made whole under
// a name in a working folder of this run's own beside target (never one a
// person's file may have: nothing of theirs is written or removed), and
// takes target's name in place of replaces only (or while the name is free).
// Throws EError; the working folder goes whatever happens.
void WriteNewArchive(const std::string& target, const TItemIdentity& replaces,
                     const std::function<void(TArchiveWriter&)>& add, TTreeCopyResult* leftOut = nullptr) {
  const TMarkedWorkFolder work(ExtractFileDir(target), kArchivePackPrefix, kArchivePackMarkerName);
  const std::string temp = JoinPath(work.Path(), ArchiveTemporaryName(target));
  try {
    TZipWriter archive(temp);
    TStreamSink sink(archive);
    TArchiveWriter writer(sink, false);
    writer.Exclude(work.Path());  // a folder packed with the archive's own folder in it
    add(writer);
    archive.Finish();
    if (leftOut) {
      leftOut->LinksLeftOut += writer.LinksLeftOut();
      leftOut->Skipped += writer.Skipped();
    }
  } catch (const EError& e) {
    // A failure to write the archive names the one the person asked for:
    // the temporary it is made under goes with the failure.
    const std::string what = e.what();
    if (what.find(temp) == std::string::npos) throw;
    if (dynamic_cast<const ENoSpace*>(&e)) throw ENoSpace(ReplaceAll(what, temp, target), ExtractFileDir(target));
    throw EError(ReplaceAll(what, temp, target));
  }
  const TFolderRef from = TFolderHandle::OpenChosen(work.Path());
  const TFolderRef folder = TFolderHandle::OpenChosen(ExtractFileDir(target));
  const std::string why = staged::PublishInPlaceOf(*from, ExtractFileName(temp), *folder, ExtractFileName(target), replaces);
  if (why.empty()) return;
  if (replaces.Exists()) throw EOverwriteTargetChanged(target, why);
  throw ETargetExists(target);
}
}  // namespace

bool CreateZipFromItems(const std::vector<TZipSourceItem>& items, const std::string& zipFileName, bool skipLinks,
                        const TItemIdentity& replaces, TTreeCopyResult* leftOut) {
  if (items.empty()) throw EError("No files or folders were provided for ZIP creation.");
  for (const TZipSourceItem& item : items) {
    const std::string name = NormalizeArchiveInternalPath(item.EntryName);
    if (name.empty() || !IsSafeArchiveEntryName(item.EntryName))
      throw EError("The ZIP entry name " + Quoted(item.EntryName) + " is not a relative path.");
  }
  const std::string folder = Trim(ExtractFileDir(Trim(zipFileName)));
  if (folder.empty() || Trim(zipFileName).empty())
    throw EError("The ZIP target path " + Quoted(zipFileName) + " is not in a valid directory.");
  // A link keeps being a link: the archive it names is the one written.
  const std::string target = ArchiveFileOf(ExpandFileName(Trim(zipFileName)));
  if (!ForceDirectories(ExtractFileDir(target)))
    throw EError("Unable to create the target directory " + Quoted(ExtractFileDir(target)) + ".");

  // Held from reading the archive to renaming the new one over it: another
  // program's writer of the same archive waits, so neither loses the other's entries.
  const TWriterTurn writing(target);
  WriteNewArchive(target, replaces, [&](TArchiveWriter& writer) {
    if (skipLinks) writer.SkipLinks();
    for (const TZipSourceItem& item : items) writer.AddPath(ExpandFileName(item.SourcePath), item.EntryName, false);
  }, leftOut);
  return true;
}

bool RebuildZipFromDirectory(const std::string& sourceDirectory, const std::string& zipFileName) {
  try {
    const std::string target = ArchiveFileOf(ExpandFileName(zipFileName));
    const TWriterTurn writing(target);
    const TItemIdentity found = LocalItemIdentity(target);
    DIR* dir = ::opendir(sourceDirectory.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    WriteNewArchive(target, found, [&](TArchiveWriter& writer) {
      for (const std::string& name : names) writer.AddPath(JoinPath(sourceDirectory, name), name, false);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvon::t3
