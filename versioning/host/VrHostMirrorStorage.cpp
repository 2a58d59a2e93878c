#include "VrHostMirrorStorage.h"

#include "VrHostLocalStorage.h"
#include "VrHostRunLeftovers.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FolderHandle.h"
#include "base/HeldFolderFiles.h"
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
// still the run's for the next sweep; one moved away from its name is
// emptied and keeps its marker where it is.
void RemoveQuietly(const TFolderRef& held) noexcept {
  try {
    VrRemoveRunFolder(held);
  } catch (const std::exception&) {
  }
}
}  // namespace

TVrHostMirrorStorage::TVrHostMirrorStorage(const std::string& localRoot, const std::string& mirrorRoot,
                                           const std::string& ownerDatabase)
    : FLocalRoot(Absolute(localRoot)), FMirrorRoot(Absolute(mirrorRoot)), FOwnerDatabase(ownerDatabase) {}

std::string TVrHostMirrorStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  FMirrored.reset();
  FLocal = std::make_unique<TVrHostLocalStorage>(FLocalRoot, FOwnerDatabase);
  FLocal->SetPendingMirrorRoot(FMirrorRoot);
  FLocal->ConfigureCaptureRules(FRespectGitIgnore);
  if (!FMirrorRoot.empty()) FLocal->ExcludeFolder(FMirrorRoot);
  return FLocal->StoreSnapshotThen(targets, [this](const std::string& name, const TFolderRef&) { MirrorSnapshot(name); });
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
  // The version is read through the folder that stands at its name in the
  // store now, never through a link put there since it was named: the store
  // may be a person's, and the version folder theirs by now.
  const TFolderRef store = TFolderHandle::OpenChosen(FLocalRoot);
  if (ItemIdentityAt(store->Fd(), folderName).Type != TItemIdentity::TType::Folder)
    throw EError(source + " was replaced " + kVrWhileVersioning + ".");
  const TFolderRef version = store->Child(folderName);
  // The mirror as chosen; the copy is made and named in it by handles (the
  // person may own the mirror and rename what is in it).
  const TFolderRef mirror = TFolderHandle::OpenChosen(FMirrorRoot);
  const std::string stagingName = VrOwnedName(TVrHostLocalStorage::kPartialPrefix, folderName);
  const std::string staging = mirror->PathOf(stagingName);
  const std::string target = mirror->PathOf(folderName);
  // The mirror may lie where other users can look; the version's copy is the
  // owner's alone, as in the local store.
  if (!VrMakeMarkedFolder(staging, 0700))
    throw EError("Cannot create folder " + staging + ": " + std::strerror(errno));
  // Held from its making: the copy goes into the folder this run made,
  // whatever is put at its name since; nothing is removed by that name.
  TFolderRef held;
  try {
    held = VrHoldRunFolder(mirror, stagingName, kVrWhileVersioning);
    // The version's links are copied as links, as the store holds them.
    TTreeCopyProgress copy;
    copy.Links = TTreeCopyWalk::TLinks::tlKeep;
    copy.TargetRoot = held;
    // Read through the held version; a failure names it by its store path.
    const std::string opened = OpenedPathOf(*version);
    NamingOpenedAs(opened, source, [&] { SafeCopyTree(opened, staging, copy); });
    RunStep("mirror: copied");
    VrCheckRunFolderStands(held, kVrWhileVersioning);
    RunStep("mirror: partial folder seen");
    if (::renameat2(mirror->Fd(), stagingName.c_str(), mirror->Fd(), folderName.c_str(), RENAME_NOREPLACE) != 0)
      throw EError(errno == EEXIST || errno == ENOTEMPTY ? "The mirror already holds a version folder " + target
                                                         : "Cannot complete the mirror copy " + target + ": " +
                                                               std::strerror(errno));
    const TItemIdentity now = ItemIdentityAt(mirror->Fd(), folderName);
    if (now.Type != TItemIdentity::TType::Folder || std::make_pair(now.Device, now.Inode) != held->Identity())
      throw EError(staging + " was replaced " + kVrWhileVersioning + ".");
  } catch (...) {
    if (held) RemoveQuietly(held);
    throw;
  }
  RunStep("mirror: named");
  // A run killed before this leaves only a stray marker in a complete copy.
  if (const TItemIdentity marker = ItemIdentityAt(held->Fd(), kVrRunMarkerName); marker.Exists()) {
    LetGoOfRunsLock(marker.Device, marker.Inode);
    RemoveIfStillAt(held->Fd(), kVrRunMarkerName, marker.Device, marker.Inode);
  }
  FMirrored = held;
}

// Both the mirror and the store may be a person's, who may have put a folder
// of theirs at the version's name: only the folders this run made go.
void TVrHostMirrorStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  if (const TFolderRef copy = std::exchange(FMirrored, nullptr); copy && !FMirrorRoot.empty())
    TVrHostLocalStorage::DiscardHeldVersion(FMirrorRoot, folderName, copy);
  if (FLocal) FLocal->DiscardSnapshot(folderName);
}

void TVrHostMirrorStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  FMirrored.reset();
  if (FLocal)
    FLocal->SnapshotRecorded(folderName);
  else
    TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).SnapshotRecorded(folderName);
}

}  // namespace tarvon::vr
