#include "tarvon3/locations/FileSystemProvider.h"

#include "tarvon3/locations/ArchiveLocations.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tarvon::t3 {

namespace {

bool HasZipExtension(const std::string& name) { return EqualsIgnoreCase(ExtractFileExt(name), ".zip"); }

// The local normal form: expanded, one trailing "/" dropped ("/" keeps its own).
std::string NormalizeLocalPath(const std::string& path) { return ExpandFileName(path); }

// A copy endpoint keeps a ZIP file a file: only "::zip::" enters an archive
// there, or copying "a.zip" would copy its root folder instead of the file.
std::string NormalizeCopyEndpoint(const std::string& path) {
  if (RemoteSchemeKindOfPath(path) || IsArchiveVirtualPath(path) || IsDrivesVirtualPath(path) ||
      IsSearchResultsVirtualPath(path))
    return NormalizeDirectoryPath(path);
  return NormalizeLocalPath(Trim(path));
}

void RequireLocalEndpoint(const std::string& path, const char* role) {
  if (!IsLocalFileSystemPath(path) || !StartsWith(path, "/"))
    throw EError(std::string("Cannot copy ") + role + " " + path + ": it is not a file or folder path.");
}

std::string StagingItemPath(const std::string& displayName) {
  const std::string name = Trim(displayName);
  return LocalChildPath(CreateTempDir("Tarvon3TransferStage-"), name.empty() ? "remote-item" : name);
}

std::string Reason() { return std::strerror(errno); }

}  // namespace

bool IsGoogleDriveVirtualPath(const std::string& path) { return StartsWithIgnoreCase(Trim(path), "gdrive:"); }
bool IsS3VirtualPath(const std::string& path) { return StartsWithIgnoreCase(Trim(path), "s3:"); }
bool IsTransferVirtualPath(const std::string& path) {
  const std::string p = Trim(path);
  return StartsWithIgnoreCase(p, "ftp:/") || StartsWithIgnoreCase(p, "sftp:/");
}
bool IsDrivesVirtualPath(const std::string& path) { return EqualsIgnoreCase(Trim(path), kDrivesVirtualPath); }
bool IsSearchResultsVirtualPath(const std::string& path) {
  return EqualsIgnoreCase(Trim(path), kSearchResultsVirtualPath);
}
bool IsArchiveVirtualPath(const std::string& path) { return path.find(kArchiveVirtualSeparator) != std::string::npos; }

bool IsZipFilePath(const std::string& path) {
  const std::string trimmed = Trim(path);
  if (trimmed.empty() || RemoteSchemeKindOfPath(trimmed) || IsArchiveVirtualPath(trimmed)) return false;
  const std::string expanded = ExpandFileName(trimmed);
  return HasZipExtension(expanded) && FileExists(expanded);
}

bool IsRootPath(const std::string& path) { return ExpandFileName(path) == "/"; }

std::optional<TLocationSchemeKind> RemoteSchemeKindOfPath(const std::string& path) {
  if (IsGoogleDriveVirtualPath(path)) return TLocationSchemeKind::lskGoogleDrive;
  if (IsS3VirtualPath(path)) return TLocationSchemeKind::lskS3;
  if (IsTransferVirtualPath(path)) return TLocationSchemeKind::lskTransfer;
  if (IsDatabaseVirtualPath(path)) return TLocationSchemeKind::lskDatabase;
  return std::nullopt;
}

bool IsLocalFileSystemPath(const std::string& path) {
  return !RemoteSchemeKindOfPath(path) && !IsDrivesVirtualPath(path) && !IsSearchResultsVirtualPath(path) &&
         !IsArchiveVirtualPath(path);
}

std::string NormalizeArchiveInternalPath(const std::string& path) {
  std::string inner = ReplaceAll(Trim(path), "\\", "/");
  std::size_t first = inner.find_first_not_of('/');
  if (first == std::string::npos) return "";
  std::size_t last = inner.find_last_not_of('/');
  return inner.substr(first, last - first + 1);
}

std::string BuildArchiveVirtualPath(const std::string& zipFileName, const std::string& internalPath) {
  return ExpandFileName(Trim(zipFileName)) + kArchiveVirtualSeparator + NormalizeArchiveInternalPath(internalPath);
}

bool TrySplitArchiveVirtualPath(const std::string& path, std::string& zipFileName, std::string& internalPath) {
  zipFileName.clear();
  internalPath.clear();
  const std::size_t at = path.find(kArchiveVirtualSeparator);
  if (at == std::string::npos) return false;
  zipFileName = ExpandFileName(path.substr(0, at));
  internalPath = NormalizeArchiveInternalPath(path.substr(at + std::strlen(kArchiveVirtualSeparator)));
  return true;
}

std::string NormalizeDirectoryPath(const std::string& path) {
  if (auto kind = RemoteSchemeKindOfPath(path)) return LocationSchemeFor(*kind)->NormalizePath(path);
  if (IsDrivesVirtualPath(path)) return kDrivesVirtualPath;
  if (IsSearchResultsVirtualPath(path)) return kSearchResultsVirtualPath;
  if (IsArchiveVirtualPath(path)) {
    std::string archive, inner;
    return TrySplitArchiveVirtualPath(path, archive, inner) ? BuildArchiveVirtualPath(archive, inner) : Trim(path);
  }
  if (IsZipFilePath(path)) return BuildArchiveVirtualPath(path, "");
  return NormalizeLocalPath(path);
}

std::string ParentDirectoryPath(const std::string& path) {
  const std::string n = NormalizeDirectoryPath(path);
  if (auto kind = RemoteSchemeKindOfPath(n)) return LocationSchemeFor(*kind)->ParentPath(n);
  if (IsDrivesVirtualPath(n) || IsSearchResultsVirtualPath(n)) return n;
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(n, archive, inner)) {
    if (inner.empty()) return NormalizeDirectoryPath(ExtractFileDir(archive));
    const std::size_t slash = inner.rfind('/');
    return BuildArchiveVirtualPath(archive, slash == std::string::npos ? "" : inner.substr(0, slash));
  }
  if (IsRootPath(n)) return kDrivesVirtualPath;
  const std::string folder = ExtractFileDir(n);
  return NormalizeDirectoryPath(folder.empty() ? n : folder);
}

std::string LocationPathKey(const std::string& path) {
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(path, archive, inner)) return archive + kArchiveVirtualSeparator + ToLowerAscii(inner);
  if (StartsWith(path, "/") || StartsWith(path, "drive:/")) return path;
  return ToLowerAscii(path);
}

bool SameLocationPath(const std::string& a, const std::string& b) { return LocationPathKey(a) == LocationPathKey(b); }

// Listing ----------------------------------------------------------------------

std::string FormatModifiedTime(std::time_t time) {
  std::tm local{};
  if (!::localtime_r(&time, &local)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::string FormatFileSize(std::int64_t size) {
  char text[64];
  if (size < 1024) std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  else if (size < 1048576) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(size) / 1024.0);
  else if (size < 1073741824) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(size) / 1048576.0);
  else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(size) / 1073741824.0);
  return text;
}

namespace {

// Folders of one listing tend to share their minute; formatting the time is
// the costliest step of a large listing after the stat itself.
struct TModifiedTextCache {
  std::time_t Minute = -1;
  std::string Text;
  const std::string& Format(std::time_t time) {
    const std::time_t minute = time - (time % 60 + 60) % 60;
    if (minute != Minute) {
      Minute = minute;
      Text = FormatModifiedTime(time);
    }
    return Text;
  }
};

TFileEntry EntryFromStat(const std::string& folder, const std::string& name, const struct stat* info, bool isLink,
                         TModifiedTextCache& times) {
  TFileEntry entry;
  entry.Id = entry.FullPath = folder == "/" ? "/" + name : folder + "/" + name;
  entry.Name = name;
  if (!info) {
    entry.SizeBytes = -1;
    entry.SizeText = "--";
    if (isLink) entry.Flags.push_back(kLinkEntryFlag);
    return entry;
  }
  const bool isDirectory = S_ISDIR(info->st_mode);
  const bool isZip = !isDirectory && S_ISREG(info->st_mode) && HasZipExtension(name);
  entry.CanEnter = isDirectory || isZip;
  if (isDirectory) {
    entry.Kind = TItemKind::ikFolder;
    entry.SizeBytes = -1;
    entry.SizeText = "--";
  } else {
    entry.Kind = isZip ? TItemKind::ikFolder : TItemKind::ikFile;
    entry.SizeBytes = static_cast<std::int64_t>(info->st_size);
    entry.SizeText = FormatFileSize(entry.SizeBytes);
  }
  if (isZip) entry.Flags = {"zip"};
  if (isLink) entry.Flags.push_back(kLinkEntryFlag);
  entry.ModifiedAt = times.Format(info->st_mtime);
  entry.ModifiedTimeNs = static_cast<std::int64_t>(info->st_mtim.tv_sec) * 1000000000 + info->st_mtim.tv_nsec;
  return entry;
}

bool StatEntry(int dirFd, const char* name, struct stat& info) {
  if (::fstatat(dirFd, name, &info, 0) == 0) return true;
  return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;  // a broken link is still listed
}

TFileEntryArray ListLocalFolder(const std::string& folder) {
  TFileEntryArray entries;
  const std::string parent = ParentDirectoryPath(folder);
  if (!SameLocationPath(parent, folder)) entries.push_back(FolderLinkEntry(folder + "/..", "..", parent, true, false, "--"));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  TModifiedTextCache times;
  while (dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat info {};
    bool isLink = d->d_type == DT_LNK;
    if (d->d_type == DT_UNKNOWN)
      isLink = ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    const bool known = StatEntry(::dirfd(dir), name, info);
    entries.push_back(EntryFromStat(folder, name, known ? &info : nullptr, isLink, times));
  }
  ::closedir(dir);
  SortEntries(entries);
  return entries;
}

}  // namespace

TFileEntry LocalFileEntry(const std::string& folder, const std::string& name) {
  TModifiedTextCache times;
  struct stat info {};
  const std::string path = JoinPath(folder, name);
  const bool isLink = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  const bool known = ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
  return EntryFromStat(StripTrailingSlash(folder), name, known ? &info : nullptr, isLink, times);
}

namespace {
std::int64_t FolderSizeInner(const std::string& path, std::vector<std::pair<dev_t, ino_t>>& walk) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return -1;
  std::int64_t total = 0;
  while (dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), name, &info, 0) != 0) continue;  // a broken link counts nothing
    if (!S_ISDIR(info.st_mode)) {
      total += static_cast<std::int64_t>(info.st_size);
      continue;
    }
    const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
    if (std::find(walk.begin(), walk.end(), id) != walk.end()) continue;  // a link back up the tree
    walk.push_back(id);
    const std::int64_t size = FolderSizeInner(path == "/" ? "/" + std::string(name) : path + "/" + name, walk);
    walk.pop_back();
    if (size < 0) {
      total = -1;
      break;
    }
    total += size;
  }
  ::closedir(dir);
  return total;
}
}  // namespace

std::int64_t CalculateFolderSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
  std::vector<std::pair<dev_t, ino_t>> walk{{info.st_dev, info.st_ino}};
  return FolderSizeInner(StripTrailingSlash(path), walk);
}

TFileEntry FolderLinkEntry(const std::string& id, const std::string& name, const std::string& fullPath,
                           bool isParentLink, bool isDriveLink, const std::string& sizeText) {
  TFileEntry link;
  link.Id = id;
  link.Name = name;
  link.FullPath = fullPath;
  link.Kind = TItemKind::ikFolder;
  link.SizeBytes = -1;
  link.SizeText = sizeText;
  link.IsParentLink = isParentLink;
  link.IsDriveLink = isDriveLink;
  link.CanEnter = true;
  return link;
}

TFileEntryArray ListDriveEntries() {
  TFileEntryArray entries;
  for (const platform::TMountPoint& mount : platform::ListMountPoints())
    entries.push_back(FolderLinkEntry("drive:" + mount.Path,
                                      mount.Disconnected ? mount.Path + "  (Disconnected)" : mount.Path, mount.Path,
                                      false, true, "--"));
  entries.push_back(FolderLinkEntry("virtual:db:/root", "Databases", "db:/root", false, true, "DB"));
  return entries;
}

TFileEntryArray ListDirectoryEntries(const std::string& path) {
  const std::string n = NormalizeDirectoryPath(path);
  if (auto kind = RemoteSchemeKindOfPath(n)) return LocationSchemeFor(*kind)->ListEntries(n);
  if (IsDrivesVirtualPath(n)) return ListDriveEntries();
  if (IsSearchResultsVirtualPath(n)) return {};
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(n, archive, inner)) return BuildArchiveEntries(archive, inner);
  return ListLocalFolder(n);
}

int CompareEntries(const TFileEntry& left, const TFileEntry& right) {
  if (left.IsParentLink != right.IsParentLink) return left.IsParentLink ? -1 : 1;
  const bool leftFolder = left.Kind == TItemKind::ikFolder, rightFolder = right.Kind == TItemKind::ikFolder;
  if (leftFolder != rightFolder) return leftFolder ? -1 : 1;
  return CompareIgnoreCase(left.Name, right.Name);
}

void SortEntries(TFileEntryArray& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const TFileEntry& a, const TFileEntry& b) { return CompareEntries(a, b) < 0; });
}

// Copying ----------------------------------------------------------------------

bool CopyFileWithOverwrite(const std::string& sourcePath, const std::string& targetPath) {
  const std::string folder = ExtractFileDir(targetPath);
  if (!folder.empty() && !ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + Reason());
  // A copy's source stays, so a power loss costs no data: the copy is not
  // waited onto the disk (a killed copy still leaves no partial file).
  SafeCopyFile(sourcePath, targetPath, true, false);
  return true;
}

bool CopyFileSystemItem(const std::string& sourcePath, const std::string& targetPath,
                        std::size_t* linkedFoldersLeftOut) {
  struct stat info {};
  if (::stat(sourcePath.c_str(), &info) != 0) throw EError("Cannot copy " + sourcePath + ": " + Reason());
  if (!S_ISDIR(info.st_mode)) return CopyFileWithOverwrite(sourcePath, targetPath);
  TTreeCopyProgress plainCopy;
  plainCopy.Durable = false;
  plainCopy.FinishExistingFolders = true;
  const TTreeCopyResult result = SafeCopyTree(sourcePath, targetPath, plainCopy);
  if (linkedFoldersLeftOut) *linkedFoldersLeftOut += result.LinkedFoldersLeftOut;
  return true;
}

bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath,
                        std::size_t* linkedFoldersLeftOut) {
  std::string source = NormalizeCopyEndpoint(sourcePath);
  TTempPath extraction;
  if (IsArchiveVirtualPath(source)) {
    std::string extracted, root;
    if (!ExtractArchiveEntryToTemp(source, extracted, &root)) return false;
    extraction = TTempPath(root);
    source = extracted;
  }
  const std::string target = NormalizeCopyEndpoint(targetPath);
  if (IsDatabaseVirtualPath(source) || IsDatabaseVirtualPath(target)) return false;

  const auto sourceKind = RemoteSchemeKindOfPath(source);
  const auto targetKind = RemoteSchemeKindOfPath(target);
  if (sourceKind && targetKind) {
    // Two remote kinds (or two locations of one kind): through a local copy.
    std::shared_ptr<ILocationScheme> from = LocationSchemeFor(*sourceKind);
    std::shared_ptr<ILocationScheme> to = LocationSchemeFor(*targetKind);
    TTempPath stage;
    std::string local;
    if (*sourceKind == TLocationSchemeKind::lskTransfer || *targetKind == TLocationSchemeKind::lskTransfer) {
      local = StagingItemPath(from->DisplayName(source));
      stage = TTempPath(ExtractFileDir(local));
      if (!from->CopyPathToLocation(source, local)) return false;
    } else {
      local = from->DownloadPathToTemp(source);
      stage = TTempPath(local);
    }
    return to->CopyPathToLocation(local, targetPath);
  }
  if (sourceKind) {
    if (IsArchiveVirtualPath(target))
      throw EError("Copying from a remote location into a ZIP archive is not supported: " + target);
    RequireLocalEndpoint(target, "to");
    return LocationSchemeFor(*sourceKind)->CopyPathToLocation(source, targetPath);
  }
  RequireLocalEndpoint(source, "from");
  if (targetKind) return LocationSchemeFor(*targetKind)->CopyPathToLocation(source, targetPath);
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(target, archive, inner)) {
    if (inner.empty()) throw EError("Name the item to create inside the archive " + archive + ".");
    AddPathToArchive(source, archive, inner);
    return true;
  }
  RequireLocalEndpoint(target, "to");
  return CopyFileSystemItem(source, target, linkedFoldersLeftOut);
}

}  // namespace tarvon::t3
