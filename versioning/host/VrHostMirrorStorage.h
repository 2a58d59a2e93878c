#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VrHostLocalStorage.h"
#include "base/FolderHandle.h"
#include "versioning/sharedcore/VrStorageIntf.h"

namespace tarvon::vr {

// Storage kind "local-mirror": stores the version like TVrHostLocalStorage,
// then copies the finished version folder unchanged (manifest and empty
// folders included) to the mirror root under the same name, where a restore
// finds it when the local copy is gone. The mirror copy is made under a
// ".partial-<pid>-<name>" folder (0700, like the store), held by its handle
// as the store's is (one replaced at its name fails the version, nothing
// copied where the name leads), and renamed when complete; partial folders
// of runs that are gone are removed first. When mirroring fails,
// the partial mirror copy and the local version folder are both removed (the
// version is not recorded, so neither could ever be found again) and the
// error propagates. The store's folder and the mirror's copy stay held until
// the version is recorded; when it cannot be (DiscardSnapshot), each goes
// only while that very folder stands at its name, and anything else there
// stays and is named on standard error.
class TVrHostMirrorStorage : public IVrVersionStorage {
public:
  // Both roots are trimmed and made absolute (a relative mirror root is taken
  // against the current folder). ownerDatabase: as for TVrHostLocalStorage.
  TVrHostMirrorStorage(const std::string& localRoot, const std::string& mirrorRoot,
                       const std::string& ownerDatabase = "");

  void ConfigureCaptureRules(bool respectGitIgnore) override { FRespectGitIgnore = respectGitIgnore; }
  std::string GetStorageKind() const override { return "local-mirror"; }
  // Creates the mirror root with its parents when missing. Throws "Remote
  // mirror root is required." for a blank root.
  std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) override;
  void DiscardSnapshot(const std::string& folderName) noexcept override;
  void SnapshotRecorded(const std::string& folderName) noexcept override;

  const std::string& MirrorRoot() const { return FMirrorRoot; }

private:
  void MirrorSnapshot(const std::string& folderName);

  std::string FLocalRoot;
  std::string FMirrorRoot;
  std::string FOwnerDatabase;
  bool FRespectGitIgnore = false;
  // The store's side of the version StoreSnapshot made, and the mirror's
  // copy, held until it is recorded or discarded.
  std::unique_ptr<TVrHostLocalStorage> FLocal;
  TFolderRef FMirrored;
};

}  // namespace tarvon::vr
