#include "VrHostRestoreSource.h"

#include "VrHostLocalStorage.h"
#include "VrHostS3Curl.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/RunsTemporary.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/HeldFolderFiles.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "versioning/sharedcore/VrServiceRules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

// The version's entry name in the held folder, as the kind the target needs:
// nothing when it is missing there (or of another kind); a link (or anything
// but a folder where a folder is needed on the way) fails the restore.
[[noreturn]] void ThrowChanged(const std::string& path, const char* what) {
  throw EVersionChanged(path + " is not a " + what + " of the version: it was changed after the version was made.");
}

// A folder target needs a folder, a file target a file; a target of unknown
// kind was stored as whatever it was, so either serves. root is the store
// (or the mirror) as chosen; the version folder and stored path below it are
// opened by handles, never through a link.
std::optional<TSource> PresentSource(const std::string& root, const std::string& version,
                                     const std::string& storedPath, const TVrVersionTargetInfo& target) {
  if (!DirectoryExists(root)) return std::nullopt;
  TFolderRef folder = TFolderHandle::OpenChosen(root);
  std::string path = root;
  const std::vector<std::string> names = Split(JoinPath(version, storedPath), '/');
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path = JoinPath(path, names[i]);
    const TItemIdentity::TType type = ItemIdentityAt(folder->Fd(), names[i]).Type;
    if (type == TItemIdentity::TType::None) return std::nullopt;
    if (type != TItemIdentity::TType::Folder) ThrowChanged(path, "folder");
    folder = folder->Child(names[i]);
  }
  const std::string& name = names.back();
  path = JoinPath(path, name);
  struct stat st {};
  if (::fstatat(folder->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool wantsFolder = target.SourceKind != TVrSourceKind::vrskFile;
  const bool wantsFile = target.SourceKind != TVrSourceKind::vrskDirectory;
  if (S_ISLNK(st.st_mode))
    ThrowChanged(path, wantsFolder && wantsFile ? "folder or file" : wantsFolder ? "folder" : "file");
  if (S_ISDIR(st.st_mode) && wantsFolder) {
    TFolderRef held = folder->Child(name);
    return TSource{OpenedPathOf(*held), true, false, path, held};
  }
  if (S_ISREG(st.st_mode) && wantsFile) {
    // Held open as found (a link put at its name since is refused); read
    // again through its descriptor.
    const int fd = ::openat(folder->Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ThrowChanged(path, "file");
    std::shared_ptr<const int> held(new int(fd), [](const int* p) {
      ::close(*p);
      delete p;
    });
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
      ThrowChanged(path, "file");
    return TSource{"/proc/self/fd/" + std::to_string(fd), false, false, path, held};
  }
  return std::nullopt;
}

// The list name of the version folder in root (the store, or the folder
// mirror's parent), read through the folders held from root down, never
// through a link: nothing when the version folder or the list is not there.
// A link, or anything but a folder (a file), standing there fails, naming it.
std::optional<std::string> ListBelow(const std::string& root, const std::string& version, const std::string& name) {
  if (!DirectoryExists(root)) return std::nullopt;
  const TFolderRef store = TFolderHandle::OpenChosen(root);
  const TItemIdentity::TType type = ItemIdentityAt(store->Fd(), version).Type;
  if (type == TItemIdentity::TType::None) return std::nullopt;
  if (type != TItemIdentity::TType::Folder) ThrowChanged(store->PathOf(version), "folder");
  const TFolderRef folder = store->Child(version);
  const TItemIdentity::TType list = ItemIdentityAt(folder->Fd(), name).Type;
  if (list == TItemIdentity::TType::None) return std::nullopt;
  if (list != TItemIdentity::TType::File) ThrowChanged(folder->PathOf(name), "file");
  // Opened without following a link: one swapped in since is refused too.
  try {
    return ReadFileBytesAt(folder, name);
  } catch (const EError&) {
    if (ItemIdentityAt(folder->Fd(), name).Type != TItemIdentity::TType::File) ThrowChanged(folder->PathOf(name), "file");
    throw;
  }
}

const std::string& CheckedStoredPath(const TVrVersionTargetInfo& target) {
  if (!IsContainedRelativePath(target.StoredPath))
    throw EError("The stored path of this target does not lie inside its version folder: " + target.StoredPath);
  return target.StoredPath;
}

const char* const kOutsideManifestLine = "The file manifest of this version names a path outside its target: ";

// The version's file manifest: the store's, else the folder mirror's, else
// (for an S3 mirror) the bucket's, fetched into the store's version folder.
std::vector<std::string> LoadSnapshotFileManifest(const std::string& storageRoot,
                                                  const TVrVersionRestoreManifest& manifest,
                                                  const std::function<TVrHostS3Curl&()>& s3) {
  const std::string name = TVrHostLocalStorage::kManifestFileName;
  if (const std::optional<std::string> text = StoredVersionList(storageRoot, manifest, name))
    return TVrHostLocalStorage::ParseSnapshotFileManifest(*text);
  if (const std::optional<std::string> text = MirroredVersionList(manifest, name))
    return TVrHostLocalStorage::ParseSnapshotFileManifest(*text);
  if (!IsS3Backend(manifest))
    throw EError(std::string("Snapshot file manifest was not found: ") +
                 JoinPath(JoinPath(storageRoot, CheckedVersionFolder(manifest)), name));
  return FetchSnapshotFileManifest(storageRoot, manifest, s3());
}

std::vector<std::string> FilesOfTarget(const std::vector<std::string>& lines, const TVrVersionTargetInfo& target) {
  std::vector<std::string> files;
  const std::string& stored = target.StoredPath;
  for (const std::string& line : lines) {
    if (line == stored) {
      files.push_back("");
    } else if (StartsWith(line, stored + "/")) {
      std::string rest = line.substr(stored.size() + 1);
      if (!IsContainedRelativePath(rest)) throw EError(kOutsideManifestLine + line);
      files.push_back(std::move(rest));
    }
  }
  return files;
}

}  // namespace

bool IsContainedRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const std::string& segment : Split(path, '/'))
    if (segment.empty() || segment == "." || segment == "..") return false;
  return true;
}

bool IsDirectoryKind(const TVrVersionTargetInfo& target) { return target.SourceKind == TVrSourceKind::vrskDirectory; }

bool IsS3Backend(const TVrVersionRestoreManifest& manifest) {
  return EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "s3_compatible");
}

const std::string& CheckedVersionFolder(const TVrVersionRestoreManifest& manifest) {
  const std::string& folder = manifest.Snapshot.StoragePath;
  if (!IsContainedRelativePath(folder) || folder.find('/') != std::string::npos)
    throw EError("The version folder name recorded for this version is not a plain folder name: " + folder);
  return folder;
}

// The version's folder in the folder mirror, or "" when it was not mirrored to one.
std::string MirrorVersionFolder(const TVrVersionRestoreManifest& manifest) {
  const std::string mirrorRoot = Trim(manifest.RemoteMirrorRoot);
  // A relative root (a tracked set stored so by an earlier build) names no
  // folder anyone chose: it is no mirror to read from.
  if (!EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "filesystem") || !VrIsAbsoluteRoot(mirrorRoot)) return "";
  return JoinPath(ExpandFileName(mirrorRoot), CheckedVersionFolder(manifest));
}

// The first source that has the target: the snapshot store, then a folder
// mirror, then the S3 mirror (which is not asked until the copy).
TSource FindSource(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                   const TVrVersionRestoreManifest& manifest) {
  const std::string& version = CheckedVersionFolder(manifest);
  const std::string& stored = CheckedStoredPath(target);
  if (std::optional<TSource> local = PresentSource(storageRoot, version, stored, target)) return *local;

  const std::string mirror = MirrorVersionFolder(manifest);
  if (!mirror.empty())
    if (std::optional<TSource> copy = PresentSource(ExtractFileDir(mirror), version, stored, target)) return *copy;

  if (IsS3Backend(manifest)) return TSource{"", IsDirectoryKind(target), true, "", nullptr};
  const char* const what = IsDirectoryKind(target) ? "directory" : "file";
  throw EError(std::string("Captured ") + what + " was not found locally or in remote storage: " +
               JoinPath(JoinPath(storageRoot, version), stored));
}

std::optional<std::string> StoredVersionList(const std::string& storageRoot, const TVrVersionRestoreManifest& manifest,
                                             const std::string& name) {
  return ListBelow(storageRoot, CheckedVersionFolder(manifest), name);
}

std::optional<std::string> MirroredVersionList(const TVrVersionRestoreManifest& manifest, const std::string& name) {
  const std::string mirror = MirrorVersionFolder(manifest);
  if (mirror.empty()) return std::nullopt;
  return ListBelow(ExtractFileDir(mirror), CheckedVersionFolder(manifest), name);
}

std::optional<TSource> MirrorFile(const TVrVersionRestoreManifest& manifest, const std::string& stored) {
  const std::string mirror = MirrorVersionFolder(manifest);
  if (mirror.empty() || !IsContainedRelativePath(stored)) return std::nullopt;
  TVrVersionTargetInfo file;
  file.SourceKind = TVrSourceKind::vrskFile;
  return PresentSource(ExtractFileDir(mirror), CheckedVersionFolder(manifest), stored, file);
}

namespace {

// Fetches one of the version's lists from the bucket into the store's
// version folder, where later restores find it; the download takes the
// list's name only once check (given its text) has accepted it, so a broken
// or hostile download never passes for the list.
std::string FetchListIntoStore(const std::string& storageRoot, const TVrVersionRestoreManifest& manifest,
                               TVrHostS3Curl& curl, const std::string& fileName,
                               const std::function<void(const std::string&)>& check) {
  const std::string& folderName = CheckedVersionFolder(manifest);
  const std::string local = JoinPath(storageRoot, folderName);
  const std::string path = JoinPath(local, fileName);
  if (!ForceDirectories(storageRoot, 0700)) throw EError("Cannot create folder " + storageRoot + ": " + Reason());
  // The store as chosen, and the version folder in it made or opened
  // without following a link (the person may own the store, and put a link
  // at the folder's name): the list is fetched, read and named only in the
  // folder held, whatever stands at its name since.
  const TFolderRef store = TFolderHandle::OpenChosen(storageRoot);
  TFolderRef folder;
  try {
    folder = store->MakeChild(folderName, 0700);
  } catch (const EError&) {
    const TItemIdentity::TType type = ItemIdentityAt(store->Fd(), folderName).Type;
    if (type != TItemIdentity::TType::None && type != TItemIdentity::TType::Folder) ThrowChanged(local, "folder");
    throw;
  }
  RunStep("restore: list folder held");
  // The store's version folder is no work folder of a run, and no sweep
  // looks into it: the download stands in the run's journal from the instant
  // it has a name until it takes the list's name or goes, so a kill between
  // leaves it to the next sweep.
  std::string partName;
  TRunsTemporary how;
  how.Access = O_WRONLY;
  how.Marked = false;
  how.Journaled = true;
  const int fd = MakeRunsTemporaryAt(folder->Fd(), fileName + ".", partName, how);
  if (fd < 0) throw EError("Cannot create a temporary file in " + local + ": " + Reason());
  const std::string part = folder->PathOf(partName);
  struct stat made {};
  ::fstat(fd, &made);
  ::close(fd);
  struct TStruck {
    const struct stat& Made;
    ~TStruck() { StrikeRunsItem(Made.st_dev, Made.st_ino); }
  } struck{made};
  // A download that does not take the list's name goes, only while it is
  // the one this run made.
  struct TPart {
    const TFolderRef& Folder;
    const std::string& Name;
    const struct stat& Made;
    bool Named = false;
    ~TPart() {
      if (!Named) RemoveIfStillAt(Folder->Fd(), Name, Made.st_dev, Made.st_ino);
    }
  } partFile{folder, partName, made};
  // curl writes through the held folder; a failure names the store's path.
  const std::string opened = OpenedPathOf(*folder);
  NamingOpenedAs(opened, local, [&] {
    curl.DownloadFiles({{curl.BuildObjectKey(folderName, fileName), JoinPath(opened, partName)}});
  });
  RunStep("restore: list fetched");
  std::string text = ReadFileBytesAt(folder, partName);
  check(text);
  if (::renameat(folder->Fd(), partName.c_str(), folder->Fd(), fileName.c_str()) != 0)
    throw EError("Cannot write " + path + ": " + Reason());
  partFile.Named = true;
  return text;
}

// The version's entry list, when its manifest (lines) names one: the
// store's, else the folder mirror's, else the bucket's, fetched into the
// store's version folder.
std::optional<std::vector<TVrStoredEntry>> LoadSnapshotEntries(const std::string& storageRoot,
                                                                const TVrVersionRestoreManifest& manifest,
                                                                const std::vector<std::string>& lines,
                                                                const std::function<TVrHostS3Curl&()>& s3) {
  const std::string name = TVrHostLocalStorage::kEntriesFileName;
  if (std::find(lines.begin(), lines.end(), name) == lines.end()) return std::nullopt;
  if (const std::optional<std::string> text = StoredVersionList(storageRoot, manifest, name))
    return TVrHostLocalStorage::ParseSnapshotEntries(*text);
  if (const std::optional<std::string> text = MirroredVersionList(manifest, name))
    return TVrHostLocalStorage::ParseSnapshotEntries(*text);
  std::vector<TVrStoredEntry> entries;
  FetchListIntoStore(storageRoot, manifest, s3(), name,
                     [&entries](const std::string& text) { entries = TVrHostLocalStorage::ParseSnapshotEntries(text); });
  return entries;
}

// Gives the downloaded copy of a target the modes and times its entries
// record and makes its folders; returns them for the caller to finish.
std::vector<TCopiedFolder> ApplyEntries(const std::vector<TVrStoredEntry>& all, const TVrVersionTargetInfo& target,
                                        const std::string& staged, bool isFile) {
  std::vector<TVrStoredEntry> entries;
  for (const TVrStoredEntry& entry : all)
    if (!entry.IsTarget && (entry.Path == target.StoredPath || StartsWith(entry.Path, target.StoredPath + "/")))
      entries.push_back(entry);
  std::sort(entries.begin(), entries.end(),
            [](const TVrStoredEntry& a, const TVrStoredEntry& b) { return a.Path < b.Path; });
  std::vector<TCopiedFolder> folders;
  std::vector<std::pair<std::string, const TVrStoredEntry*>> links;
  for (const TVrStoredEntry& entry : entries) {
    const std::string rest = entry.Path == target.StoredPath ? "" : entry.Path.substr(target.StoredPath.size() + 1);
    if (!rest.empty() && !IsContainedRelativePath(rest))
      throw EError("The entry list of this version names a path outside its target: " + entry.Path);
    if (entry.IsLink) {
      if (rest.empty() || isFile) throw EError("The entry list of this version names a link in place of its target: " + entry.Path);
      links.emplace_back(rest, &entry);
      continue;
    }
    const std::string path = rest.empty() ? staged : JoinPath(staged, rest);
    // What a bucket says is not trusted to make a program run as its owner.
    const mode_t mode = entry.Mode & 01777;
    const timespec times[2] = {{0, UTIME_OMIT}, entry.Modified};
    struct stat st {};
    if (entry.IsFolder && !isFile) {
      if (::lstat(path.c_str(), &st) != 0 && !ForceDirectories(path, 0700))
        throw EError("Cannot create folder " + path + ": " + Reason());
      folders.push_back({path, mode, times[0], times[1], nullptr, ""});
    } else if (!entry.IsFolder && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::chmod(path.c_str(), mode) != 0 || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw EError("Cannot set the mode and time of " + path + ": " + Reason());
    }
  }
  // Links last, once every folder and file is made, each in its folder
  // reached without following a link: a link the list names never leads
  // another entry of the list (or a second link) outside the copy.
  const TFolderRef root = links.empty() ? nullptr : TFolderHandle::OpenChosen(staged);
  for (const auto& [rest, entry] : links) {
    const std::string folder = ExtractFileDir(rest), name = ExtractFileName(rest);
    const TFolderRef at = folder.empty() ? root : OpenFolderBelow(root, JoinPath(staged, folder), false);
    MakeLinkAt({at, name}, entry->LinkText, false);
    const timespec times[2] = {{0, UTIME_OMIT}, entry->Modified};
    ::utimensat(at->Fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return folders;
}

}  // namespace

// Fetches the version's file manifest from the bucket into the store's
// version folder, where later restores find it. A manifest with a line that
// leads outside the version folder is refused and never kept.
std::vector<std::string> FetchSnapshotFileManifest(const std::string& storageRoot,
                                                   const TVrVersionRestoreManifest& manifest, TVrHostS3Curl& curl) {
  std::vector<std::string> lines;
  FetchListIntoStore(storageRoot, manifest, curl, TVrHostLocalStorage::kManifestFileName,
                     [&lines](const std::string& text) {
                       lines = TVrHostLocalStorage::ParseSnapshotFileManifest(text);
                       for (const std::string& line : lines)
                         if (!IsContainedRelativePath(line)) throw EError(kOutsideManifestLine + line);
                     });
  return lines;
}

// The files the version's manifest lists for one target, relative to the
// target ("" for a file target's own line). Manifest lines are outside input:
// one that does not stay inside the target fails the restore.
std::vector<std::string> ListedFilesOfTarget(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                                             const TVrVersionRestoreManifest& manifest,
                                             const std::function<TVrHostS3Curl&()>& s3) {
  return FilesOfTarget(LoadSnapshotFileManifest(storageRoot, manifest, s3), target);
}

std::optional<std::vector<TVrStoredEntry>> VersionEntries(const std::string& storageRoot,
                                                           const TVrVersionRestoreManifest& manifest,
                                                           const std::function<TVrHostS3Curl&()>& s3) {
  return LoadSnapshotEntries(storageRoot, manifest, LoadSnapshotFileManifest(storageRoot, manifest, s3), s3);
}

// The target's objects, as the manifest lists them, into staged, with the
// modes, times and folders of the version's entry list when it has one.
std::vector<TCopiedFolder> DownloadTargetFromS3(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                                                const TVrVersionRestoreManifest& manifest, const std::string& staged,
                                                const std::function<TVrHostS3Curl&()>& s3) {
  const std::vector<std::string> lines = LoadSnapshotFileManifest(storageRoot, manifest, s3);
  const std::vector<std::string> files = FilesOfTarget(lines, target);
  TVrHostS3Curl& curl = s3();
  const std::optional<std::vector<TVrStoredEntry>> entries = LoadSnapshotEntries(storageRoot, manifest, lines, s3);
  const std::string& folderName = CheckedVersionFolder(manifest);
  const bool isFile = target.SourceKind == TVrSourceKind::vrskFile ||
                      (target.SourceKind == TVrSourceKind::vrskUnknown &&
                       std::find(files.begin(), files.end(), "") != files.end());
  std::vector<TVrHostS3Curl::TDownload> downloads;
  if (isFile) {
    downloads.push_back({curl.BuildObjectKey(folderName, target.StoredPath), staged});
  } else {
    if (::mkdir(staged.c_str(), 0755) != 0) throw EError("Cannot create folder " + staged + ": " + Reason());
    for (const std::string& file : files)
      if (!file.empty())
        downloads.push_back({curl.BuildObjectKey(folderName, target.StoredPath + "/" + file), JoinPath(staged, file)});
  }
  curl.DownloadFiles(downloads);
  return entries ? ApplyEntries(*entries, target, staged, isFile) : std::vector<TCopiedFolder>{};
}

}  // namespace tarvon::vr::restore
