#include "VrHostRestoreExecutor.h"

#include "VrHostLocalStorage.h"
#include "VrHostRunLeftovers.h"
#include "VrHostS3Curl.h"
#include "VrHostTreeCopy.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "versioning/sharedcore/VrCaptureRules.h"
#include "versioning/sharedcore/VrPathUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace tarvon::vr {

namespace {

const char* const kRestoredMessage = "Restored.";
const char* const kSkippedMessage = "Destination exists; skipped by policy.";
const char* const kRestoreStagingPrefix = ".vr-restore-";

bool IsDirectoryKind(const TVrVersionTargetInfo& target) { return target.SourceKind == TVrSourceKind::vrskDirectory; }

struct TSource {
  std::string Path;  // "" for the S3 mirror
  bool IsFolder = false;
  bool FromS3 = false;
};

bool IsS3Backend(const TVrVersionRestoreManifest& manifest) {
  return EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "s3_compatible");
}

// A folder target needs a folder, a file target a file; a target of unknown
// kind was stored as whatever it was, so either serves.
std::optional<TSource> PresentSource(const std::string& path, const TVrVersionTargetInfo& target) {
  const bool folder = DirectoryExists(path);
  const bool file = !folder && FileExists(path);
  switch (target.SourceKind) {
    case TVrSourceKind::vrskDirectory:
      if (folder) return TSource{path, true};
      break;
    case TVrSourceKind::vrskFile:
      if (file) return TSource{path, false};
      break;
    case TVrSourceKind::vrskUnknown:
      if (folder || file) return TSource{path, folder};
      break;
  }
  return std::nullopt;
}

const std::string& CheckedVersionFolder(const TVrVersionRestoreManifest& manifest) {
  const std::string& folder = manifest.Snapshot.StoragePath;
  if (!TVrHostRestoreExecutor::IsContainedRelativePath(folder) || folder.find('/') != std::string::npos)
    throw EError("The version folder name recorded for this version is not a plain folder name: " + folder);
  return folder;
}

const std::string& CheckedStoredPath(const TVrVersionTargetInfo& target) {
  if (!TVrHostRestoreExecutor::IsContainedRelativePath(target.StoredPath))
    throw EError("The stored path of this target does not lie inside its version folder: " + target.StoredPath);
  return target.StoredPath;
}

// The version's folder in the folder mirror, or "" when it was not mirrored to one.
std::string MirrorVersionFolder(const TVrVersionRestoreManifest& manifest) {
  const std::string mirrorRoot = Trim(manifest.RemoteMirrorRoot);
  if (!EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "filesystem") || mirrorRoot.empty()) return "";
  return JoinPath(ExpandFileName(mirrorRoot), CheckedVersionFolder(manifest));
}

// The first source that has the target: the snapshot store, then a folder
// mirror, then the S3 mirror (which is not asked until the copy).
TSource FindSource(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                   const TVrVersionRestoreManifest& manifest) {
  const std::string localPath = JoinPath(JoinPath(storageRoot, CheckedVersionFolder(manifest)), CheckedStoredPath(target));
  if (std::optional<TSource> local = PresentSource(localPath, target)) return *local;

  const std::string mirror = MirrorVersionFolder(manifest);
  if (!mirror.empty())
    if (std::optional<TSource> copy = PresentSource(JoinPath(mirror, target.StoredPath), target)) return *copy;

  if (IsS3Backend(manifest)) return TSource{"", IsDirectoryKind(target), true};
  const char* const what = IsDirectoryKind(target) ? "directory" : "file";
  throw EError(std::string("Captured ") + what + " was not found locally or in remote storage: " + localPath);
}

}  // namespace

// The S3 mirror of the version being restored, made when a target first needs it.
class TVrHostRestoreExecutor::TS3Source {
public:
  explicit TS3Source(const TVrVersionRestoreManifest& manifest)
      : FKeysError(manifest.S3KeysError),
        FS3(manifest.S3Endpoint, manifest.S3Bucket, manifest.S3Region, manifest.S3AccessKey, manifest.S3SecretKey,
            manifest.S3KeyPrefix) {}

  TVrHostS3Curl& Ready() {
    if (!FKeysError.empty()) throw EError(FKeysError);
    FS3.EnsureRequiredConfiguration();
    FS3.EnsureCurlAvailable("curl.exe is required for S3-compatible restore.");
    return FS3;
  }

private:
  std::string FKeysError;
  TVrHostS3Curl FS3;
};

namespace {

const char* const kOutsideManifestLine = "The file manifest of this version names a path outside its target: ";

// Fetches the version's file manifest from the bucket into the store's
// version folder, where later restores find it. A manifest with a line that
// leads outside the version folder is refused and never kept.
std::vector<std::string> FetchSnapshotFileManifest(const std::string& storageRoot,
                                                   const TVrVersionRestoreManifest& manifest, TVrHostS3Curl& curl) {
  const std::string& folderName = CheckedVersionFolder(manifest);
  const std::string local = JoinPath(storageRoot, folderName);
  const std::string localManifest = JoinPath(local, TVrHostLocalStorage::kManifestFileName);
  if (!ForceDirectories(local, 0700)) throw EError("Cannot create folder " + local + ": " + Reason());
  // Fetched beside its place and checked before it takes the name, so a
  // broken download never passes for the manifest.
  std::string part = localManifest + ".XXXXXX";
  const int fd = ::mkstemp(part.data());
  if (fd < 0) throw EError("Cannot create a temporary file in " + local + ": " + Reason());
  ::close(fd);
  TTempPath partFile(part);
  curl.DownloadFiles({{curl.BuildObjectKey(folderName, TVrHostLocalStorage::kManifestFileName), part}});
  std::vector<std::string> lines = TVrHostLocalStorage::ParseSnapshotFileManifest(ReadFileBytes(part));
  for (const std::string& line : lines)
    if (!TVrHostRestoreExecutor::IsContainedRelativePath(line)) throw EError(kOutsideManifestLine + line);
  if (std::rename(part.c_str(), localManifest.c_str()) != 0)
    throw EError("Cannot write " + localManifest + ": " + Reason());
  partFile.Release();
  return lines;
}

// The version's file manifest: the store's, else the folder mirror's, else
// (for an S3 mirror) the bucket's, fetched into the store's version folder.
std::vector<std::string> LoadSnapshotFileManifest(const std::string& storageRoot,
                                                  const TVrVersionRestoreManifest& manifest,
                                                  const std::function<TVrHostS3Curl&()>& s3) {
  const std::string local = JoinPath(storageRoot, CheckedVersionFolder(manifest));
  const std::string localManifest = JoinPath(local, TVrHostLocalStorage::kManifestFileName);
  const std::string mirror = MirrorVersionFolder(manifest);
  if (FileExists(localManifest)) return TVrHostLocalStorage::ReadSnapshotFileManifest(local);
  if (!mirror.empty() && FileExists(JoinPath(mirror, TVrHostLocalStorage::kManifestFileName)))
    return TVrHostLocalStorage::ReadSnapshotFileManifest(mirror);
  if (!IsS3Backend(manifest)) throw EError(std::string("Snapshot file manifest was not found: ") + localManifest);
  return FetchSnapshotFileManifest(storageRoot, manifest, s3());
}

// The files the version's manifest lists for one target, relative to the
// target ("" for a file target's own line). Manifest lines are outside input:
// one that does not stay inside the target fails the restore.
std::vector<std::string> ListedFilesOfTarget(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                                             const TVrVersionRestoreManifest& manifest,
                                             const std::function<TVrHostS3Curl&()>& s3) {
  const std::vector<std::string> lines = LoadSnapshotFileManifest(storageRoot, manifest, s3);
  std::vector<std::string> files;
  const std::string& stored = target.StoredPath;
  for (const std::string& line : lines) {
    if (line == stored) {
      files.push_back("");
    } else if (StartsWith(line, stored + "/")) {
      std::string rest = line.substr(stored.size() + 1);
      if (!TVrHostRestoreExecutor::IsContainedRelativePath(rest))
        throw EError(kOutsideManifestLine + line);
      files.push_back(std::move(rest));
    }
  }
  return files;
}

// Every file the manifest lists must be in the restored copy: one the source
// lacks is taken from the folder mirror when it has it; otherwise the target
// fails, naming what is missing, before anything at the destination changes.
void CompleteFromManifest(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                          const TVrVersionRestoreManifest& manifest, const TSource& source, const std::string& staged,
                          const std::function<TVrHostS3Curl&()>& s3) {
  const std::string mirror = MirrorVersionFolder(manifest);
  std::vector<std::string> missing;
  for (const std::string& file : ListedFilesOfTarget(storageRoot, target, manifest, s3)) {
    const std::string copy = file.empty() ? staged : JoinPath(staged, file);
    struct stat st {};
    if (::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
    const std::string stored = file.empty() ? target.StoredPath : target.StoredPath + "/" + file;
    const std::string spare = mirror.empty() ? "" : JoinPath(mirror, stored);
    if (source.IsFolder && !source.FromS3 && !spare.empty() && !IsInsideFolder(source.Path, spare) && FileExists(spare) &&
        ::lstat(copy.c_str(), &st) != 0) {
      if (!ForceDirectories(ExtractFileDir(copy))) throw EError("Cannot create folder " + ExtractFileDir(copy) + ": " + Reason());
      SafeCopyFile(spare, copy, false);
      continue;
    }
    missing.push_back(stored);
  }
  if (missing.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < missing.size() && i < 20; ++i) list += (i ? ", " : "") + missing[i];
  if (missing.size() > 20) list += " and " + std::to_string(missing.size() - 20) + " more";
  throw EError("The stored version is incomplete; " + std::to_string(missing.size()) +
               " file(s) of its manifest are missing: " + list);
}

// Moves from to to unless something is at to (then false, nothing moved).
bool MoveIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without the flag
    if (PathExists(to)) return false;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  }
  throw EError("Cannot move the restored copy to " + to + ": " + Reason());
}

// Puts the complete copy at destination in place of what is there; the old
// entry ends up inside the staging folder, which its owner deletes.
void ReplaceDestination(const std::string& staged, const std::string& destination, const std::string& staging) {
  const std::string failure = std::string(DirectoryExists(destination) ? "Destination directory" : "Destination file") +
                              " could not be replaced: " + destination;
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw EError(failure + " (" + Reason() + ")");
  // Without an atomic exchange the destination is missing for the moment
  // between two renames, and put back when the second one fails.
  const std::string previous = JoinPath(staging, ".previous");
  if (std::rename(destination.c_str(), previous.c_str()) != 0) throw EError(failure + " (" + Reason() + ")");
  if (std::rename(staged.c_str(), destination.c_str()) != 0) {
    const std::string reason = Reason();
    std::rename(previous.c_str(), destination.c_str());
    throw EError(failure + " (" + reason + ")");
  }
}

// Replacing a folder deletes what it held: never the versions themselves.
// (A link is replaced as a link; what it points to stays.)
void CheckReplaceable(const std::string& destination, const std::string& storageRoot, const TSource& source,
                      const TVrVersionRestoreManifest& manifest) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::vector<std::string> kept{storageRoot};
  if (!source.FromS3) kept.push_back(source.Path);
  if (EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "filesystem") && !Trim(manifest.RemoteMirrorRoot).empty())
    kept.push_back(ExpandFileName(Trim(manifest.RemoteMirrorRoot)));
  for (const std::string& folder : kept)
    if (IsInsideFolder(destination, folder))
      throw EError("Destination directory could not be replaced: " + destination + " holds the stored versions (" +
                   folder + "); restore to another folder.");
}

// The version holds only what its capture took from a folder: Git internals,
// entries the root ".gitignore" left out, links and entries that are not
// files or folders were never in it, so replacing the folder must not delete
// them. They are put into the restored copy before it replaces the folder:
// files as hard links (a copy where the file system refuses one), links and
// special entries recreated as they are. Nothing at the old folder is moved,
// so a run that dies before the swap leaves it whole.
class TCarryOver {
public:
  explicit TCarryOver(std::string root) : FRoot(std::move(root)), FRules(true) {}

  void Run() { Level(FRoot, FStagedRoot); }
  void Into(const std::string& staged) { FStagedRoot = staged; }

private:
  void Level(const std::string& from, const std::string& into) {
    for (const std::string& name : ListNames(from)) {
      const std::string f = from + "/" + name, t = into + "/" + name;
      struct stat fst {}, tst {};
      if (::lstat(f.c_str(), &fst) != 0) continue;
      const bool taken = ::lstat(t.c_str(), &tst) == 0;
      if (S_ISLNK(fst.st_mode)) {
        if (taken) SafeRemoveTree(t);
        Clone(f, t, fst);
      } else if (S_ISDIR(fst.st_mode)) {
        if (taken && S_ISDIR(tst.st_mode))
          Level(f, t);
        else if (!taken && FRules.ShouldExcludePath(FRoot, f))
          Clone(f, t, fst);
      } else if (S_ISREG(fst.st_mode)) {
        if (!taken && FRules.ShouldExcludePath(FRoot, f)) Clone(f, t, fst);
      } else if (!taken) {
        Clone(f, t, fst);
      }
    }
  }

  static std::vector<std::string> ListNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw EError("Cannot open folder " + folder + ": " + Reason());
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
  }

  static void Clone(const std::string& from, const std::string& to, const struct stat& st) {
    const std::string failure = "Cannot keep " + from + " in the restored folder: ";
    if (S_ISLNK(st.st_mode)) {
      std::string link;
      if (!ReadLinkText(from, link)) throw EError(failure + Reason());
      if (::symlink(link.c_str(), to.c_str()) != 0) throw EError(failure + Reason());
    } else if (S_ISDIR(st.st_mode)) {
      if (::mkdir(to.c_str(), 0700) != 0) throw EError(failure + Reason());
      for (const std::string& name : ListNames(from)) {
        struct stat inner {};
        if (::lstat((from + "/" + name).c_str(), &inner) == 0) Clone(from + "/" + name, to + "/" + name, inner);
      }
      if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throw EError(failure + Reason());
    } else if (S_ISREG(st.st_mode)) {
      if (::link(from.c_str(), to.c_str()) != 0) SafeCopyFile(from, to, false);
    } else if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) {
      throw EError(failure + Reason());
    }
  }

  std::string FRoot;
  std::string FStagedRoot;
  TVrCaptureRules FRules;
};

// A restore killed between the two renames of a replacement without an atomic
// exchange leaves the old entry as ".previous" and the destination missing:
// it goes back to its place before the leftover is removed.
void SweepRestoreLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir))
    if (VrIsDeadRunsName(entry->d_name, kRestoreStagingPrefix)) dead.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : dead) {
    const std::string leftover = JoinPath(folder, name);
    const std::string previous = JoinPath(leftover, ".previous");
    struct stat st {};
    if (::lstat(previous.c_str(), &st) == 0) {
      std::vector<std::string> others;
      if (DIR* inner = ::opendir(leftover.c_str())) {
        while (dirent* entry = ::readdir(inner))
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
              std::strcmp(entry->d_name, ".previous") != 0)
            others.emplace_back(entry->d_name);
        ::closedir(inner);
      }
      if (others.size() == 1) {
        const std::string home = JoinPath(folder, others[0]);
        if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, home.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno == EINVAL || errno == ENOSYS) && !PathExists(home))
          std::rename(previous.c_str(), home.c_str());
      }
      if (::lstat(previous.c_str(), &st) == 0) continue;  // never delete what may be the only copy
    }
    try {
      SafeRemoveTree(leftover);
    } catch (const std::exception&) {
    }
  }
}

// The target's objects, as the manifest lists them, into staged: one object
// for a file target, the listed files below the target's folder otherwise
// (folders without files are not recreated).
void DownloadTargetFromS3(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                          const TVrVersionRestoreManifest& manifest, const std::string& staged,
                          const std::function<TVrHostS3Curl&()>& s3) {
  const std::vector<std::string> files = ListedFilesOfTarget(storageRoot, target, manifest, s3);
  TVrHostS3Curl& curl = s3();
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
}

enum class TPlacement { Restored, Skipped };

// The folders of path that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(std::string path) {
  std::vector<std::string> missing;
  while (!path.empty() && path != "/" && !PathExists(path)) {
    missing.push_back(path);
    path = ExtractFileDir(path);
  }
  return missing;
}

}  // namespace

TVrHostRestoreExecutor::TVrHostRestoreExecutor(const std::string& storageRoot)
    : FStorageRoot(ExpandFileName(Trim(storageRoot))) {}

TVrHostRestoreExecutor::~TVrHostRestoreExecutor() = default;

bool TVrHostRestoreExecutor::IsContainedRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const std::string& segment : Split(path, '/'))
    if (segment.empty() || segment == "." || segment == "..") return false;
  return true;
}

std::string TVrHostRestoreExecutor::BuildDestinationPath(const TVrRestoreRequest& request,
                                                         const TVrVersionTargetInfo& target) {
  std::string destination;
  if (request.DestinationMode == TVrRestoreDestinationMode::vrdmOriginalLocation) {
    destination = target.NormalizedPath;
    if (destination.empty() || destination.front() != '/' || TVrPathUtils::NormalizePath(destination) != destination)
      throw EError("The recorded path of this target is not a normalized absolute path: " + destination);
  } else {
    const std::string leaf = TVrHostLocalStorage::DeriveLeafName(target.NormalizedPath, "restored-target");
    if (leaf == "." || leaf == "..")
      throw EError("The recorded path of this target has no usable last name: " + target.NormalizedPath);
    destination = JoinPath(ExpandFileName(Trim(request.AlternateDestinationRoot)), leaf);
  }
  if (destination == "/") throw EError("The root folder cannot be replaced by a restore; restore to another folder.");
  return destination;
}

std::string TVrHostRestoreExecutor::BuildUniqueDestinationPath(const std::string& path) {
  if (!PathExists(path)) return path;
  const std::string folder = ExtractFileDir(path);
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  std::string base = name, extension;
  if (dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (long n = 1;; ++n) {
    const std::string candidate = JoinPath(folder, base + " (" + std::to_string(n) + ")" + extension);
    if (!PathExists(candidate)) return candidate;
  }
}

bool TVrHostRestoreExecutor::RefetchManifestOnce(const TVrVersionRestoreManifest& manifest) {
  if (FManifestRefetched) return false;
  FManifestRefetched = true;
  try {
    const std::string local = JoinPath(FStorageRoot, CheckedVersionFolder(manifest));
    const std::string kept = FileExists(JoinPath(local, TVrHostLocalStorage::kManifestFileName))
                                 ? ReadFileBytes(JoinPath(local, TVrHostLocalStorage::kManifestFileName))
                                 : std::string();
    std::vector<std::string> fetched = FetchSnapshotFileManifest(FStorageRoot, manifest, FS3->Ready());
    return fetched != TVrHostLocalStorage::ParseSnapshotFileManifest(kept);
  } catch (const std::exception&) {
    return false;  // the first failure is the one to report
  }
}

void TVrHostRestoreExecutor::ExecuteRestore(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                                            TVrRestoreResponse& response) {
  FS3 = std::make_unique<TS3Source>(manifest);
  FManifestRefetched = false;
  if (request.Scope == TVrRestoreScope::vrrsSingleTarget) {
    if (const TVrVersionTargetInfo* target = manifest.FindTargetByStoredPath(request.TargetStoredPath))
      RestoreTarget(request, manifest, *target, response);
    return;
  }
  for (const TVrVersionTargetInfo& target : manifest.Targets) RestoreTarget(request, manifest, target, response);
}

void TVrHostRestoreExecutor::RestoreTarget(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                                           const TVrVersionTargetInfo& target, TVrRestoreResponse& response) {
  TVrRestoreTargetResult result;
  result.OriginalPath = target.OriginalPath;
  result.NormalizedPath = target.NormalizedPath;
  result.StoredPath = target.StoredPath;
  result.SourceKind = target.SourceKind;
  result.Status = TVrRestoreTargetStatus::vrtsFailed;
  std::vector<std::string> createdParents;
  try {
    const TVrRestoreConflictPolicy policy = request.ConflictPolicy;
    const std::string wanted = BuildDestinationPath(request, target);
    std::string destination = wanted;
    if (PathExists(destination)) {
      if (policy == TVrRestoreConflictPolicy::vrcpSkip) {
        result.DestinationPath = destination;
        result.Status = TVrRestoreTargetStatus::vrtsSkipped;
        result.Message = kSkippedMessage;
        ++response.SkippedCount;
        response.Results.push_back(std::move(result));
        return;
      }
      if (policy == TVrRestoreConflictPolicy::vrcpRename) destination = BuildUniqueDestinationPath(destination);
    }
    result.DestinationPath = destination;

    // The source is found and copied in full before anything at the
    // destination is touched.
    const TSource source = FindSource(FStorageRoot, target, manifest);
    const std::function<TVrHostS3Curl&()> s3 = [this]() -> TVrHostS3Curl& { return FS3->Ready(); };
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite) CheckReplaceable(destination, FStorageRoot, source, manifest);
    const std::string parent = ExtractFileDir(destination);
    createdParents = MissingFolders(parent);
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + Reason());
    if (source.IsFolder && !source.FromS3 && IsInsideFolder(source.Path, parent))
      throw EError("Cannot restore a folder into itself: " + source.Path + " -> " + destination);
    SweepRestoreLeftovers(parent);
    std::string stagingName = JoinPath(parent, VrOwnedName(kRestoreStagingPrefix, "XXXXXX"));
    if (!::mkdtemp(stagingName.data()))
      throw EError("Cannot create a temporary folder in " + parent + ": " + Reason());
    const TTempPath staging(stagingName);
    const std::string staged = JoinPath(staging.Path(), ExtractFileName(destination));
    if (source.FromS3) {
      try {
        DownloadTargetFromS3(FStorageRoot, target, manifest, staged, s3);
      } catch (const EError&) {
        // The manifest in the store may be a damaged copy fetched earlier,
        // from a bucket that has been mended since: the bucket's own is
        // fetched once per restore and, when it differs, tried instead.
        if (!RefetchManifestOnce(manifest)) throw;
        SafeRemoveTree(staged);
        DownloadTargetFromS3(FStorageRoot, target, manifest, staged, s3);
      }
    } else {
      TVrTreeCopyOptions options;
      options.LiveSources = false;
      TVrHostTreeCopy copy(std::move(options));
      if (source.IsFolder)
        copy.CopyFolder(source.Path, staged, target.StoredPath);
      else
        copy.CopyFile(source.Path, staged, target.StoredPath);
      copy.Finish();
    }
    CompleteFromManifest(FStorageRoot, target, manifest, source, staged, s3);
    struct stat existing {};
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite && (source.IsFolder || DirectoryExists(staged)) &&
        ::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
      TCarryOver carry(destination);
      carry.Into(staged);
      carry.Run();
    }

    TPlacement placement = TPlacement::Restored;
    switch (policy) {
      case TVrRestoreConflictPolicy::vrcpOverwrite:
        if (!MoveIfFree(staged, destination)) ReplaceDestination(staged, destination, staging.Path());
        break;
      case TVrRestoreConflictPolicy::vrcpSkip:
        if (!MoveIfFree(staged, destination)) placement = TPlacement::Skipped;
        break;
      case TVrRestoreConflictPolicy::vrcpRename:
        // Another program may take the free name while the copy runs.
        for (int attempt = 1; !MoveIfFree(staged, destination); ++attempt) {
          if (attempt >= 100) throw EError("Cannot find a free name for the restored copy beside " + destination);
          destination = BuildUniqueDestinationPath(wanted);
          result.DestinationPath = destination;
        }
        break;
    }
    if (placement == TPlacement::Skipped) {
      result.Status = TVrRestoreTargetStatus::vrtsSkipped;
      result.Message = kSkippedMessage;
      ++response.SkippedCount;
    } else {
      result.Status = TVrRestoreTargetStatus::vrtsRestored;
      result.Message = kRestoredMessage;
      ++response.RestoredCount;
    }
  } catch (const std::exception& error) {
    result.Status = TVrRestoreTargetStatus::vrtsFailed;
    result.Message = error.what();
    ++response.FailedCount;
    // A failed target leaves no trace: the folders made for it go again
    // (only while empty, so nothing another target or program put there).
    for (const std::string& folder : createdParents) ::rmdir(folder.c_str());
  }
  response.Results.push_back(std::move(result));
}

}  // namespace tarvon::vr
