#pragma once
#include <functional>
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// Where the targets of a new version are copied: the local snapshot store,
// optionally followed by a mirror. One object serves one version of one run;
// it is used from one thread.
//
// Layout of a stored version (read back by the restore executor): a folder
// under the snapshot store root, named "<yyyymmddhhnnsszzz>-<8 hex digits>",
// holding "item_001/<leaf>", "item_002/<leaf>"... (the targets in order; a
// leaf is the target's last name, "root" for "/"), the file manifest
// ".vr_snapshot_files.txt" and the entry list ".vr_snapshot_entries.txt"
// with every captured entry's mode and time (see TVrHostLocalStorage). Files
// and folders in it keep their sources' modes and modification times.
class IVrVersionStorage {
public:
  virtual ~IVrVersionStorage() = default;

  // Whether the ".gitignore" at the root of each folder target is honoured;
  // called before StoreSnapshot (off until then).
  virtual void ConfigureCaptureRules(bool respectGitIgnore) = 0;
  // "local", "local-mirror" or "local-s3-mirror"; recorded with the version.
  virtual std::string GetStorageKind() const = 0;
  // Copies the targets (NormalizedPath, SourceKind) into a new version folder,
  // sets each target's StoredPath ("item_001/<leaf>") and returns the folder's
  // name (not a path). The folder appears under its name only once it is
  // complete, manifest included, in every place the storage writes to. Throws
  // EError on any failure and then leaves no version folder behind, in the
  // store or a mirror; the targets' StoredPath values are then meaningless.
  virtual std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) = 0;
  // Removes a version folder that StoreSnapshot returned but that was never
  // recorded (the database write failed), everywhere the storage put it.
  // Best effort: never throws.
  virtual void DiscardSnapshot(const std::string& folderName) noexcept = 0;
  // The version of a folder StoreSnapshot returned is now recorded: whatever
  // the storage kept to reclaim the folder after a crash can go. Never throws.
  virtual void SnapshotRecorded(const std::string& /*folderName*/) noexcept {}
  // Reclaims what runs of the same database that are gone left in places
  // only this storage reaches (isRecorded: whether the database lists a
  // version folder name). Best effort: never throws.
  virtual void SweepLeftovers(const std::function<bool(const std::string&)>& /*isRecorded*/) noexcept {}
};

}  // namespace tarvon::vr
