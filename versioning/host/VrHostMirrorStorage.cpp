#include "VrHostMirrorStorage.h"

#include "VrHostLocalStorage.h"
#include "VrHostRunLeftovers.h"
#include "base/Errors.h"
#include "base/RunLocks.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace tarvon::vr {

namespace {
std::string Absolute(const std::string& path) {
  std::string trimmed = Trim(path);
  return trimmed.empty() ? "" : ExpandFileName(trimmed);
}

// The run's marker goes last, so a kill part way leaves a folder that is
// still the run's for the next sweep.
void RemoveQuietly(const std::string& path) noexcept {
  try {
    VrRemoveRunFolder(path);
  } catch (const std::exception&) {
  }
}
}  // namespace

TVrHostMirrorStorage::TVrHostMirrorStorage(const std::string& localRoot, const std::string& mirrorRoot,
                                           const std::string& ownerDatabase)
    : FLocalRoot(Absolute(localRoot)), FMirrorRoot(Absolute(mirrorRoot)), FOwnerDatabase(ownerDatabase) {}

std::string TVrHostMirrorStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  TVrHostLocalStorage local(FLocalRoot, FOwnerDatabase);
  local.SetPendingMirrorRoot(FMirrorRoot);
  local.ConfigureCaptureRules(FRespectGitIgnore);
  if (!FMirrorRoot.empty()) local.ExcludeFolder(FMirrorRoot);
  return local.StoreSnapshotThen(targets, [this](const std::string& name) { MirrorSnapshot(name); });
}

void TVrHostMirrorStorage::MirrorSnapshot(const std::string& folderName) {
  if (FMirrorRoot.empty()) throw EError("Remote mirror root is required.");
  if (!ForceDirectories(FMirrorRoot, 0700))
    throw EError("Cannot create the mirror folder " + FMirrorRoot + ": " + std::strerror(errno));
  // Mirroring the store onto itself would only rename the version folder away.
  if (IsSameFile(FMirrorRoot, FLocalRoot))
    throw EError("The remote mirror root is the snapshot store itself: " + FMirrorRoot);
  const std::string source = JoinPath(FLocalRoot, folderName);
  if (!DirectoryExists(source)) throw EError("Local snapshot path for mirroring was not found: " + source);
  // The mirror root is a folder the person chose: only what holds a dead
  // run's own marker is a leftover there.
  VrSweepDeadRunsFolders(FMirrorRoot, TVrHostLocalStorage::kPartialPrefix);
  RunStep("mirror: swept");
  const std::string staging = JoinPath(FMirrorRoot, VrOwnedName(TVrHostLocalStorage::kPartialPrefix, folderName));
  const std::string target = JoinPath(FMirrorRoot, folderName);
  // The mirror may lie where other users can look; the version's copy is the
  // owner's alone, as in the local store.
  if (!VrMakeMarkedFolder(staging, 0700))
    throw EError("Cannot create folder " + staging + ": " + std::strerror(errno));
  try {
    // The version's links are copied as links, as the store holds them.
    TTreeCopyProgress copy;
    copy.Links = TTreeCopyWalk::TLinks::tlKeep;
    SafeCopyTree(source, staging, copy);
    RunStep("mirror: copied");
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      throw EError(errno == EEXIST || errno == ENOTEMPTY ? "The mirror already holds a version folder " + target
                                                         : "Cannot complete the mirror copy " + target + ": " +
                                                               std::strerror(errno));
  } catch (...) {
    RemoveQuietly(staging);
    throw;
  }
  RunStep("mirror: named");
  // A run killed before this leaves only a stray marker in a complete copy.
  LetGoOfRunsLocksBelow(JoinPath(target, kVrRunMarkerName));
  ::unlink(JoinPath(target, kVrRunMarkerName).c_str());
}

void TVrHostMirrorStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  if (!FMirrorRoot.empty()) TVrHostLocalStorage(FMirrorRoot).DiscardSnapshot(folderName);
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).DiscardSnapshot(folderName);
}

void TVrHostMirrorStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).SnapshotRecorded(folderName);
}

}  // namespace tarvon::vr
