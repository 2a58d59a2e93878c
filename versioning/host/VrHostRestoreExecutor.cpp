#include "VrHostRestoreExecutor.h"

#include "VrHostLocalStorage.h"
#include "VrHostTreeCopy.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "versioning/sharedcore/VrPathUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace tarvon::vr {

namespace {

const char* const kRestoredMessage = "Restored.";
const char* const kSkippedMessage = "Destination exists; skipped by policy.";

std::string Reason() { return std::strerror(errno); }

bool IsDirectoryKind(const TVrVersionTargetInfo& target) { return target.SourceKind == TVrSourceKind::vrskDirectory; }

struct TSource {
  std::string Path;
  bool IsFolder = false;
};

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

// The first source that has the target: the snapshot store, then a folder mirror.
TSource FindSource(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                   const TVrVersionRestoreManifest& manifest) {
  const std::string relative = CheckedVersionFolder(manifest) + "/" + CheckedStoredPath(target);
  const std::string localPath = JoinPath(storageRoot, relative);
  if (std::optional<TSource> local = PresentSource(localPath, target)) return *local;

  const std::string backend = Trim(manifest.RemoteBackendKind);
  const std::string mirrorRoot = Trim(manifest.RemoteMirrorRoot);
  if (EqualsIgnoreCase(backend, "filesystem") && !mirrorRoot.empty())
    if (std::optional<TSource> mirror = PresentSource(JoinPath(ExpandFileName(mirrorRoot), relative), target))
      return *mirror;

  const char* const what = IsDirectoryKind(target) ? "directory" : "file";
  if (EqualsIgnoreCase(backend, "s3_compatible"))
    throw EError(std::string("Captured ") + what +
                 " was not found locally, and restoring from an S3-compatible mirror is not available in this "
                 "build of VorrelWorker: " +
                 localPath);
  throw EError(std::string("Captured ") + what + " was not found locally or in remote storage: " + localPath);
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
  std::vector<std::string> kept{storageRoot, source.Path};
  if (EqualsIgnoreCase(Trim(manifest.RemoteBackendKind), "filesystem") && !Trim(manifest.RemoteMirrorRoot).empty())
    kept.push_back(ExpandFileName(Trim(manifest.RemoteMirrorRoot)));
  for (const std::string& folder : kept)
    if (IsInsideFolder(destination, folder))
      throw EError("Destination directory could not be replaced: " + destination + " holds the stored versions (" +
                   folder + "); restore to another folder.");
}

enum class TPlacement { Restored, Skipped };

}  // namespace

TVrHostRestoreExecutor::TVrHostRestoreExecutor(const std::string& storageRoot)
    : FStorageRoot(ExpandFileName(Trim(storageRoot))) {}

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

void TVrHostRestoreExecutor::ExecuteRestore(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                                            TVrRestoreResponse& response) {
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
    if (policy == TVrRestoreConflictPolicy::vrcpOverwrite) CheckReplaceable(destination, FStorageRoot, source, manifest);
    const std::string parent = ExtractFileDir(destination);
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + Reason());
    if (source.IsFolder && IsInsideFolder(source.Path, parent))
      throw EError("Cannot restore a folder into itself: " + source.Path + " -> " + destination);
    std::string stagingName = JoinPath(parent, ".vr-restore-XXXXXX");
    if (!::mkdtemp(stagingName.data()))
      throw EError("Cannot create a temporary folder in " + parent + ": " + Reason());
    const TTempPath staging(stagingName);
    const std::string staged = JoinPath(staging.Path(), ExtractFileName(destination));
    {
      TVrTreeCopyOptions options;
      options.SkipVanishedSources = false;
      TVrHostTreeCopy copy(std::move(options));
      if (source.IsFolder)
        copy.CopyFolder(source.Path, staged, target.StoredPath);
      else
        copy.CopyFile(source.Path, staged, target.StoredPath);
      copy.Finish();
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
  }
  response.Results.push_back(std::move(result));
}

}  // namespace tarvon::vr
