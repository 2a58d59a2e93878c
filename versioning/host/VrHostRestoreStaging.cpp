#include "VrHostRestoreStaging.h"

#include "VrHostRestoreInPlace.h"
#include "VrHostRunLeftovers.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvon::vr::restore {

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

bool IsRestoreWorkFolder(const std::string& path) {
  return VrIsRunFolder(path, kRestoreStagingPrefix) || VrIsRunFolder(path, kInPlaceStagingPrefix);
}

bool HoldsEntriesMovedAway(const std::string& path) {
  const auto holds = [&](const char* name) {
    try {
      return !ReadFolderEntries(JoinPath(path, name)).empty();
    } catch (const std::exception&) {
      return false;  // not there
    }
  };
  return (holds(".previous") || holds(".added")) &&
         (VrIsDeadRunsFolder(path, kRestoreStagingPrefix) || VrIsDeadRunsFolder(path, kInPlaceStagingPrefix));
}

// A restore killed between the two renames of a replacement without an atomic
// exchange leaves the old entry as ".previous" and the destination missing:
// it goes back to its place before the leftover is removed.
void SweepRestoreLeftovers(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir))
    if (VrOwnerOfName(entry->d_name, kRestoreStagingPrefix) != 0) dead.emplace_back(entry->d_name);
  ::closedir(dir);
  std::erase_if(dead, [&](const std::string& name) {
    VrRemoveEmptyDeadRunsFolder(JoinPath(folder, name), kRestoreStagingPrefix);
    return !VrIsDeadRunsFolder(JoinPath(folder, name), kRestoreStagingPrefix);
  });
  for (const std::string& name : dead) {
    const std::string leftover = JoinPath(folder, name);
    const std::string previous = JoinPath(leftover, ".previous");
    struct stat st {};
    if (::lstat(previous.c_str(), &st) == 0) {
      std::vector<std::string> others;
      if (DIR* inner = ::opendir(leftover.c_str())) {
        while (dirent* entry = ::readdir(inner))
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
              std::strcmp(entry->d_name, ".previous") != 0 && std::strcmp(entry->d_name, kVrRunMarkerName) != 0)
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
      VrRemoveTree(leftover);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tarvon::vr::restore
